// The simulator's card is what integrators see first: it decodes cleanly as a resident card,
// its number carrying a valid MOD 11-2 check digit.
#include "idcard.h"
#include "module_state.h"

#include <gtest/gtest.h>

namespace {

TEST(SampleCard, DecodesAsAResidentCard)
{
	const samsim::CardState card;
	idcard_info info;
	info.size = sizeof info;
	ASSERT_EQ(idcard_decode(card.text.data(), card.text.size(), &info), IDCARD_OK);
	EXPECT_EQ(info.layout, IDCARD_LAYOUT_RESIDENT);
	EXPECT_STREQ(info.name.value, "ORVIK TESTER");
	EXPECT_STREQ(info.nation.value, "汉");
	EXPECT_STREQ(info.birth_date.value, "1990-01-01");
	EXPECT_STREQ(info.valid_until.value, "2030-01-01");
	EXPECT_EQ(info.id_number.status, IDCARD_FIELD_OK);
	EXPECT_STREQ(info.id_number.value, "110101199001010015");
}

}  // namespace
