#include "idcard.h"
#include "src/code_tables.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A text block built from field values: every unit a space until a field is written.
class Block {
public:
	explicit Block(char16_t marker = u' ') : bytes_(IDCARD_TEXT_BLOCK_SIZE)
	{
		put(0, IDCARD_TEXT_BLOCK_SIZE, u"");
		unit(248, marker);
	}

	Block& put(std::size_t offset, std::size_t width, std::u16string_view text)
	{
		for (std::size_t i = 0; i < width / 2; ++i)
			unit(offset + 2 * i, i < text.size() ? text[i] : u' ');
		return *this;
	}

	Block& unit(std::size_t offset, char16_t value)
	{
		bytes_[offset] = static_cast<std::uint8_t>(value & 0xFF);
		bytes_[offset + 1] = static_cast<std::uint8_t>(value >> 8);
		return *this;
	}

	const Bytes& bytes() const { return bytes_; }

private:
	Bytes bytes_;
};

Block Resident()
{
	Block b;
	b.put(0, 30, u"张三").put(30, 2, u"1").put(32, 4, u"01").put(36, 16, u"19491231");
	b.put(52, 70, u"北京市东城区景山前街4号").put(122, 36, u"11010519491231002X");
	b.put(158, 30, u"北京市公安局东城分局").put(188, 16, u"20200101").put(204, 16, u"20400101");
	return b;
}

// Numbers are the published examples: the 2017 rules' KAZ110090123105, the 2023 rules'
// 932682198501010017 (Saudi Arabia, 682, born 1985-01-01), a permit number of area 830000.
// Names and addresses are made up.
Block Foreigner()
{
	Block b(u'I');
	b.put(0, 120, u"SPECIMEN, SAMPLE").put(120, 2, u"1").put(122, 30, u"KAZ110090123105").put(152, 6, u"KAZ");
	b.put(158, 30, u"样本").put(188, 16, u"20170615").put(204, 16, u"20270614").put(220, 16, u"19900123");
	b.put(236, 4, u"01").put(240, 8, u"1100");
	return b;
}

Block Foreigner2023()
{
	Block b(u'Y');
	b.put(0, 30, u"样本").put(30, 2, u"1").put(32, 4, u"00").put(36, 16, u"19850101");
	// 40 characters: 35 in the name field, the rest in its continuation.
	b.put(52, 70, u"SPECIMEN-HOLDERNAME, SAMPLE EXAMPLE").put(220, 22, u" LONGNAME");
	b.put(122, 36, u"932682198501010017").put(158, 30, u"国家移民管理局");
	b.put(188, 16, u"20231201").put(204, 16, u"20331130").put(242, 6, u"SAU").put(250, 6, u"000");
	return b;
}

Block HmtPermit()
{
	Block b(u'J');
	b.put(0, 30, u"林样本").put(30, 2, u"2").put(36, 16, u"19970602").put(52, 70, u"福建省厦门市思明区样本路1号");
	b.put(122, 36, u"830000199706020042").put(158, 30, u"厦门市公安局").put(188, 16, u"20180901");
	b.put(204, 16, u"20230831").put(220, 18, u"12345678").put(238, 4, u"01");
	return b;
}

struct Expect {
	idcard_field idcard_info::*member;
	int status;
	std::string value;
	std::string code = "";
};

void CheckFields(const idcard_info& info, const std::vector<Expect>& expects)
{
	for (const Expect& e : expects) {
		const idcard_field& f = info.*e.member;
		SCOPED_TRACE(e.value);
		EXPECT_EQ(f.status, e.status) << idcard_field_status_name(f.status);
		EXPECT_EQ(std::string(f.value), e.value);
		EXPECT_EQ(std::string(f.code), e.code);
	}
}

int Decode(const Bytes& bytes, idcard_info& info, std::size_t length = IDCARD_TEXT_BLOCK_SIZE)
{
	info.size = sizeof info;
	// Exact-size copy so that a read past the given length shows under the address sanitizer.
	Bytes exact(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(length, bytes.size())));
	return idcard_decode(exact.empty() ? bytes.data() : exact.data(), exact.size(), &info);
}

using I = idcard_info;

