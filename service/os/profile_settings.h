#pragma once

// Values of the system's default initialisation file (WIN.INI) through the profile functions,
// the store the reader library keeps its own settings in on Windows. Windows builds only.

#include <optional>
#include <string>
#include <string_view>

namespace idreaderd {

// nullopt when the key is missing (an empty value is "").
std::optional<std::string> ReadProfileValue(std::string_view section, std::string_view key);

}  // namespace idreaderd
