#include "card_report.h"

#include "idcard.h"

#include <memory>
#include <string>

namespace {

struct Row {
	const char* label;
	const idcard_field idcard_info::*field;
};

constexpr Row kRows[] = {
	{"name", &idcard_info::name},
	{"English name", &idcard_info::name_en},
	{"sex", &idcard_info::sex},
	{"nation", &idcard_info::nation},
	{"nationality", &idcard_info::nationality},
	{"birth date", &idcard_info::birth_date},
	{"address", &idcard_info::address},
	{"ID number", &idcard_info::id_number},
	{"authority", &idcard_info::authority},
	{"valid from", &idcard_info::valid_from},
	{"valid until", &idcard_info::valid_until},
	{"pass number", &idcard_info::pass_number},
	{"times issued", &idcard_info::issue_count},
	{"card version", &idcard_info::card_version},
	{"authority code", &idcard_info::authority_code},
	{"earlier card link", &idcard_info::previous_card_link},
};

const char* LayoutWords(int layout)
{
	switch (layout) {
	case IDCARD_LAYOUT_RESIDENT: return "resident identity card";
	case IDCARD_LAYOUT_FOREIGNER: return "foreigner's permanent residence card";
	case IDCARD_LAYOUT_FOREIGNER_2023: return "foreigner's permanent residence card (2023)";
	case IDCARD_LAYOUT_HMT_PERMIT: return "residence permit for residents of Hong Kong, Macao and Taiwan";
	default: return "card of a layout this kit does not know";
	}
}

std::string FieldText(const Row& row, const idcard_field& field, const idcard_info& info)
{
	const std::string value = field.value;
	const std::string code = field.code;
	switch (field.status) {
	case IDCARD_FIELD_OK:
		if (&field == &info.id_number && info.layout != IDCARD_LAYOUT_FOREIGNER &&
		    info.layout != IDCARD_LAYOUT_FOREIGNER_2023)
			return value + " (check digit correct)";
		if (&field == &info.valid_until && info.valid_until_long_term)
			return value + " (long-term)";
		if ((&field == &info.sex || &field == &info.nation || &field == &info.nationality) && !code.empty())
			return value + " (code " + code + ")";
		return value;
	case IDCARD_FIELD_TRUNCATED: return "(cut off: the text block ends before this field)";
	case IDCARD_FIELD_BAD_TEXT: return "(not readable as text)";
	case IDCARD_FIELD_BAD_DATE: return "(not a valid date" + (code.empty() ? std::string() : ": " + code) + ")";
	case IDCARD_FIELD_UNKNOWN_CODE: return value + " (code not in the tables)";
	case IDCARD_FIELD_BAD_CHECK_DIGIT: {
		const char digit = idcard_check_digit(field.value);
		return value + " (check digit WRONG" + (digit ? std::string(": it should be ") + digit : std::string()) + ")";
	}
	case IDCARD_FIELD_BAD_FORMAT: return value + " (not of the expected form)";
	case IDCARD_FIELD_MISMATCH: return value + " (contradicts the country in the card number)";
	default: (void)row; return value;
	}
}

}  // namespace

void AddCard(Outcome& outcome, const unsigned char* text, unsigned textLength, const unsigned char* photo,
             unsigned photoLength)
{
	auto info = std::make_unique<idcard_info>();
	info->size = sizeof(idcard_info);
	const int decoded = idcard_decode(text, textLength, info.get());
	outcome.message += std::string(": ") + LayoutWords(info->layout);

	if (decoded == IDCARD_UNKNOWN_LAYOUT || decoded < 0) {
		std::string marker = info->marker ? std::string(1, info->marker) : std::string("none");
		outcome.lines.push_back("  card-type marker: '" + marker + "'; the text as read:");
		outcome.lines.push_back("  " + std::string(info->raw_text));
	} else {
		for (const Row& row : kRows) {
			const idcard_field& field = (*info).*row.field;
			if (field.status == IDCARD_FIELD_ABSENT)
				continue;
			const bool renewals = row.field == &idcard_info::issue_count && info->layout == IDCARD_LAYOUT_FOREIGNER_2023;
			std::string label = std::string("  ") + (renewals ? "times renewed" : row.label) + ":";
			label.resize(18, ' ');
			outcome.lines.push_back(label + FieldText(row, field, *info));
		}
		if (decoded == IDCARD_PARTIAL)
			outcome.lines.push_back("  Some fields did not pass their checks or could not be decoded; they are marked above.");
	}
	outcome.lines.push_back("  photo:          " + std::to_string(photoLength) +
	                        " bytes in the card's own compressed format (not an image; this kit does not "
	                        "decode it; --photo FILE saves it)");

	std::string json;
	const long needed = idcard_to_json(info.get(), nullptr, 0);
	if (needed > 0) {
		json.resize(static_cast<std::size_t>(needed) + 1);
		idcard_to_json(info.get(), json.data(), json.size());
		json.resize(static_cast<std::size_t>(needed));
	}
	if (json.size() < 2 || json.back() != '}')
		json = "{}";
	json.pop_back();
	json += std::string(json.size() > 1 ? "," : "") + "\"text_base64\":" + JsonString(Base64(text, textLength)) +
	        ",\"photo_base64\":" + JsonString(Base64(photo, photoLength)) + "}";
	outcome.addJson("card", std::move(json));
}