TEST(IdcardDecode, EachLayoutFromKnownFieldValues)
{
	struct Row {
		const char* name;
		Block block;
		int layout;
		char marker;
		std::vector<Expect> fields;
		int longTerm = 0;
	};
	const Row rows[] = {
		{"resident", Resident(), IDCARD_LAYOUT_RESIDENT, ' ',
		 {{&I::name, IDCARD_FIELD_OK, "张三"},
		  {&I::sex, IDCARD_FIELD_OK, "男", "1"},
		  {&I::nation, IDCARD_FIELD_OK, "汉", "01"},
		  {&I::birth_date, IDCARD_FIELD_OK, "1949-12-31", "19491231"},
		  {&I::address, IDCARD_FIELD_OK, "北京市东城区景山前街4号"},
		  {&I::id_number, IDCARD_FIELD_OK, "11010519491231002X"},
		  {&I::authority, IDCARD_FIELD_OK, "北京市公安局东城分局"},
		  {&I::valid_from, IDCARD_FIELD_OK, "2020-01-01", "20200101"},
		  {&I::valid_until, IDCARD_FIELD_OK, "2040-01-01", "20400101"},
		  {&I::name_en, IDCARD_FIELD_ABSENT, ""},
		  {&I::nationality, IDCARD_FIELD_ABSENT, ""},
		  {&I::pass_number, IDCARD_FIELD_ABSENT, ""}}},
		{"resident, long-term, zero marker", Resident().put(204, 16, u"长期").unit(248, 0), IDCARD_LAYOUT_RESIDENT, 0,
		 {{&I::valid_until, IDCARD_FIELD_OK, "长期", "long-term"}, {&I::nation, IDCARD_FIELD_OK, "汉", "01"}},
		 1},
		{"foreigner 2017", Foreigner(), IDCARD_LAYOUT_FOREIGNER, 'I',
		 {{&I::name_en, IDCARD_FIELD_OK, "SPECIMEN, SAMPLE"},
		  {&I::sex, IDCARD_FIELD_OK, "男", "1"},
		  {&I::id_number, IDCARD_FIELD_OK, "KAZ110090123105"},
		  {&I::nationality, IDCARD_FIELD_OK, "哈萨克斯坦", "KAZ"},
		  {&I::name, IDCARD_FIELD_OK, "样本"},
		  {&I::valid_from, IDCARD_FIELD_OK, "2017-06-15", "20170615"},
		  {&I::valid_until, IDCARD_FIELD_OK, "2027-06-14", "20270614"},
		  {&I::birth_date, IDCARD_FIELD_OK, "1990-01-23", "19900123"},
		  {&I::card_version, IDCARD_FIELD_OK, "01"},
		  {&I::authority_code, IDCARD_FIELD_OK, "1100"},
		  {&I::nation, IDCARD_FIELD_ABSENT, ""},
		  {&I::address, IDCARD_FIELD_ABSENT, ""}}},
		{"foreigner 2023", Foreigner2023(), IDCARD_LAYOUT_FOREIGNER_2023, 'Y',
		 {{&I::name, IDCARD_FIELD_OK, "样本"},
		  {&I::sex, IDCARD_FIELD_OK, "男", "1"},
		  {&I::issue_count, IDCARD_FIELD_OK, "00"},
		  {&I::birth_date, IDCARD_FIELD_OK, "1985-01-01", "19850101"},
		  {&I::name_en, IDCARD_FIELD_OK, "SPECIMEN-HOLDERNAME, SAMPLE EXAMPLE LONGNAME"},
		  {&I::id_number, IDCARD_FIELD_OK, "932682198501010017"},
		  {&I::authority, IDCARD_FIELD_OK, "国家移民管理局"},
		  {&I::valid_until, IDCARD_FIELD_OK, "2033-11-30", "20331130"},
		  {&I::nationality, IDCARD_FIELD_OK, "沙特阿拉伯", "SAU"},
		  {&I::previous_card_link, IDCARD_FIELD_OK, "000"}}},
		{"permit for Hong Kong, Macao and Taiwan residents", HmtPermit(), IDCARD_LAYOUT_HMT_PERMIT, 'J',
		 {{&I::name, IDCARD_FIELD_OK, "林样本"},
		  {&I::sex, IDCARD_FIELD_OK, "女", "2"},
		  {&I::nation, IDCARD_FIELD_ABSENT, ""},
		  {&I::address, IDCARD_FIELD_OK, "福建省厦门市思明区样本路1号"},
		  {&I::id_number, IDCARD_FIELD_OK, "830000199706020042"},
		  {&I::authority, IDCARD_FIELD_OK, "厦门市公安局"},
		  {&I::valid_until, IDCARD_FIELD_OK, "2023-08-31", "20230831"},
		  {&I::pass_number, IDCARD_FIELD_OK, "12345678"},
		  {&I::issue_count, IDCARD_FIELD_OK, "01"}}},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.name);
		idcard_info info;
		EXPECT_EQ(Decode(row.block.bytes(), info), IDCARD_OK);
		EXPECT_EQ(info.layout, row.layout);
		EXPECT_EQ(info.marker, row.marker);
		EXPECT_EQ(info.valid_until_long_term, row.longTerm);
		CheckFields(info, row.fields);
	}
}

