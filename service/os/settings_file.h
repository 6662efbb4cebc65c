#pragma once

// Reads the settings file: read-only, regular files only, at most kMaxSettingsBytes.

#include <cstddef>
#include <string>

namespace idreaderd {

inline constexpr std::size_t kMaxSettingsBytes = 64 * 1024;

// true with the file's text, or with "" when the file does not exist; false with a reason
// when it exists but is not a regular file, is too large or cannot be read.
bool ReadSettingsText(const std::string& path, std::string& text, std::string& error);

}  // namespace idreaderd
