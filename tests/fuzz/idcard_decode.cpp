// The card's text block comes from a reader that may be faulty or hostile. Any block decodes
// without reading past its length; every field ends up with a known status, a terminated
// value that is empty unless the status keeps the text, and the whole card writes as JSON
// that a parser accepts, within IDCARD_JSON_SIZE.
#include "fuzz_input.h"
#include "idcard.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr char16_t kMarkers[] = {u' ', 0, u'I', u'Y', u'J'};

bool Terminated(const char* text, std::size_t size)
{
	return std::memchr(text, '\0', size) != nullptr;
}

void CheckField(const idcard_field& field)
{
	fuzz::Require(field.status >= IDCARD_FIELD_OK && field.status <= IDCARD_FIELD_MISMATCH, "field status out of range");
	fuzz::Require(Terminated(field.value, sizeof field.value) && Terminated(field.code, sizeof field.code),
	              "field text not terminated");
	const bool keepsText = field.status == IDCARD_FIELD_OK || field.status == IDCARD_FIELD_UNKNOWN_CODE ||
	                       field.status == IDCARD_FIELD_BAD_CHECK_DIGIT || field.status == IDCARD_FIELD_MISMATCH;
	fuzz::Require(keepsText || field.value[0] == '\0', "a field's fault kept its text");
	fuzz::Require(field.status != IDCARD_FIELD_OK || field.value[0] != '\0', "an ok field without a value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	fuzz::Input input(data, size);
	// One byte picks the marker to plant (or none: the block's own), so every layout is reached.
	const std::size_t marker = input.pick(std::size(kMarkers) + 1);
	const std::vector<std::uint8_t> rest = input.rest();
	const std::size_t length = rest.size();
	// An exact-size copy: a read past the block's end shows under the address sanitizer.
	auto block = std::make_unique<unsigned char[]>(length);
	if (length > 0)
		std::memcpy(block.get(), rest.data(), length);
	if (marker < std::size(kMarkers) && length >= IDCARD_MARKER_OFFSET + 2) {
		block[IDCARD_MARKER_OFFSET] = static_cast<unsigned char>(kMarkers[marker] & 0xFF);
		block[IDCARD_MARKER_OFFSET + 1] = static_cast<unsigned char>(kMarkers[marker] >> 8);
	}

	auto info = std::make_unique<idcard_info>();
	info->size = sizeof(idcard_info);
	const int result = idcard_decode(block.get(), length, info.get());
	fuzz::Require(result == IDCARD_OK || result == IDCARD_PARTIAL || result == IDCARD_UNKNOWN_LAYOUT, "decode result");
	fuzz::Require(info->size == sizeof(idcard_info), "decode changed the caller's size");
	fuzz::Require((result == IDCARD_UNKNOWN_LAYOUT) == (info->layout == IDCARD_LAYOUT_UNKNOWN), "layout and result disagree");
	fuzz::Require(Terminated(info->raw_text, sizeof info->raw_text), "raw text not terminated");
	const idcard_field* fields[] = {&info->name, &info->name_en, &info->sex, &info->nation, &info->nationality,
	                                &info->birth_date, &info->address, &info->id_number, &info->authority,
	                                &info->valid_from, &info->valid_until, &info->pass_number, &info->issue_count,
	                                &info->card_version, &info->authority_code, &info->previous_card_link};
	for (const idcard_field* field : fields) {
		CheckField(*field);
		if (result == IDCARD_UNKNOWN_LAYOUT)
			fuzz::Require(field->status == IDCARD_FIELD_ABSENT, "a field of an unknown layout was decoded");
	}

	const long needed = idcard_to_json(info.get(), nullptr, 0);
	fuzz::Require(needed > 0 && needed < IDCARD_JSON_SIZE, "JSON length");
	auto json = std::make_unique<char[]>(static_cast<std::size_t>(needed) + 1);
	fuzz::Require(idcard_to_json(info.get(), json.get(), static_cast<std::size_t>(needed) + 1) == needed, "JSON written");
	fuzz::Require(json[static_cast<std::size_t>(needed)] == '\0', "JSON not terminated");
	fuzz::Require(nlohmann::json::accept(json.get(), json.get() + needed), "JSON does not parse");
	return 0;
}