TEST(IdcardDecode, UnknownMarkerGivesOnlyRawText)
{
	idcard_info info;
	ASSERT_EQ(Decode(Resident().unit(248, u'Z').bytes(), info), IDCARD_UNKNOWN_LAYOUT);
	EXPECT_EQ(info.layout, IDCARD_LAYOUT_UNKNOWN);
	EXPECT_EQ(info.marker, 'Z');
	CheckFields(info, {{&I::name, IDCARD_FIELD_ABSENT, ""}, {&I::id_number, IDCARD_FIELD_ABSENT, ""}});
	const std::string raw = info.raw_text;
	EXPECT_EQ(raw.rfind("张三 ", 0), 0u);
	EXPECT_NE(raw.find("11010519491231002X"), std::string::npos);
	EXPECT_NE(raw.find('Z'), std::string::npos);
}

TEST(IdcardDecode, DamagedBlocksGivePerFieldResults)
{
	struct Row {
		const char* name;
		Block block;
		std::size_t length;
		int result;
		std::vector<Expect> fields;
	};
	const Row rows[] = {
		{"cut inside the address", Resident(), 100, IDCARD_PARTIAL,
		 {{&I::name, IDCARD_FIELD_OK, "张三"},
		  {&I::birth_date, IDCARD_FIELD_OK, "1949-12-31", "19491231"},
		  {&I::address, IDCARD_FIELD_TRUNCATED, ""},
		  {&I::id_number, IDCARD_FIELD_TRUNCATED, ""},
		  {&I::valid_until, IDCARD_FIELD_TRUNCATED, ""}}},
		{"empty", Resident(), 0, IDCARD_PARTIAL, {{&I::name, IDCARD_FIELD_TRUNCATED, ""}}},
		{"odd length, reserved area cut", Resident(), 255, IDCARD_OK, {{&I::authority, IDCARD_FIELD_OK, "北京市公安局东城分局"}}},
		{"lone high surrogate", Resident().put(0, 30, u"张\xD800三"), 256, IDCARD_PARTIAL,
		 {{&I::name, IDCARD_FIELD_BAD_TEXT, ""}, {&I::sex, IDCARD_FIELD_OK, "男", "1"}}},
		{"high surrogate at the end", Resident().put(0, 30, u"张三\xD842"), 256, IDCARD_PARTIAL,
		 {{&I::name, IDCARD_FIELD_BAD_TEXT, ""}}},
		{"lone low surrogate", Resident().put(52, 70, u"\xDC00北京"), 256, IDCARD_PARTIAL,
		 {{&I::address, IDCARD_FIELD_BAD_TEXT, ""}}},
		{"surrogate pair", Resident().put(0, 30, u"\xD842\xDFB7田"), 256, IDCARD_OK,
		 {{&I::name, IDCARD_FIELD_OK, "\xF0\xA0\xAE\xB7田"}}},
		{"zero inside a name", Resident().put(0, 30, std::u16string_view(u"张\0三", 3)), 256, IDCARD_PARTIAL,
		 {{&I::name, IDCARD_FIELD_BAD_TEXT, ""}}},
		{"zero padding", Resident().put(0, 30, std::u16string_view(u"张三\0\0\0\0\0\0\0\0\0\0\0\0\0", 15)), 256,
		 IDCARD_OK, {{&I::name, IDCARD_FIELD_OK, "张三"}}},
		{"blank name", Resident().put(0, 30, u""), 256, IDCARD_PARTIAL, {{&I::name, IDCARD_FIELD_ABSENT, ""}}},
		{"letter in a date", Resident().put(36, 16, u"1949I231"), 256, IDCARD_PARTIAL,
		 {{&I::birth_date, IDCARD_FIELD_BAD_DATE, ""}}},
		{"short date", Resident().put(36, 16, u"194912"), 256, IDCARD_PARTIAL,
		 {{&I::birth_date, IDCARD_FIELD_BAD_DATE, ""}}},
		{"29 February of a common year", Resident().put(188, 16, u"20230229"), 256, IDCARD_PARTIAL,
		 {{&I::valid_from, IDCARD_FIELD_BAD_DATE, ""}}},
		{"29 February 1900", Resident().put(188, 16, u"19000229"), 256, IDCARD_PARTIAL,
		 {{&I::valid_from, IDCARD_FIELD_BAD_DATE, ""}}},
		{"29 February 2000", Resident().put(188, 16, u"20000229"), 256, IDCARD_OK,
		 {{&I::valid_from, IDCARD_FIELD_OK, "2000-02-29", "20000229"}}},
		{"month 13", Resident().put(204, 16, u"20401301"), 256, IDCARD_PARTIAL,
		 {{&I::valid_until, IDCARD_FIELD_BAD_DATE, ""}}},
		{"31 April", Resident().put(204, 16, u"20400431"), 256, IDCARD_PARTIAL,
		 {{&I::valid_until, IDCARD_FIELD_BAD_DATE, ""}}},
		{"year 0", Resident().put(36, 16, u"00000101"), 256, IDCARD_PARTIAL,
		 {{&I::birth_date, IDCARD_FIELD_BAD_DATE, ""}}},
		{"long-term as start date", Resident().put(188, 16, u"长期"), 256, IDCARD_PARTIAL,
		 {{&I::valid_from, IDCARD_FIELD_BAD_DATE, ""}}},
		{"sex code not in the table", Resident().put(30, 2, u"3"), 256, IDCARD_PARTIAL,
		 {{&I::sex, IDCARD_FIELD_UNKNOWN_CODE, "3", "3"}}},
		{"sex code not a digit", Resident().put(30, 2, u"M"), 256, IDCARD_PARTIAL,
		 {{&I::sex, IDCARD_FIELD_BAD_FORMAT, ""}}},
		{"nation code not in the table", Resident().put(32, 4, u"60"), 256, IDCARD_PARTIAL,
		 {{&I::nation, IDCARD_FIELD_UNKNOWN_CODE, "60", "60"}}},
		{"nation code of one digit", Resident().put(32, 4, u"1"), 256, IDCARD_PARTIAL,
		 {{&I::nation, IDCARD_FIELD_BAD_FORMAT, ""}}},
		{"wrong check digit", Resident().put(122, 36, u"110105194912310021"), 256, IDCARD_PARTIAL,
		 {{&I::id_number, IDCARD_FIELD_BAD_CHECK_DIGIT, "110105194912310021"}}},
		{"lower-case x", Resident().put(122, 36, u"11010519491231002x"), 256, IDCARD_OK,
		 {{&I::id_number, IDCARD_FIELD_OK, "11010519491231002x"}}},
		{"X where a digit belongs", Resident().put(122, 36, u"44052418800101001X"), 256, IDCARD_PARTIAL,
		 {{&I::id_number, IDCARD_FIELD_BAD_CHECK_DIGIT, "44052418800101001X"}}},
		{"17 characters", Resident().put(122, 36, u"44052418800101001"), 256, IDCARD_PARTIAL,
		 {{&I::id_number, IDCARD_FIELD_BAD_FORMAT, ""}}},
		{"letter inside the number", Resident().put(122, 36, u"4405241880O1010014"), 256, IDCARD_PARTIAL,
		 {{&I::id_number, IDCARD_FIELD_BAD_FORMAT, ""}}},
		{"country code not in the table", Foreigner().put(152, 6, u"XXA"), 256, IDCARD_PARTIAL,
		 {{&I::nationality, IDCARD_FIELD_UNKNOWN_CODE, "XXA", "XXA"}}},
		{"country code in lower case", Foreigner().put(152, 6, u"kaz"), 256, IDCARD_PARTIAL,
		 {{&I::nationality, IDCARD_FIELD_BAD_FORMAT, ""}}},
		{"2017 card with a numeric country code", Foreigner().put(152, 6, u"398"), 256, IDCARD_PARTIAL,
		 {{&I::nationality, IDCARD_FIELD_BAD_FORMAT, ""}}},
		{"2017 card number without letters", Foreigner().put(122, 30, u"110110090123105"), 256, IDCARD_PARTIAL,
		 {{&I::id_number, IDCARD_FIELD_BAD_FORMAT, ""}}},
		{"2017 card number of another country", Foreigner().put(122, 30, u"USA110090123105"), 256, IDCARD_PARTIAL,
		 {{&I::id_number, IDCARD_FIELD_OK, "USA110090123105"},
		  {&I::nationality, IDCARD_FIELD_MISMATCH, "哈萨克斯坦", "KAZ"}}},
		{"2017 card without a Chinese name", Foreigner().put(158, 30, u""), 256, IDCARD_OK,
		 {{&I::name, IDCARD_FIELD_ABSENT, ""}}},
		{"2023 card holding a resident's number", Foreigner2023().put(122, 36, u"11010519491231002X"), 256,
		 IDCARD_PARTIAL, {{&I::id_number, IDCARD_FIELD_BAD_FORMAT, ""}, {&I::nationality, IDCARD_FIELD_OK, "沙特阿拉伯", "SAU"}}},
		{"2023 card number with a wrong check digit", Foreigner2023().put(122, 36, u"932682198501010016"), 256,
		 IDCARD_PARTIAL, {{&I::id_number, IDCARD_FIELD_BAD_CHECK_DIGIT, "932682198501010016"}}},
		{"2023 card number of no known country", Foreigner2023().put(122, 36, u"932999198501010010"), 256,
		 IDCARD_PARTIAL, {{&I::id_number, IDCARD_FIELD_UNKNOWN_CODE, "932999198501010010"},
		                  {&I::nationality, IDCARD_FIELD_OK, "沙特阿拉伯", "SAU"}}},
		{"2023 card number of another country", Foreigner2023().put(122, 36, u"932840198501010014"), 256,
		 IDCARD_PARTIAL, {{&I::id_number, IDCARD_FIELD_OK, "932840198501010014"},
		                  {&I::nationality, IDCARD_FIELD_MISMATCH, "沙特阿拉伯", "SAU"}}},
		{"2023 card with a numeric nationality", Foreigner2023().put(242, 6, u"682"), 256, IDCARD_OK,
		 {{&I::nationality, IDCARD_FIELD_OK, "沙特阿拉伯", "SAU"}}},
		{"2023 card with a numeric nationality of another country", Foreigner2023().put(242, 6, u"826"), 256,
		 IDCARD_PARTIAL, {{&I::nationality, IDCARD_FIELD_MISMATCH, "英国", "GBR"}}},
		{"2023 card with an unknown numeric nationality", Foreigner2023().put(242, 6, u"999"), 256, IDCARD_PARTIAL,
		 {{&I::nationality, IDCARD_FIELD_UNKNOWN_CODE, "999", "999"}}},
		{"2023 card with letters and digits as nationality", Foreigner2023().put(242, 6, u"68A"), 256,
		 IDCARD_PARTIAL, {{&I::nationality, IDCARD_FIELD_BAD_FORMAT, ""}}},
		{"2023 card without an authority, as the specimen", Foreigner2023().put(158, 30, u""), 256, IDCARD_OK,
		 {{&I::authority, IDCARD_FIELD_ABSENT, ""}}},
		{"2023 card without the link item", Foreigner2023().put(250, 6, u""), 256, IDCARD_OK,
		 {{&I::previous_card_link, IDCARD_FIELD_ABSENT, ""}}},
		{"2023 card cut inside the link item", Foreigner2023(), 252, IDCARD_PARTIAL,
		 {{&I::previous_card_link, IDCARD_FIELD_TRUNCATED, ""}, {&I::nationality, IDCARD_FIELD_OK, "沙特阿拉伯", "SAU"}}},
		{"2023 card whose name field ends in a space", Foreigner2023().put(52, 70, u"MONTGOMERY-WORTHINGTON, MARIE ANNE ").put(220, 22, u"ELIZABETH"),
		 256, IDCARD_OK, {{&I::name_en, IDCARD_FIELD_OK, "MONTGOMERY-WORTHINGTON, MARIE ANNE ELIZABETH"}}},
		{"permit holding a resident's number", HmtPermit().put(122, 36, u"440524188001010014"), 256, IDCARD_PARTIAL,
		 {{&I::id_number, IDCARD_FIELD_BAD_FORMAT, ""}}},
		{"permit of a Hong Kong resident", HmtPermit().put(122, 36, u"810000199408230021"), 256, IDCARD_OK,
		 {{&I::id_number, IDCARD_FIELD_OK, "810000199408230021"}}},
		{"permit number with a wrong check digit", HmtPermit().put(122, 36, u"830000199706020041"), 256,
		 IDCARD_PARTIAL, {{&I::id_number, IDCARD_FIELD_BAD_CHECK_DIGIT, "830000199706020041"}}},
		{"permit issue count not digits", HmtPermit().put(238, 4, u"O1"), 256, IDCARD_PARTIAL,
		 {{&I::issue_count, IDCARD_FIELD_BAD_FORMAT, ""}}},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.name);
		idcard_info info;
		EXPECT_EQ(Decode(row.block.bytes(), info, row.length), row.result);
		CheckFields(info, row.fields);
	}
}

