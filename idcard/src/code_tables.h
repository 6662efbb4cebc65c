#pragma once

#include <span>
#include <string_view>

namespace idcard {

struct CodeName {
	std::string_view code;
	std::string_view name;
};

// GB/T 2261.1 sex codes, GB/T 3304 ethnic-group codes (two digits, as the card carries them)
// and ISO 3166-1 alpha-3 country codes (GB/T 2659), each with the Chinese name.
// Every table is sorted by code.
std::span<const CodeName> SexCodes();
std::span<const CodeName> NationCodes();
std::span<const CodeName> CountryCodes();
// ISO 3166-1 numeric (three digits) to alpha-3.
std::span<const CodeName> NumericCountryCodes();

// The name of code in table, or an empty view when the table has no such code.
std::string_view LookUp(std::span<const CodeName> table, std::string_view code);

}  // namespace idcard
