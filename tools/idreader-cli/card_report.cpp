/*
 * Turns the raw text and photo blocks of a card into lines for people and JSON for scripts. Each
 * public function decodes the text block afresh through Decode, so none depends on another having
 * run and nothing is kept between calls. FieldLines walks one table of labels for both the
 * multi-line and the one-line form, and FieldText turns a field's status into a remark beside its
 * value. When the layout is unknown or decoding fails, the text forms show the block as read
 * instead of fields.
 */
#include "card_report.h"

#include "idcard.h"
#include "kit/base64.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// The pointer to member lets one constant table serve every decoded card: info.*row.field picks
// the field out of the struct at hand.
struct Row {
	const char* label;
	const idcard_field idcard_info::*field;
};

// The order of the rows is the order of the output. A field without a row here stays out of both
// text forms, though the JSON does not depend on this table.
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

// The remarks on particular fields are chosen by comparing addresses, so field must refer into
// this same info. A copy of the field would match nothing and lose its remark.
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
	// The value is left out and only the code is shown: code 20010230 gives "(not a valid date:
	// 20010230)", an empty code just "(not a valid date)".
	case IDCARD_FIELD_BAD_DATE: return "(not a valid date" + (code.empty() ? std::string() : ": " + code) + ")";
	case IDCARD_FIELD_UNKNOWN_CODE: return value + " (code not in the tables)";
	case IDCARD_FIELD_BAD_CHECK_DIGIT: {
		// A zero result means there is no digit to suggest, and the hint is then dropped; a zero
		// character must not get into the text.
		const char digit = idcard_check_digit(field.value);
		return value + " (check digit WRONG" + (digit ? std::string(": it should be ") + digit : std::string()) + ")";
	}
	case IDCARD_FIELD_BAD_FORMAT: return value + " (not of the expected form)";
	case IDCARD_FIELD_MISMATCH: return value + " (contradicts the country in the card number)";
	default: (void)row; return value;
	}
}

struct Decoded {
	// make_unique value-initialises the struct, and result starts as an error, so a Decoded that
	// was never filled does not pass Known.
	std::unique_ptr<idcard_info> info = std::make_unique<idcard_info>();
	int result = IDCARD_BAD_ARGUMENT;
};

Decoded Decode(const unsigned char* text, unsigned textLength)
{
	Decoded card;
	// The size has to be in place before the call, because idcard_decode gets only a pointer to
	// the struct.
	card.info->size = sizeof(idcard_info);
	card.result = idcard_decode(text, textLength, card.info.get());
	return card;
}

// IDCARD_PARTIAL passes, so a card with some bad fields is still listed field by field.
bool Known(const Decoded& card)
{
	return card.result != IDCARD_UNKNOWN_LAYOUT && card.result >= 0;
}

// Each field the card carries: its label and its text for people.
std::vector<std::pair<std::string, std::string>> FieldLines(const idcard_info& info)
{
	std::vector<std::pair<std::string, std::string>> lines;
	for (const Row& row : kRows) {
		const idcard_field& field = info.*row.field;
		// Only absent fields are dropped; one that is cut off or unreadable keeps its line, with
		// the reason in place of the value.
		if (field.status == IDCARD_FIELD_ABSENT)
			continue;
		const bool renewals = row.field == &idcard_info::issue_count && info.layout == IDCARD_LAYOUT_FOREIGNER_2023;
		lines.emplace_back(renewals ? "times renewed" : row.label, FieldText(row, field, info));
	}
	return lines;
}

std::string MarkerText(const idcard_info& info)
{
	return info.marker ? std::string(1, info.marker) : std::string("none");
}

}  // namespace

void AddCard(Outcome& outcome, const unsigned char* text, unsigned textLength, const unsigned char* photo,
             unsigned photoLength)
{
	const Decoded card = Decode(text, textLength);
	// The text begins with a colon, so the caller must have put the start of the sentence into
	// outcome.message before.
	outcome.message += std::string(": ") + LayoutWords(card.info->layout);

	if (!Known(card)) {
		outcome.lines.push_back("  card-type marker: '" + MarkerText(*card.info) + "'; the text as read:");
		outcome.lines.push_back("  " + std::string(card.info->raw_text));
	} else {
		for (const auto& [label, value] : FieldLines(*card.info)) {
			std::string line = "  " + label + ":";
			line.resize(18, ' ');
			outcome.lines.push_back(line + value);
		}
		if (card.result == IDCARD_PARTIAL)
			outcome.lines.push_back("  Some fields did not pass their checks or could not be decoded; they are marked above.");
	}
	outcome.lines.push_back("  photo:          " + std::to_string(photoLength) +
	                        " bytes in the card's own compressed format (not an image; this kit does not "
	                        "decode it; --photo FILE saves it)");
	outcome.addJson("card", CardJson(text, textLength, photo, photoLength));
}

std::string CardJson(const unsigned char* text, unsigned textLength, const unsigned char* photo, unsigned photoLength)
{
	const Decoded card = Decode(text, textLength);
	std::string json;
	// The first call, without a buffer, only asks for the length. The second gets one byte more
	// for the terminating zero, which the last resize takes off again.
	const long needed = idcard_to_json(card.info.get(), nullptr, 0);
	if (needed > 0) {
		json.resize(static_cast<std::size_t>(needed) + 1);
		idcard_to_json(card.info.get(), json.data(), json.size());
		json.resize(static_cast<std::size_t>(needed));
	}
	// What follows removes a closing brace, so there has to be one: a failed or empty result
	// becomes an empty object, and the two blocks are still delivered.
	if (json.size() < 2 || json.back() != '}')
		json = "{}";
	json.pop_back();
	// The comma depends on whether members precede it: "{}" is now "{" (size 1) and gets none,
	// while {"a":1} is now {"a":1 and needs one.
	json += std::string(json.size() > 1 ? "," : "") + "\"text_base64\":" + JsonString(kit::Base64({text, textLength})) +
	        ",\"photo_base64\":" + JsonString(kit::Base64({photo, photoLength})) + "}";
	return json;
}

std::string CardLine(const unsigned char* text, unsigned textLength)
{
	const Decoded card = Decode(text, textLength);
	std::string line = LayoutWords(card.info->layout);
	if (!Known(card))
		return line + "; marker '" + MarkerText(*card.info) + "'; text: " + card.info->raw_text;
	for (const auto& [label, value] : FieldLines(*card.info))
		line += "; " + label + ": " + value;
	return line;
}