TEST(IdcardDecode, ShortBlockHasNoMarkerAndIsReadAsResident)
{
	idcard_info info;
	Decode(Resident().bytes(), info, 100);
	EXPECT_EQ(info.layout, IDCARD_LAYOUT_RESIDENT);
	EXPECT_EQ(info.marker, 0);
}

TEST(IdcardDecode, RawTextReplacesBadUnitsAndKeepsPadding)
{
	idcard_info info;
	Block b = Resident().put(0, 30, u"A\xD800").unit(60, 0);
	Decode(b.bytes(), info, 255);
	const std::string raw = info.raw_text;
	EXPECT_EQ(raw.rfind("A\xEF\xBF\xBD ", 0), 0u);
	EXPECT_EQ(raw.substr(raw.size() - 3), "\xEF\xBF\xBD");  // the odd last byte
	EXPECT_EQ(raw.size(), std::string(info.raw_text).size());
	EXPECT_LT(raw.size(), sizeof info.raw_text);
}

TEST(IdcardDecode, LongerInputDecodesTheFirst256Bytes)
{
	Bytes longer = Resident().bytes();
	longer.resize(400, 'A');
	idcard_info info;
	info.size = sizeof info;
	EXPECT_EQ(idcard_decode(longer.data(), longer.size(), &info), IDCARD_OK);
	EXPECT_EQ(std::string(info.raw_text).find('A'), std::string::npos);
}

