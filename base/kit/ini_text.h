#pragma once

// The INI text behind the settings file: "[section]" lines and "key=value" lines. Names match
// case-insensitively; the first matching section and key win, as with the Windows profile
// functions. Every line the library does not own passes through a rewrite byte for byte.

#include <optional>
#include <string>
#include <string_view>

namespace kit {

// The value of key in section, spaces around it trimmed; nothing when either is missing.
std::optional<std::string> IniLookup(std::string_view text, std::string_view section, std::string_view key);

// True when text holds a "[section]" line, keys or not.
bool IniHasSection(std::string_view text, std::string_view section);

// text with key set to value: the key's line replaced, or a line added at the end of the
// section, or the section added at the end of the text.
std::string IniUpdate(std::string_view text, std::string_view section, std::string_view key, std::string_view value);

// Names and values that would change the file's structure (line breaks, '[' ']' '=' in the
// wrong place, surrounding spaces that a read would trim) are refused.
bool IniNameIsValid(std::string_view name);
bool IniValueIsValid(std::string_view value);

}  // namespace kit
