#pragma once

// Little-endian numbers as the virtual devices' messages and the camera's property blocks
// carry them, whatever the host's byte order.

#include <cstdint>

namespace kit {

inline void StoreLe16(std::uint8_t* p, std::uint16_t value)
{
	p[0] = static_cast<std::uint8_t>(value);
	p[1] = static_cast<std::uint8_t>(value >> 8);
}

inline std::uint16_t LoadLe16(const std::uint8_t* p)
{
	return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline void StoreLe32(std::uint8_t* p, std::uint32_t value)
{
	for (int i = 0; i < 4; ++i)
		p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint32_t LoadLe32(const std::uint8_t* p)
{
	return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
	       static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace kit