TEST(IdcardDecode, RefusesNullArgumentsAndTooSmallSizes)
{
	idcard_info info;
	info.size = sizeof info;
	info.layout = 42;
	const Bytes block = Resident().bytes();
	EXPECT_EQ(idcard_decode(nullptr, 256, &info), IDCARD_BAD_ARGUMENT);
	EXPECT_EQ(info.layout, 42);
	EXPECT_EQ(idcard_decode(block.data(), block.size(), nullptr), IDCARD_BAD_ARGUMENT);
	EXPECT_EQ(idcard_to_json(nullptr, nullptr, 0), IDCARD_BAD_ARGUMENT);

	for (const std::size_t size : {std::size_t{0}, sizeof info - 1}) {
		SCOPED_TRACE(size);
		info.size = size;
		EXPECT_EQ(idcard_decode(block.data(), block.size(), &info), IDCARD_BAD_SIZE);
		EXPECT_EQ(info.layout, 42);
		EXPECT_EQ(info.size, size);
		EXPECT_EQ(idcard_to_json(&info, nullptr, 0), IDCARD_BAD_SIZE);
	}
	// A caller built for a later, larger layout is served what this one knows; its size stays.
	info.size = sizeof info + 64;
	EXPECT_EQ(idcard_decode(block.data(), block.size(), &info), IDCARD_OK);
	EXPECT_EQ(info.size, sizeof info + 64);
	EXPECT_GT(idcard_to_json(&info, nullptr, 0), 0);
}

