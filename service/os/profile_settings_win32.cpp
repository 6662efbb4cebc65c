#include "os/profile_settings.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace idreaderd {

namespace {

// Longer than any list of origins a user will keep.
constexpr DWORD kValueRoom = 8192;

bool SameName(std::string_view a, std::string_view b)
{
	return std::ranges::equal(a, b, [](char x, char y) {
		return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
	});
}

}  // namespace

std::optional<std::string> ReadProfileValue(std::string_view section, std::string_view key)
{
	const std::string s(section);
	const std::string k(key);
	// A missing key and an empty value read alike; the section's key list tells them apart. The
	// list is zero-terminated names ended by an empty one, cut short when the buffer is full.
	std::vector<char> keys(4096);
	for (;;) {
		const DWORD got = ::GetProfileStringA(s.c_str(), nullptr, "", keys.data(), static_cast<DWORD>(keys.size()));
		if (got + 2 < keys.size() || keys.size() >= (1u << 20)) {
			keys.resize(got + 2, '\0');
			keys[got] = keys[got + 1] = '\0';
			break;
		}
		keys.resize(keys.size() * 4);
	}
	bool found = false;
	for (const char* name = keys.data(); *name && !found; name += std::strlen(name) + 1)
		found = SameName(name, key);
	if (!found)
		return std::nullopt;
	std::vector<char> value(kValueRoom);
	const DWORD got = ::GetProfileStringA(s.c_str(), k.c_str(), "", value.data(), kValueRoom);
	return std::string(value.data(), got);
}

}  // namespace idreaderd
