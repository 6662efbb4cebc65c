#include "Registry.h"

#include <algorithm>
#include <cctype>

namespace kitcom {

namespace {

std::string_view trim(std::string_view s)
{
	while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
		s.remove_prefix(1);
	while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
		s.remove_suffix(1);
	return s;
}

bool equalNoCase(std::string_view a, std::string_view b)
{
	return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
		return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
	});
}

} // namespace

std::optional<std::string> findComponentPath(std::string_view iniText, std::string_view clsidText)
{
	bool inSection = false;
	while (!iniText.empty()) {
		const std::size_t end = iniText.find('\n');
		std::string_view line = trim(iniText.substr(0, end));
		iniText.remove_prefix(end == std::string_view::npos ? iniText.size() : end + 1);
		if (line.empty() || line.front() == ';' || line.front() == '#')
			continue;
		if (line.front() == '[') {
			const std::size_t close = line.find(']');
			inSection = close != std::string_view::npos && equalNoCase(trim(line.substr(1, close - 1)), "CLSID");
			continue;
		}
		const std::size_t eq = line.find('=');
		if (!inSection || eq == std::string_view::npos)
			continue;
		if (equalNoCase(trim(line.substr(0, eq)), clsidText))
			return std::string(trim(line.substr(eq + 1)));
	}
	return std::nullopt;
}

std::string componentRegistryPath(const char* environmentValue, std::string_view programDir)
{
	if (environmentValue && *environmentValue)
		return environmentValue;
	std::string path(programDir);
	if (!path.empty() && path.back() != '/')
		path += '/';
	return path + "components.ini";
}

} // namespace kitcom
