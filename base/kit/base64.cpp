/*
 * Packs three bytes at a time into 24 bits and writes them as four six-bit digits, filling a short
 * last group with zero bits.
 */
#include "kit/base64.h"

namespace kit {

std::string Base64(std::span<const std::uint8_t> bytes)
{
	static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	const std::size_t size = bytes.size();
	std::string out;
	out.reserve((size + 2) / 3 * 4);
	for (std::size_t i = 0; i < size; i += 3) {
		const std::uint32_t b0 = bytes[i];
		const std::uint32_t b1 = i + 1 < size ? bytes[i + 1] : 0;
		const std::uint32_t b2 = i + 2 < size ? bytes[i + 2] : 0;
		const std::uint32_t triple = (b0 << 16) | (b1 << 8) | b2;
		out += kDigits[(triple >> 18) & 63];
		out += kDigits[(triple >> 12) & 63];
		// A lone last byte 0x4D makes triple 0x4D0000: digits 19 and 16, then two pads, "TQ==".
		out += i + 1 < size ? kDigits[(triple >> 6) & 63] : '=';
		out += i + 2 < size ? kDigits[triple & 63] : '=';
	}
	return out;
}

}  // namespace kit
