#pragma once

// The fixed text forms of binary answer data, and the text fields of user requests.

#include <cstddef>
#include <cstdint>

namespace idreader {

inline constexpr std::size_t kSamIdSize = 16;
// Five decimal numbers joined by hyphens: at most 5 + 5 + 10 + 10 + 10 + 4 characters.
inline constexpr std::size_t kSamIdTextSize = 45;
inline constexpr std::size_t kTextFieldSize = 16;

// The identity as b0b1-b2b3-b4..b7-b8..b11-b12..b15, each group a little-endian unsigned
// number in decimal; writes at most kSamIdTextSize bytes, terminator included.
void FormatSamId(const std::uint8_t* id, char* text);

// Two hexadecimal digits per byte, high digit first; no terminator.
void FormatHex(const std::uint8_t* bytes, std::size_t count, char* digits, bool upper_case);

// A 16-byte text field: zeros, then at most the first 16 characters of text.
void FillTextField(std::uint8_t* field, const char* text);

// Exactly 32 hexadecimal digits (either case) into 16 bytes, high digit of each pair first.
// False, with out untouched, for any other text.
bool ParseHexKey(const char* text, std::uint8_t* out);

}  // namespace idreader
