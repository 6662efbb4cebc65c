#include "kit/json_text.h"

#include <cstdint>

namespace kit {

namespace {

// Length of the valid UTF-8 sequence that starts at text[i], 0 when there is none: overlong
// forms, surrogates and code points above U+10FFFF are not valid.
std::size_t Utf8Length(std::string_view text, std::size_t i)
{
	const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
	const unsigned char lead = byte(i);
	std::size_t length = 0;
	std::uint32_t min = 0;
	std::uint32_t code = 0;
	if (lead < 0x80)
		return 1;
	if ((lead & 0xE0) == 0xC0) {
		length = 2, min = 0x80, code = lead & 0x1Fu;
	} else if ((lead & 0xF0) == 0xE0) {
		length = 3, min = 0x800, code = lead & 0x0Fu;
	} else if ((lead & 0xF8) == 0xF0) {
		length = 4, min = 0x10000, code = lead & 0x07u;
	} else {
		return 0;
	}
	// Must come before the loop, which reads the continuation bytes without a bounds check.
	if (i + length > text.size())
		return 0;
	for (std::size_t k = 1; k < length; ++k) {
		if ((byte(i + k) & 0xC0) != 0x80)
			return 0;
		code = (code << 6) | (byte(i + k) & 0x3Fu);
	}
	// min catches overlong forms: C0 AF decodes to 0x2F, below the 0x80 that two bytes require.
	if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
		return 0;
	return length;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text)
{
	static constexpr char kHex[] = "0123456789abcdef";
	out += '"';
	for (std::size_t i = 0; i < text.size();) {
		const unsigned char c = static_cast<unsigned char>(text[i]);
		if (c == '"' || c == '\\') {
			out += '\\';
			out += static_cast<char>(c);
			++i;
		} else if (c < 0x20 || c == 0x7F) {
			out += "\\u00";
			out += kHex[c >> 4];
			out += kHex[c & 0x0F];
			++i;
		} else if (const std::size_t length = Utf8Length(text, i); length > 0) {
			out.append(text.substr(i, length));
			i += length;
		} else {
			out += "\xEF\xBF\xBD";
			// Skips one byte only, so a valid sequence starting right behind a bad byte is still
			// copied.
			++i;
		}
	}
	out += '"';
}

std::string JsonString(std::string_view text)
{
	std::string out;
	out.reserve(text.size() + 2);
	AppendJsonString(out, text);
	return out;
}

}  // namespace kit
