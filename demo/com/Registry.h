#pragma once
// Reading the component registry, kept apart from loading so it can be tested on text.

#include <optional>
#include <string>
#include <string_view>

namespace kitcom {

// The library path listed for clsidText ("{...}", compared without regard to case) in
// section [CLSID] of the INI text, or nothing. Section and key names match without regard
// to case; blank lines and lines starting with ';' or '#' are skipped; blanks around names
// and values are dropped.
std::optional<std::string> findComponentPath(std::string_view iniText, std::string_view clsidText);

// The registry file to read: $ORVIK_COMPONENTS when set and not empty, else
// components.ini in programDir.
std::string componentRegistryPath(const char* environmentValue, std::string_view programDir);

} // namespace kitcom
