#include "commands/text_forms.h"

#include <cstdio>
#include <cstring>

#include "frame/hex_digit.h"

namespace idreader {

namespace {

std::uint32_t LittleEndian(const std::uint8_t* p, std::size_t count)
{
	std::uint32_t value = 0;
	for (std::size_t i = count; i-- > 0;)
		value = value << 8 | p[i];
	return value;
}

}  // namespace

void FormatSamId(const std::uint8_t* id, char* text)
{
	std::snprintf(text, kSamIdTextSize, "%u-%u-%u-%u-%u", LittleEndian(id, 2), LittleEndian(id + 2, 2),
	              LittleEndian(id + 4, 4), LittleEndian(id + 8, 4), LittleEndian(id + 12, 4));
}

void FormatHex(const std::uint8_t* bytes, std::size_t count, char* digits, bool upper_case)
{
	const char* set = upper_case ? "0123456789ABCDEF" : "0123456789abcdef";
	for (std::size_t i = 0; i < count; ++i) {
		digits[2 * i] = set[bytes[i] >> 4];
		digits[2 * i + 1] = set[bytes[i] & 0x0F];
	}
}

void FillTextField(std::uint8_t* field, const char* text)
{
	std::memset(field, 0, kTextFieldSize);
	for (std::size_t i = 0; i < kTextFieldSize && text[i] != '\0'; ++i)
		field[i] = static_cast<std::uint8_t>(text[i]);
}

bool ParseHexKey(const char* text, std::uint8_t* out)
{
	constexpr std::size_t kDigits = 2 * kTextFieldSize;
	std::uint8_t bytes[kTextFieldSize];
	for (std::size_t i = 0; i < kDigits; ++i) {
		const int value = HexDigitValue(text[i]);
		if (value < 0)
			return false;
		if (i % 2 == 0)
			bytes[i / 2] = static_cast<std::uint8_t>(value << 4);
		else
			bytes[i / 2] = static_cast<std::uint8_t>(bytes[i / 2] | value);
	}
	if (text[kDigits] != '\0')
		return false;
	std::memcpy(out, bytes, sizeof bytes);
	return true;
}

}  // namespace idreader