TEST(IdcardDecode, ArbitraryBytesNeverBreakDecodingOrJson)
{
	// Deterministic noise: every marker, lone surrogates, zeros, every length up to 300.
	std::uint32_t state = 12345;
	auto next = [&state] {
		state = state * 1103515245u + 12345u;
		return static_cast<std::uint8_t>(state >> 16);
	};
	const char16_t markers[] = {u' ', 0, u'I', u'Y', u'J', u'Z'};
	for (int round = 0; round < 600; ++round) {
		Bytes block(static_cast<std::size_t>(round % 301));
		for (auto& byte : block)
			byte = round % 3 == 0 ? static_cast<std::uint8_t>(next() & 0xDF) : next();
		if (block.size() >= 250) {
			const char16_t marker = markers[round % std::size(markers)];
			block[248] = static_cast<std::uint8_t>(marker & 0xFF);
			block[249] = static_cast<std::uint8_t>(marker >> 8);
		}
		SCOPED_TRACE(round);
		idcard_info info;
		info.size = sizeof info;
		const int result = idcard_decode(block.empty() ? Resident().bytes().data() : block.data(), block.size(), &info);
		ASSERT_TRUE(result == IDCARD_OK || result == IDCARD_PARTIAL || result == IDCARD_UNKNOWN_LAYOUT);
		const long needed = idcard_to_json(&info, nullptr, 0);
		ASSERT_LT(needed, IDCARD_JSON_SIZE);
		std::string json(static_cast<std::size_t>(needed) + 1, '\0');
		ASSERT_GT(idcard_to_json(&info, json.data(), json.size()), 0);
		const nlohmann::json parsed = nlohmann::json::parse(json.c_str());
		EXPECT_EQ(parsed["fields"].size(), 16u);
	}
}

