// The C surface: argument checks, and no exception crosses it.
//
// idcard_info.size: this is the first layout with a size, so it is also the smallest any
// version accepts; a later one that adds fields at the end fills only what the caller's size holds.
#include "idcard.h"

#include "src/card_decoder.h"
#include "src/code_tables.h"

#include <cstring>
#include <string>

extern "C" {

IDCARD_API int idcard_decode(const unsigned char* text, size_t length, idcard_info* out) noexcept
{
	if (text == nullptr || out == nullptr)
		return IDCARD_BAD_ARGUMENT;
	if (out->size < sizeof(idcard_info))
		return IDCARD_BAD_SIZE;
	try {
		return idcard::DecodeCard(text, length, *out);
	} catch (...) {
		return IDCARD_BAD_ARGUMENT;  // out of memory; *out holds what was decoded so far
	}
}

IDCARD_API long idcard_to_json(const idcard_info* info, char* buffer, size_t size) noexcept
{
	if (info == nullptr)
		return IDCARD_BAD_ARGUMENT;
	if (info->size < sizeof(idcard_info))
		return IDCARD_BAD_SIZE;
	try {
		const std::string json = idcard::CardToJson(*info);
		if (buffer != nullptr && json.size() < size)
			std::memcpy(buffer, json.c_str(), json.size() + 1);
		return static_cast<long>(json.size());
	} catch (...) {
		return -1;
	}
}

IDCARD_API char idcard_check_digit(const char* number) noexcept
{
	if (number == nullptr)
		return 0;
	return idcard::CheckDigit(std::string_view(number, strnlen(number, 17)));
}

IDCARD_API const char* idcard_field_status_name(int status) noexcept
{
	return idcard::FieldStatusName(status);
}

IDCARD_API const char* idcard_layout_name(int layout) noexcept
{
	return idcard::LayoutName(layout);
}

IDCARD_API const char* idcard_nation_name(int code) noexcept
{
	if (code < 0 || code > 99)
		return nullptr;
	const char digits[3] = {static_cast<char>('0' + code / 10), static_cast<char>('0' + code % 10), '\0'};
	const std::string_view name = idcard::LookUp(idcard::NationCodes(), digits);
	return name.empty() ? nullptr : name.data();
}

}
