#include "src/card_decoder.h"

#include "src/code_tables.h"
#include "src/utf16_text.h"

#include "kit/json_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace idcard {
namespace {

enum class Kind {
	Text,
	Sex,             // GB/T 2261.1, one digit
	Nation,          // GB/T 3304, two digits
	Nationality,     // ISO 3166-1 alpha-3
	NationalityAny,  // ISO 3166-1 alpha-3 or numeric, kept as alpha-3
	Date,            // YYYYMMDD
	ExpiryDate,      // YYYYMMDD or 长期
	CitizenNumber,   // 17 digits and a MOD 11-2 check character
	ForeignerNumber, // 2017 foreigner's card: 3 capital letters and 12 digits
	Foreigner2023Number,  // '9', province, ISO 3166-1 numeric country, date, sequence, check character
	PermitNumber,    // a citizen number of area 810000, 820000 or 830000
	Digits,
};

struct Span {
	std::uint16_t offset = 0;  // bytes from the start of the block
	std::uint16_t width = 0;   // bytes
};

struct FieldRule {
	idcard_field idcard_info::*member;
	Span span;
	Kind kind;
	bool optional = false;  // blank is a normal value, not a fault
	Span more{};            // continuation appended to span (2023 card's long English names)
};

using I = idcard_info;

// Resident identity card: the machine-readable text file of GA/T 490, fields of 30, 2, 4, 16,
// 70, 36, 30, 16, 16 bytes and a 36-byte reserved area that holds the marker (a space).
constexpr FieldRule kResident[] = {
	{&I::name, {0, 30}, Kind::Text},
	{&I::sex, {30, 2}, Kind::Sex},
	{&I::nation, {32, 4}, Kind::Nation},
	{&I::birth_date, {36, 16}, Kind::Date},
	{&I::address, {52, 70}, Kind::Text},
	{&I::id_number, {122, 36}, Kind::CitizenNumber},
	{&I::authority, {158, 30}, Kind::Text},
	{&I::valid_from, {188, 16}, Kind::Date},
	{&I::valid_until, {204, 16}, Kind::ExpiryDate},
};

// Foreigner's permanent residence card, 2017 form (marker 'I'): English name 120, sex 2,
// card number 30, nationality 6, Chinese name 30, issue date 16, end date 16, birth date 16,
// card version 4, issuing office code 8, marker 2, reserved 6.
constexpr FieldRule kForeigner[] = {
	{&I::name_en, {0, 120}, Kind::Text},
	{&I::sex, {120, 2}, Kind::Sex},
	{&I::id_number, {122, 30}, Kind::ForeignerNumber},
	{&I::nationality, {152, 6}, Kind::Nationality},
	{&I::name, {158, 30}, Kind::Text, true},
	{&I::valid_from, {188, 16}, Kind::Date},
	{&I::valid_until, {204, 16}, Kind::ExpiryDate},
	{&I::birth_date, {220, 16}, Kind::Date},
	{&I::card_version, {236, 4}, Kind::Text},
	{&I::authority_code, {240, 8}, Kind::Text},
};

// Foreigner's permanent residence card, 2023 form (marker 'Y'), laid out like the resident
// card: Chinese name 30, sex 2, times renewed 4, birth date 16, English name 70, number 36,
// authority 30, issue date 16, end date 16, rest of a long English name 22, nationality 6,
// marker 2, association item for the holder's card of an earlier form 6. A published specimen
// leaves the authority blank.
constexpr FieldRule kForeigner2023[] = {
	{&I::name, {0, 30}, Kind::Text, true},
	{&I::sex, {30, 2}, Kind::Sex},
	{&I::issue_count, {32, 4}, Kind::Digits},
	{&I::birth_date, {36, 16}, Kind::Date},
	{&I::name_en, {52, 70}, Kind::Text, false, {220, 22}},
	{&I::id_number, {122, 36}, Kind::Foreigner2023Number},
	{&I::authority, {158, 30}, Kind::Text, true},
	{&I::valid_from, {188, 16}, Kind::Date},
	{&I::valid_until, {204, 16}, Kind::ExpiryDate},
	{&I::nationality, {242, 6}, Kind::NationalityAny},
	{&I::previous_card_link, {250, 6}, Kind::Text, true},
};

// Residence permit for residents of Hong Kong, Macao and Taiwan (marker 'J'): the resident
// card's fields with the nation code reserved, then travel-permit number 18, times issued 4,
// reserved 6, marker 2, reserved 6.
constexpr FieldRule kHmtPermit[] = {
	{&I::name, {0, 30}, Kind::Text},
	{&I::sex, {30, 2}, Kind::Sex},
	{&I::birth_date, {36, 16}, Kind::Date},
	{&I::address, {52, 70}, Kind::Text},
	{&I::id_number, {122, 36}, Kind::PermitNumber},
	{&I::authority, {158, 30}, Kind::Text},
	{&I::valid_from, {188, 16}, Kind::Date},
	{&I::valid_until, {204, 16}, Kind::ExpiryDate},
	{&I::pass_number, {220, 18}, Kind::Text},
	{&I::issue_count, {238, 4}, Kind::Digits},
};

// Every value fits its buffer: the widest field is 120 + 22 bytes of UTF-16, at most 3 UTF-8
// bytes per unit.
static_assert((120 / 2) * 3 < IDCARD_VALUE_MAX && ((70 + 22) / 2) * 3 < IDCARD_VALUE_MAX);

constexpr idcard_field idcard_info::*kAllFields[] = {
	&I::name, &I::name_en, &I::sex, &I::nation, &I::nationality, &I::birth_date, &I::address,
	&I::id_number, &I::authority, &I::valid_from, &I::valid_until, &I::pass_number,
	&I::issue_count, &I::card_version, &I::authority_code, &I::previous_card_link,
};

constexpr std::string_view kLongTerm = "长期";

void CopyText(char* to, std::size_t size, std::string_view text)
{
	const std::size_t n = std::min(text.size(), size - 1);
	if (n > 0)
		std::memcpy(to, text.data(), n);
	to[n] = '\0';
}

void SetField(idcard_field& field, int status, std::string_view value = {}, std::string_view code = {})
{
	field.status = status;
	CopyText(field.value, sizeof field.value, value);
	CopyText(field.code, sizeof field.code, code);
}

bool AllOf(std::string_view text, bool (*test)(char))
{
	return std::all_of(text.begin(), text.end(), test);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsCapital(char c) { return c >= 'A' && c <= 'Z'; }

int Number(std::string_view digits)
{
	int n = 0;
	for (char c : digits)
		n = n * 10 + (c - '0');
	return n;
}

bool IsCalendarDay(std::string_view date)
{
	if (date.size() != 8 || !AllOf(date, IsDigit))
		return false;
	const int year = Number(date.substr(0, 4));
	const int month = Number(date.substr(4, 2));
	const int day = Number(date.substr(6, 2));
	if (year < 1 || month < 1 || month > 12 || day < 1)
		return false;
	static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
	const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
	return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

void SetCoded(idcard_field& field, std::string_view text, std::span<const CodeName> table, std::size_t size,
              bool (*charTest)(char))
{
	if (text.size() != size || !AllOf(text, charTest)) {
		SetField(field, IDCARD_FIELD_BAD_FORMAT);
		return;
	}
	const std::string_view name = LookUp(table, text);
	if (name.empty())
		SetField(field, IDCARD_FIELD_UNKNOWN_CODE, text, text);
	else
		SetField(field, IDCARD_FIELD_OK, name, text);
}

void SetDate(idcard_field& field, std::string_view text)
{
	if (!IsCalendarDay(text)) {
		SetField(field, IDCARD_FIELD_BAD_DATE);
		return;
	}
	char iso[11];
	std::memcpy(iso, text.data(), 4);
	iso[4] = '-';
	std::memcpy(iso + 5, text.data() + 4, 2);
	iso[7] = '-';
	std::memcpy(iso + 8, text.data() + 6, 2);
	iso[10] = '\0';
	SetField(field, IDCARD_FIELD_OK, iso, text);
}

// Alpha-3 of a nationality given as three capital letters or three digits; empty when unknown.
std::string_view CountryAlpha3(std::string_view code)
{
	if (code.size() == 3 && AllOf(code, IsDigit))
		return LookUp(NumericCountryCodes(), code);
	return LookUp(CountryCodes(), code).empty() ? std::string_view() : code;
}

void SetNationality(idcard_field& field, std::string_view text, bool numericToo)
{
	const bool letters = text.size() == 3 && AllOf(text, IsCapital);
	const bool digits = numericToo && text.size() == 3 && AllOf(text, IsDigit);
	if (!letters && !digits) {
		SetField(field, IDCARD_FIELD_BAD_FORMAT);
		return;
	}
	const std::string_view alpha3 = CountryAlpha3(text);
	if (alpha3.empty())
		SetField(field, IDCARD_FIELD_UNKNOWN_CODE, text, text);
	else
		SetField(field, IDCARD_FIELD_OK, LookUp(CountryCodes(), alpha3), alpha3);
}

// 17 digits and a MOD 11-2 check character (lower-case x accepted): the resident card's number,
// and the frame of the permit's and the 2023 foreigner's card's. Returns false when it has set
// the field to a fault.
bool CheckCitizenNumber(idcard_field& field, std::string_view text)
{
	if (text.size() != 18 || !AllOf(text.substr(0, 17), IsDigit) ||
	    !(IsDigit(text[17]) || text[17] == 'X' || text[17] == 'x')) {
		SetField(field, IDCARD_FIELD_BAD_FORMAT);
		return false;
	}
	const char last = text[17] == 'x' ? 'X' : text[17];
	if (CheckDigit(text) != last) {
		SetField(field, IDCARD_FIELD_BAD_CHECK_DIGIT, text);
		return false;
	}
	return true;
}

void SetCitizenNumber(idcard_field& field, std::string_view text)
{
	if (CheckCitizenNumber(field, text))
		SetField(field, IDCARD_FIELD_OK, text);
}

// Residents of Hong Kong, Macao and Taiwan have their own area codes in place of an address's.
void SetPermitNumber(idcard_field& field, std::string_view text)
{
	const std::string_view area = text.substr(0, 6);
	if (text.size() == 18 && area != "810000" && area != "820000" && area != "830000") {
		SetField(field, IDCARD_FIELD_BAD_FORMAT);
		return;
	}
	SetCitizenNumber(field, text);
}

// The 2023 foreigner's number: a leading 9 marks it as a foreigner's; digits 4-6 are the
// nationality's numeric code.
void SetForeigner2023Number(idcard_field& field, std::string_view text)
{
	if (!text.empty() && text[0] != '9') {
		SetField(field, IDCARD_FIELD_BAD_FORMAT);
		return;
	}
	if (!CheckCitizenNumber(field, text))
		return;
	if (LookUp(NumericCountryCodes(), text.substr(3, 3)).empty())
		SetField(field, IDCARD_FIELD_UNKNOWN_CODE, text);
	else
		SetField(field, IDCARD_FIELD_OK, text);
}

// The country a foreigner's card number names, as alpha-3; empty for other numbers.
std::string_view NumberCountry(const idcard_info& info)
{
	const std::string_view number = info.id_number.value;
	if (info.id_number.status != IDCARD_FIELD_OK)
		return {};
	if (info.layout == IDCARD_LAYOUT_FOREIGNER)
		return number.substr(0, 3);
	if (info.layout == IDCARD_LAYOUT_FOREIGNER_2023)
		return LookUp(NumericCountryCodes(), number.substr(3, 3));
	return {};
}

// Both foreigner's cards carry the nationality twice: in its own field and inside the number.
// Two different countries are a fault of the card, not something to pick one side of silently.
void CrossCheckNationality(idcard_info& info)
{
	const std::string_view fromNumber = NumberCountry(info);
	idcard_field& nationality = info.nationality;
	if (!fromNumber.empty() && nationality.status == IDCARD_FIELD_OK && fromNumber != nationality.code)
		nationality.status = IDCARD_FIELD_MISMATCH;
}

void DecodeField(const unsigned char* block, std::size_t length, const FieldRule& rule, idcard_info& info)
{
	idcard_field& field = info.*rule.member;
	SpanText span = ReadSpan(block, length, rule.span.offset, rule.span.width);
	if (span.status == SpanStatus::Ok && rule.more.width != 0) {
		const SpanText more = ReadSpan(block, length, rule.more.offset, rule.more.width);
		if (more.status != SpanStatus::Ok)
			span.status = more.status;
		else if (!more.utf8.empty())
			span = ReadSpan(block, length, rule.span.offset, rule.span.width, true), span.utf8 += more.utf8;
	}
	if (span.status == SpanStatus::Truncated) {
		SetField(field, IDCARD_FIELD_TRUNCATED);
		return;
	}
	if (span.status == SpanStatus::BadText) {
		SetField(field, IDCARD_FIELD_BAD_TEXT);
		return;
	}
	const std::string_view text = span.utf8;
	if (text.empty()) {
		SetField(field, IDCARD_FIELD_ABSENT);
		return;
	}
	switch (rule.kind) {
	case Kind::Text:
		SetField(field, IDCARD_FIELD_OK, text);
		break;
	case Kind::Sex:
		SetCoded(field, text, SexCodes(), 1, IsDigit);
		break;
	case Kind::Nation:
		SetCoded(field, text, NationCodes(), 2, IsDigit);
		break;
	case Kind::Nationality:
		SetNationality(field, text, false);
		break;
	case Kind::NationalityAny:
		SetNationality(field, text, true);
		break;
	case Kind::Date:
		SetDate(field, text);
		break;
	case Kind::ExpiryDate:
		if (text == kLongTerm) {
			SetField(field, IDCARD_FIELD_OK, kLongTerm, "long-term");
			info.valid_until_long_term = 1;
		} else {
			SetDate(field, text);
		}
		break;
	case Kind::CitizenNumber:
		SetCitizenNumber(field, text);
		break;
	case Kind::PermitNumber:
		SetPermitNumber(field, text);
		break;
	case Kind::Foreigner2023Number:
		SetForeigner2023Number(field, text);
		break;
	case Kind::ForeignerNumber:
		if (text.size() == 15 && AllOf(text.substr(0, 3), IsCapital) && AllOf(text.substr(3), IsDigit))
			SetField(field, IDCARD_FIELD_OK, text);
		else
			SetField(field, IDCARD_FIELD_BAD_FORMAT);
		break;
	case Kind::Digits:
		if (AllOf(text, IsDigit))
			SetField(field, IDCARD_FIELD_OK, text);
		else
			SetField(field, IDCARD_FIELD_BAD_FORMAT);
		break;
	}
}

std::span<const FieldRule> FieldsOf(int layout)
{
	switch (layout) {
	case IDCARD_LAYOUT_RESIDENT: return kResident;
	case IDCARD_LAYOUT_FOREIGNER: return kForeigner;
	case IDCARD_LAYOUT_FOREIGNER_2023: return kForeigner2023;
	case IDCARD_LAYOUT_HMT_PERMIT: return kHmtPermit;
	default: return {};
	}
}

}  // namespace

char CheckDigit(std::string_view number)
{
	if (number.size() < 17 || !AllOf(number.substr(0, 17), IsDigit))
		return 0;
	static constexpr int kWeights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
	int sum = 0;
	for (std::size_t i = 0; i < 17; ++i)
		sum += (number[i] - '0') * kWeights[i];
	static constexpr char kCheck[] = "10X98765432";
	return kCheck[sum % 11];
}

int DecodeCard(const unsigned char* text, std::size_t length, idcard_info& out)
{
	const std::size_t size = out.size;
	std::memset(&out, 0, sizeof out);
	out.size = size;
	length = std::min<std::size_t>(length, IDCARD_TEXT_BLOCK_SIZE);
	const std::string raw = LenientText(text, length);
	CopyText(out.raw_text, sizeof out.raw_text, raw);
	for (auto member : kAllFields)
		(out.*member).status = IDCARD_FIELD_ABSENT;

	// A block that ends before the marker can only come from a resident card's reader of old.
	out.layout = IDCARD_LAYOUT_RESIDENT;
	if (length >= kMarkerOffset + 2) {
		const unsigned unit = text[kMarkerOffset] | text[kMarkerOffset + 1] << 8;
		out.marker = static_cast<char>(unit < 0x80 ? unit : '?');
		switch (unit) {
		case ' ':
		case 0: out.layout = IDCARD_LAYOUT_RESIDENT; break;
		case 'I': out.layout = IDCARD_LAYOUT_FOREIGNER; break;
		case 'Y': out.layout = IDCARD_LAYOUT_FOREIGNER_2023; break;
		case 'J': out.layout = IDCARD_LAYOUT_HMT_PERMIT; break;
		default: out.layout = IDCARD_LAYOUT_UNKNOWN; return IDCARD_UNKNOWN_LAYOUT;
		}
	}

	for (const FieldRule& rule : FieldsOf(out.layout))
		DecodeField(text, length, rule, out);
	CrossCheckNationality(out);

	for (const FieldRule& rule : FieldsOf(out.layout)) {
		const int status = (out.*rule.member).status;
		if (status != IDCARD_FIELD_OK && !(rule.optional && status == IDCARD_FIELD_ABSENT))
			return IDCARD_PARTIAL;
	}
	return IDCARD_OK;
}

const char* FieldStatusName(int status)
{
	static constexpr const char* kNames[] = {"ok", "absent", "truncated", "bad_text", "bad_date",
	                                         "unknown_code", "bad_check_digit", "bad_format", "mismatch"};
	return status >= 0 && status < static_cast<int>(std::size(kNames)) ? kNames[status] : "?";
}

const char* LayoutName(int layout)
{
	static constexpr const char* kNames[] = {"unknown", "resident", "foreigner", "foreigner_2023", "hmt_permit"};
	return layout >= 0 && layout < static_cast<int>(std::size(kNames)) ? kNames[layout] : "?";
}

namespace {

constexpr std::pair<const char*, idcard_field idcard_info::*> kJsonFields[] = {
	{"name", &I::name}, {"name_en", &I::name_en}, {"sex", &I::sex}, {"nation", &I::nation},
	{"nationality", &I::nationality}, {"birth_date", &I::birth_date}, {"address", &I::address},
	{"id_number", &I::id_number}, {"authority", &I::authority}, {"valid_from", &I::valid_from},
	{"valid_until", &I::valid_until}, {"pass_number", &I::pass_number}, {"issue_count", &I::issue_count},
	{"card_version", &I::card_version}, {"authority_code", &I::authority_code},
	{"previous_card_link", &I::previous_card_link},
};

// Every string may grow sixfold (control characters become \u00XX); keys, quotes and status
// names need less than 64 bytes a field.
constexpr std::size_t kLongestJson = 128 + std::size(kJsonFields) * (64 + 6 * (IDCARD_VALUE_MAX - 1) +
                                                                   6 * (IDCARD_CODE_MAX - 1)) +
                                     6 * (IDCARD_RAW_TEXT_SIZE - 1);
static_assert(kLongestJson < IDCARD_JSON_SIZE);

// Strings inside *info come from a caller who may have filled it by hand: never read past a buffer.
std::string_view Bounded(const char* text, std::size_t size)
{
	return {text, strnlen(text, size)};
}

}  // namespace

std::string CardToJson(const idcard_info& info)
{
	std::string out = "{\"layout\":";
	kit::AppendJsonString(out, LayoutName(info.layout));
	out += ",\"marker\":";
	kit::AppendJsonString(out, info.marker ? std::string_view(&info.marker, 1) : std::string_view());
	out += ",\"valid_until_long_term\":";
	out += info.valid_until_long_term ? "true" : "false";
	out += ",\"fields\":{";
	bool first = true;
	for (const auto& [key, member] : kJsonFields) {
		const idcard_field& field = info.*member;
		if (!first)
			out += ',';
		first = false;
		kit::AppendJsonString(out, key);
		out += ":{\"status\":";
		kit::AppendJsonString(out, FieldStatusName(field.status));
		out += ",\"value\":";
		kit::AppendJsonString(out, Bounded(field.value, sizeof field.value));
		out += ",\"code\":";
		kit::AppendJsonString(out, Bounded(field.code, sizeof field.code));
		out += '}';
	}
	out += "},\"raw_text\":";
	kit::AppendJsonString(out, Bounded(info.raw_text, sizeof info.raw_text));
	out += '}';
	return out;
}

}  // namespace idcard