TEST(IdcardCheckDigit, Mod11_2)
{
	struct Row {
		const char* number;
		char digit;
	};
	const Row rows[] = {
		{"11010519491231002X", 'X'},
		{"440524188001010014", '4'},
		{"11010519491231002", 'X'},  // 17 characters are enough
		{"810000199408230021", '1'},
		{"1101051949123100", 0},     // too short
		{"1101051949123100A2", 0},   // not all digits
		{"", 0},
		{nullptr, 0},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.number ? row.number : "NULL");
		EXPECT_EQ(idcard_check_digit(row.number), row.digit);
	}
}

TEST(IdcardJson, ParsesBackToTheDecodedFields)
{
	idcard_info info;
	// Quotes, backslashes and a control character must come back as they were.
	Decode(Resident().put(52, 70, u"\"A\\B\"\tC").bytes(), info);
	const long needed = idcard_to_json(&info, nullptr, 0);
	ASSERT_GT(needed, 0);

	std::string buffer(static_cast<std::size_t>(needed), '#');
	EXPECT_EQ(idcard_to_json(&info, buffer.data(), buffer.size()), needed);
	EXPECT_EQ(buffer, std::string(static_cast<std::size_t>(needed), '#'));  // no room for the terminator

	buffer.assign(static_cast<std::size_t>(needed) + 1, '#');
	ASSERT_EQ(idcard_to_json(&info, buffer.data(), buffer.size()), needed);
	ASSERT_EQ(buffer.back(), '\0');
	buffer.pop_back();

	const nlohmann::json json = nlohmann::json::parse(buffer);
	EXPECT_EQ(json["layout"], "resident");
	EXPECT_EQ(json["marker"], " ");
	EXPECT_EQ(json["valid_until_long_term"], false);
	EXPECT_EQ(json["raw_text"], std::string(info.raw_text));
	const auto& fields = json["fields"];
	for (const char* key : {"name", "name_en", "sex", "nation", "nationality", "birth_date", "address", "id_number",
	                        "authority", "valid_from", "valid_until", "pass_number", "issue_count", "card_version",
	                        "authority_code", "previous_card_link"}) {
		SCOPED_TRACE(key);
		ASSERT_TRUE(fields.contains(key));
		EXPECT_TRUE(fields[key]["status"].is_string());
		EXPECT_TRUE(fields[key]["value"].is_string());
		EXPECT_TRUE(fields[key]["code"].is_string());
	}
	EXPECT_EQ(fields.size(), 16u);
	EXPECT_EQ(fields["name"]["value"], "张三");
	EXPECT_EQ(fields["address"]["value"], "\"A\\B\"\tC");
	EXPECT_EQ(fields["sex"]["code"], "1");
	EXPECT_EQ(fields["birth_date"]["value"], "1949-12-31");
	EXPECT_EQ(fields["name_en"]["status"], "absent");
}

TEST(IdcardJson, HandFilledInfoStaysValidJson)
{
	// A caller's own idcard_info: text that is not UTF-8 and a value without its terminator.
	idcard_info info{};
	info.size = sizeof info;
	info.marker = '\x80';
	std::strcpy(info.name.value, "A\xFF\xC3(B\xED\xA0\x80\xF0\x9F\x98\x80");
	std::memset(info.address.value, 'x', sizeof info.address.value);
	info.sex.status = 77;
	std::string buffer(IDCARD_JSON_SIZE, '\0');
	ASSERT_GT(idcard_to_json(&info, buffer.data(), buffer.size()), 0);
	const nlohmann::json json = nlohmann::json::parse(buffer.c_str());
	EXPECT_EQ(json["marker"], "\uFFFD");
	EXPECT_EQ(json["fields"]["name"]["value"], "A\uFFFD\uFFFD(B\uFFFD\uFFFD\uFFFD\U0001F600");
	EXPECT_EQ(json["fields"]["address"]["value"], std::string(IDCARD_VALUE_MAX, 'x'));
	EXPECT_EQ(json["fields"]["sex"]["status"], "?");
}

