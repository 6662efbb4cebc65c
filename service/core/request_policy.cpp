#include "core/request_policy.h"

#include "core/service_settings.h"

#include <algorithm>
#include <cctype>

namespace idreaderd {

bool HostAllowed(std::string_view host, int port)
{
	std::string lower(host);
	std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
	const std::string suffix = ":" + std::to_string(port);
	for (const char* name : {"127.0.0.1", "[::1]", "localhost"}) {
		if (lower == std::string(name) + suffix)
			return true;
		if (port == 80 && lower == name)
			return true;
	}
	return false;
}

std::optional<std::string> MatchOrigin(std::string_view origin, const std::vector<std::string>& origins)
{
	const auto normalised = NormaliseOrigin(origin);
	if (!normalised)
		return std::nullopt;
	const auto listed = std::find(origins.begin(), origins.end(), *normalised);
	if (listed == origins.end())
		return std::nullopt;
	return *listed;
}

}  // namespace idreaderd
