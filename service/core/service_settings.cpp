#include "core/service_settings.h"

#include "kit/ini_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace idreaderd {

namespace {

std::string Lower(std::string_view text)
{
	std::string out(text);
	std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
	return out;
}

std::string_view Trim(std::string_view text)
{
	while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
		text.remove_prefix(1);
	while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
		text.remove_suffix(1);
	return text;
}

std::optional<int> ParseInt(std::string_view text, int min, int max)
{
	int value = 0;
	const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
	if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
		return std::nullopt;
	return value;
}

bool HostChar(char c)
{
	return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '[' || c == ']' || c == ':';
}

}  // namespace

std::optional<std::string> NormaliseOrigin(std::string_view origin)
{
	std::string text = Lower(Trim(origin));
	if (!text.empty() && text.back() == '/')
		text.pop_back();
	std::string_view rest;
	if (text.rfind("http://", 0) == 0)
		rest = std::string_view(text).substr(7);
	else if (text.rfind("https://", 0) == 0)
		rest = std::string_view(text).substr(8);
	else
		return std::nullopt;
	if (rest.empty() || !std::all_of(rest.begin(), rest.end(), HostChar))
		return std::nullopt;
	// host[:port], the host possibly a bracketed IPv6 address
	std::string_view host = rest;
	std::string_view port;
	if (rest.front() == '[') {
		const std::size_t close = rest.find(']');
		if (close == std::string_view::npos)
			return std::nullopt;
		host = rest.substr(0, close + 1);
		const std::string_view after = rest.substr(close + 1);
		if (!after.empty()) {
			if (after.front() != ':')
				return std::nullopt;
			port = after.substr(1);
		}
	} else {
		const std::size_t colon = rest.find(':');
		if (colon != std::string_view::npos) {
			host = rest.substr(0, colon);
			port = rest.substr(colon + 1);
		}
		if (host.find_first_of("[]") != std::string_view::npos)
			return std::nullopt;
	}
	if (host.empty() || host == "[]")
		return std::nullopt;
	if (rest.size() != host.size() && !ParseInt(port, 1, 65535))
		return std::nullopt;
	return text;
}

ServiceSettings ParseServiceSettings(std::string_view text)
{
	return ParseServiceSettings([text](std::string_view key) { return kit::IniLookup(text, "service", key); });
}

ServiceSettings ParseServiceSettings(const SettingLookup& lookup)
{
	ServiceSettings settings;
	if (const std::optional<std::string> value = lookup("origins")) {
		const std::string_view list = *value;
		std::size_t start = 0;
		while (start < list.size()) {
			const std::size_t stop = std::min(list.find_first_of(", \t", start), list.size());
			const std::string_view item = list.substr(start, stop - start);
			if (!item.empty()) {
				if (auto origin = NormaliseOrigin(item))
					settings.origins.push_back(*origin);
				else
					settings.warnings.push_back("origin ignored: " + std::string(item));
			}
			start = stop + 1;
		}
	}
	if (const std::optional<std::string> value = lookup("port")) {
		settings.port = ParseInt(*value, 0, 65535);
		if (!settings.port)
			settings.warnings.push_back("port ignored: " + *value);
	}
	if (const std::optional<std::string> value = lookup("interval")) {
		settings.intervalMs = ParseInt(*value, 0, 3600000);
		if (!settings.intervalMs)
			settings.warnings.push_back("interval ignored: " + *value);
	}
	return settings;
}

}  // namespace idreaderd