TEST(IdcardJson, UnknownLayoutAndMissingMarker)
{
	idcard_info info;
	Decode(Resident().unit(248, u'Q').bytes(), info);
	std::string buffer(static_cast<std::size_t>(idcard_to_json(&info, nullptr, 0)) + 1, '\0');
	idcard_to_json(&info, buffer.data(), buffer.size());
	nlohmann::json json = nlohmann::json::parse(buffer.c_str());
	EXPECT_EQ(json["layout"], "unknown");
	EXPECT_EQ(json["marker"], "Q");
	EXPECT_EQ(json["fields"]["name"]["status"], "absent");

	Decode(Resident().bytes(), info, 40);
	buffer.assign(static_cast<std::size_t>(idcard_to_json(&info, nullptr, 0)) + 1, '\0');
	idcard_to_json(&info, buffer.data(), buffer.size());
	json = nlohmann::json::parse(buffer.c_str());
	EXPECT_EQ(json["marker"], "");
	EXPECT_EQ(json["fields"]["address"]["status"], "truncated");
}

TEST(IdcardNames, StatusLayoutAndNationNames)
{
	EXPECT_STREQ(idcard_field_status_name(IDCARD_FIELD_OK), "ok");
	EXPECT_STREQ(idcard_field_status_name(IDCARD_FIELD_BAD_CHECK_DIGIT), "bad_check_digit");
	EXPECT_STREQ(idcard_field_status_name(IDCARD_FIELD_BAD_FORMAT), "bad_format");
	EXPECT_STREQ(idcard_field_status_name(IDCARD_FIELD_MISMATCH), "mismatch");
	EXPECT_STREQ(idcard_field_status_name(9), "?");
	EXPECT_STREQ(idcard_field_status_name(-1), "?");
	EXPECT_STREQ(idcard_layout_name(IDCARD_LAYOUT_HMT_PERMIT), "hmt_permit");
	EXPECT_STREQ(idcard_layout_name(IDCARD_LAYOUT_FOREIGNER_2023), "foreigner_2023");
	EXPECT_STREQ(idcard_layout_name(5), "?");

	struct Row {
		int code;
		const char* name;
	};
	const Row rows[] = {{1, "汉"}, {2, "蒙古"}, {5, "维吾尔"}, {10, "朝鲜"}, {56, "基诺"},
	                    {97, "其他"}, {98, "外国血统中国籍人士"}, {0, nullptr}, {57, nullptr},
	                    {99, nullptr}, {-1, nullptr}, {100, nullptr}, {101, nullptr}};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.code);
		if (row.name)
			EXPECT_STREQ(idcard_nation_name(row.code), row.name);
		else
			EXPECT_EQ(idcard_nation_name(row.code), nullptr);
	}
}

TEST(IdcardTables, SortedAndUniqueForBinarySearch)
{
	for (auto table : {idcard::SexCodes(), idcard::NationCodes(), idcard::CountryCodes()}) {
		EXPECT_TRUE(std::adjacent_find(table.begin(), table.end(), [](const auto& a, const auto& b) {
			return !(a.code < b.code);
		}) == table.end());
	}
	EXPECT_EQ(idcard::NationCodes().size(), 58u);
	EXPECT_EQ(idcard::LookUp(idcard::CountryCodes(), "CHN"), "中国");
	EXPECT_EQ(idcard::LookUp(idcard::CountryCodes(), "ZWE"), "津巴布韦");
	EXPECT_EQ(idcard::LookUp(idcard::CountryCodes(), "ABW"), "阿鲁巴");
	EXPECT_EQ(idcard::LookUp(idcard::CountryCodes(), "ZZZ"), "");

	// The numeric table names exactly the countries of the alpha-3 table, each once.
	const auto numeric = idcard::NumericCountryCodes();
	EXPECT_TRUE(std::adjacent_find(numeric.begin(), numeric.end(), [](const auto& a, const auto& b) {
		return !(a.code < b.code);
	}) == numeric.end());
	std::vector<std::string_view> alpha3;
	for (const auto& row : numeric)
		alpha3.push_back(row.name);
	std::sort(alpha3.begin(), alpha3.end());
	std::vector<std::string_view> expected;
	for (const auto& row : idcard::CountryCodes())
		expected.push_back(row.code);
	EXPECT_EQ(alpha3, expected);
	EXPECT_EQ(idcard::LookUp(numeric, "682"), "SAU");
	EXPECT_EQ(idcard::LookUp(numeric, "156"), "CHN");
}

}  // namespace
