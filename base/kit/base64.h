#pragma once

// Base64 with the standard alphabet and '=' padding, as JSON carries binary blocks.

#include <cstdint>
#include <span>
#include <string>

namespace kit {

std::string Base64(std::span<const std::uint8_t> bytes);

}  // namespace kit
