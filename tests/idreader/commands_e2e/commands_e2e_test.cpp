// Card reads, app messages, users, clock and baud rates through the loaded library, against
// the simulated module on a pseudo-terminal named COM3.
#include "idreader.h"
#include "module_state.h"
#include "reader_on_pty.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace e2e;
namespace fs = std::filesystem;
using samsim::Bytes;

constexpr int kCom = 3;
// As the open flag, this opens the port for one exchange and leaves it closed afterwards. With
// zero the port must already be open.
constexpr int kOpen = 1;

// The library's default table: 115200 on every port, then the checksum.
std::string BaudTable(std::int32_t com3Rate)
{
	// Each rate is three bytes, high byte first, in upper-case hexadecimal: 115200 is 01C200 and
	// 38400 is 009600. The checksum is the low byte of the sum of all 48 bytes. With every port at
	// 115200 a port adds 0x01 + 0xC2 = 195, the total is 3120 (0xC30), and the text ends in 30.
	std::string hex;
	unsigned sum = 0;
	char digits[8];
	for (int port = 1; port <= 16; ++port) {
		const std::int32_t rate = port == kCom ? com3Rate : 115200;
		for (int shift = 16; shift >= 0; shift -= 8) {
			const unsigned byte = static_cast<unsigned>(rate >> shift) & 0xFF;
			sum += byte;
			std::snprintf(digits, sizeof digits, "%02X", byte);
			hex += digits;
		}
	}
	std::snprintf(digits, sizeof digits, "%02X", sum & 0xFF);
	return hex + digits;
}

// SetUp just chooses the settings path. Each test then calls Start before it uses the library,
// because the module's rate differs between tests.
class CommandsOnPty : public ReaderOnPtyFixture {
protected:
	void SetUp() override
	{
		ASSERT_NO_FATAL_FAILURE(ReaderOnPtyFixture::SetUp());
		settings_ = dir_.path() / "idreader.ini";
	}

	// The order is fixed: the terminal's path is known once StartPty has run, and the settings
	// must name it before Load, because the library reads them while loading.
	void Start(std::int32_t simBaud = 115200, const std::string& extra = "")
	{
		samsim::PtyOptions options;
		options.baud = simBaud;
		ASSERT_NO_FATAL_FAILURE(StartPty(options));
		WriteFile(settings_, "[ports]\nCOM3=" + link_->slavePath() + "\n" + extra);
		ASSERT_TRUE(Load().loaded());
	}

	// The library's function of the same name, as a caller binds it.
	template <class F>
	F* Fn(const char* name)
	{
		void* symbol = lib_->symbol(name);
		EXPECT_NE(symbol, nullptr) << name;
		return reinterpret_cast<F*>(symbol);
	}
// Takes the type from the header's declaration and the symbol name from the same word, so the two
// cannot drift apart.
#define SDT(name) Fn<decltype(name)>(#name)

	// Returns a copy, so a test can compare against it after the module has moved on.
	samsim::CardState Card()
	{
		return sim_.withModule([](samsim::Module& m) { return m.extension<samsim::CardState>(); });
	}
};

TEST_F(CommandsOnPty, ReadsTheWholeCard)
{
	Start();
	const samsim::CardState card = Card();
	unsigned char find[4] = {0xEE, 0xEE, 0xEE, 0xEE};
	unsigned char select[8] = {};
	std::vector<unsigned char> text(256), photo(1024);
	unsigned textLength = 0, photoLength = 0;
	unsigned char iinsndn[28] = {};
	char ascii[57] = {};
	char samid[45] = {};

	// Opened once here, so the calls up to SDT_ClosePort pass a zero flag and share the port.
	ASSERT_EQ(SDT(SDT_OpenPort)(kCom), 0x90);
	EXPECT_EQ(SDT(SDT_GetSAMIDToStr)(kCom, samid, 0), 0x90);
	EXPECT_STREQ(samid, "513-1027-134678021-202050057-269422093");
	EXPECT_EQ(SDT(SDT_StartFindIDCard)(kCom, find, 0), 0x9F);
	EXPECT_EQ(Bytes(find, find + 4), card.findData);
	EXPECT_EQ(SDT(SDT_SelectIDCard)(kCom, select, 0), 0x90);
	EXPECT_EQ(SDT(SDT_ReadBaseMsg)(kCom, text.data(), &textLength, photo.data(), &photoLength, 0), 0x90);
	EXPECT_EQ(textLength, 256u);
	EXPECT_EQ(photoLength, 1024u);
	EXPECT_EQ(Bytes(text.begin(), text.end()), card.text);
	EXPECT_EQ(Bytes(photo.begin(), photo.end()), card.photo);
	EXPECT_EQ(SDT(SDT_ReadIINSNDN)(kCom, iinsndn, 0), 0x90);
	EXPECT_EQ(Bytes(iinsndn, iinsndn + 28), card.iinsndn);
	// 28 bytes become 56 digits at indexes 0 to 55. The marker still standing at index 56 shows
	// that no terminator is written.
	std::memset(ascii, '#', sizeof ascii);
	EXPECT_EQ(SDT(SDT_ReadIINSNDNToASCII)(kCom, ascii, 0), 0x90);
	EXPECT_EQ(std::string(ascii, 4), "0A13");
	EXPECT_EQ(ascii[56], '#');
	EXPECT_EQ(SDT(SDT_ClosePort)(kCom), 0x90);

	const fs::path textFile = dir_.path() / "text.bin", photoFile = dir_.path() / "photo.bin";
	// The port is closed by now, hence the open flag. The card is not selected again: the
	// selection is held by the module and outlives the closed port.
	EXPECT_EQ(SDT(SDT_ReadBaseMsgToFile)(kCom, textFile.c_str(), &textLength, photoFile.c_str(), &photoLength, kOpen),
	          0x90);
	EXPECT_EQ(ReadFile(textFile), std::string(card.text.begin(), card.text.end()));
	EXPECT_EQ(ReadFile(photoFile), std::string(card.photo.begin(), card.photo.end()));
}

TEST_F(CommandsOnPty, CardStepsOutOfOrderOrWithoutCardLeaveOutputsAlone)
{
	Start();
	unsigned char find[4] = {1, 2, 3, 4};
	unsigned char select[8] = {};
	unsigned char text[256], photo[1024];
	// Starting from 9 makes it visible that a refused read sets both lengths to 0.
	unsigned textLength = 9, photoLength = 9;

	// Nothing has been found yet, so selecting gives 0x81, and reading without a selection gives
	// 0x41.
	EXPECT_EQ(SDT(SDT_SelectIDCard)(kCom, select, kOpen), 0x81);
	EXPECT_EQ(SDT(SDT_ReadBaseMsg)(kCom, text, &textLength, photo, &photoLength, kOpen), 0x41);
	EXPECT_EQ(textLength, 0u);
	EXPECT_EQ(photoLength, 0u);

	sim_.withModule([](samsim::Module& m) { m.extension<samsim::CardState>().present = false; });
	EXPECT_EQ(SDT(SDT_StartFindIDCard)(kCom, find, kOpen), 0x80);
	EXPECT_EQ(Bytes(find, find + 4), (Bytes{1, 2, 3, 4}));
	const fs::path textFile = dir_.path() / "text.bin";
	// Both outputs share one path, so a single check shows that a failed read creates neither
	// file.
	EXPECT_EQ(SDT(SDT_ReadBaseMsgToFile)(kCom, textFile.c_str(), &textLength, textFile.c_str(), &photoLength, kOpen),
	          0x41);
	EXPECT_FALSE(fs::exists(textFile));

	// Commands with OpenFlag zero on a closed port touch nothing.
	EXPECT_EQ(SDT(SDT_StartFindIDCard)(kCom, find, 0), 1);
}

// A write hands back a four-byte token, and the message takes effect once SDT_WriteAppMsgOK
// returns that token to the module. Cancelling in between makes the token useless, which the
// confirmation reports as 0x6F. The card has to be found and selected first.
TEST_F(CommandsOnPty, AppMessagesAreWrittenInTwoStepsOrCancelled)
{
	Start();
	unsigned char found[4], select[8];
	ASSERT_EQ(SDT(SDT_StartFindIDCard)(kCom, found, kOpen), 0x9F);
	ASSERT_EQ(SDT(SDT_SelectIDCard)(kCom, select, kOpen), 0x90);

	std::vector<unsigned char> data(3067);
	unsigned length = 77;
	EXPECT_EQ(SDT(SDT_ReadNewAppMsg)(kCom, data.data(), &length, kOpen), 0x91);
	EXPECT_EQ(length, 0u);

	const unsigned char message[] = {'h', 'e', 'l', 'l', 'o'};
	unsigned char token[3067];
	unsigned tokenLength = 0;
	ASSERT_EQ(SDT(SDT_WriteAppMsg)(kCom, message, sizeof message, token, &tokenLength, kOpen), 0x90);
	ASSERT_EQ(tokenLength, 4u);
	EXPECT_EQ(SDT(SDT_CancelWriteAppMsg)(kCom, kOpen), 0x90);
	EXPECT_EQ(SDT(SDT_WriteAppMsgOK)(kCom, token, tokenLength, kOpen), 0x6F);

	ASSERT_EQ(SDT(SDT_WriteAppMsg)(kCom, message, sizeof message, token, &tokenLength, kOpen), 0x90);
	EXPECT_EQ(SDT(SDT_WriteAppMsgOK)(kCom, token, tokenLength, kOpen), 0x90);
	// A new message is delivered once: the second read answers 0x91, while SDT_ReadAllAppMsg still
	// returns the message.
	EXPECT_EQ(SDT(SDT_ReadNewAppMsg)(kCom, data.data(), &length, kOpen), 0x90);
	EXPECT_EQ(Bytes(data.begin(), data.begin() + length), Bytes(message, message + 5));
	EXPECT_EQ(SDT(SDT_ReadNewAppMsg)(kCom, data.data(), &length, kOpen), 0x91);
	EXPECT_EQ(SDT(SDT_ReadAllAppMsg)(kCom, data.data(), &length, kOpen), 0x90);
	EXPECT_EQ(length, 5u);

	unsigned char room[8] = {};
	EXPECT_EQ(SDT(SDT_UsableAppMsg)(kCom, room, kOpen), 0x90);
	EXPECT_EQ(Bytes(room, room + 4), (Bytes{0x00, 0x00, 0x07, 0xFB}));  // 2048 - 5
}

// The steps build on one another through the module's state. Listing needs a login, a second login
// while one is active gives 0x67, and adding a user gives 0x23 until SDT_PowerManagerBegin has
// been called. Moving a call changes the status expected from those after it.
TEST_F(CommandsOnPty, ClockAndUsers)
{
	Start();
	// Twelve digits and the terminator.
	char clock[13];
	EXPECT_EQ(SDT(SDT_SetCurrTime)(kCom, "270101083000", kOpen), 0x90);
	EXPECT_EQ(SDT(SDT_GetCurrTime)(kCom, clock, kOpen), 0x90);
	EXPECT_STREQ(clock, "270101083000");

	const auto login = SDT(SDT_SAMLogin);
	// Room for the four-byte count and 255 names of 16 bytes, the most that the answer's one-byte
	// count can announce.
	unsigned char list[4 + 16 * 255];
	EXPECT_EQ(SDT(SDT_ListUser)(kCom, list, kOpen), 0x69);
	EXPECT_EQ(login(kCom, "admin", "wrong", kOpen), 0x61);
	EXPECT_EQ(login(kCom, "admin", "admin-pass", kOpen), 0x90);
	EXPECT_EQ(login(kCom, "admin", "admin-pass", kOpen), 0x67);
	EXPECT_EQ(SDT(SDT_AddSAMUser)(kCom, "clerk", "clerk-pass", kOpen), 0x23);
	EXPECT_EQ(SDT(SDT_PowerManagerBegin)(kCom, kOpen), 0x90);
	EXPECT_EQ(SDT(SDT_AddSAMUser)(kCom, "clerk", "clerk-pass", kOpen), 0x90);
	EXPECT_EQ(SDT(SDT_ChangeOtherPwd)(kCom, "operator", "op-new", kOpen), 0x90);
	EXPECT_EQ(SDT(SDT_DeleteSAMUser)(kCom, "nobody", kOpen), 0x65);
	EXPECT_EQ(SDT(SDT_UserManagerOK)(kCom, kOpen), 0x90);
	EXPECT_EQ(SDT(SDT_ListUser)(kCom, list, kOpen), 0x90);
	std::uint32_t count = 0;
	std::memcpy(&count, list, 4);
	ASSERT_EQ(count, 3u);
	// Skips the count and the first name. The 16-byte field pads this short name with zeros, which
	// end the string.
	EXPECT_STREQ(reinterpret_cast<char*>(list + 4 + 16), "clerk");
	// Callers pass the current password first and the new one second, though the request carries
	// them the other way round.
	EXPECT_EQ(SDT(SDT_ChangeOwnPwd)(kCom, "wrong", "admin-new", kOpen), 0x62);
	EXPECT_EQ(SDT(SDT_ChangeOwnPwd)(kCom, "admin-pass", "admin-new", kOpen), 0x90);
	EXPECT_EQ(SDT(SDT_SAMLogout)(kCom, kOpen), 0x90);
	EXPECT_EQ(login(kCom, "admin", "admin-new", kOpen), 0x90);
	EXPECT_EQ(SDT(SDT_SAMLogout)(kCom, kOpen), 0x90);

	// The unlock user's password is a key in hexadecimal digits.
	EXPECT_EQ(login(kCom, "ferrow", "00112233445566778899aabbccddeeff", kOpen), 0x90);
	EXPECT_EQ(SDT(SDT_SAMLogout)(kCom, kOpen), 0x90);
	// One digit short, so the library itself refuses it with 0x21.
	EXPECT_EQ(login(kCom, "ferrow", "00112233445566778899AABBCCDDEEF", kOpen), 0x21);
	// 18 bytes as 36 digits, plus the terminator.
	char unlock[37];
	EXPECT_EQ(SDT(SDT_GetUnlockMsgToStr)(kCom, unlock, kOpen), 0x90);
	EXPECT_STREQ(unlock, "a0a3a6a9acafb2b5b8bbbec1c4c7cacdd0d3");
}

// Every answer carries a wrong check byte here. The status query returning 3 proves that the fault
// is active, so the 0x90 before it comes from the reset command's own leniency.
TEST_F(CommandsOnPty, ResetTakesADamagedAnswerAsDone)
{
	Start();
	samsim::Faults faults;
	faults.wrongCheck = true;
	sim_.setFaults(faults);
	EXPECT_EQ(SDT(SDT_ResetSAM)(kCom, kOpen), 0x90);
	EXPECT_EQ(SDT(SDT_GetSAMStatus)(kCom, kOpen), 3);
}

// Runs from a mismatch to a match: the module speaks at 9600 while the stored table says 115200,
// so a status query gets no answer (2) until SDT_SetCOMBaud has moved both to 38400.
TEST_F(CommandsOnPty, FindsAReaderAt9600AndSwitchesItsRate)
{
	Start(9600);
	unsigned rate = 0;
	// Probes at 115200, 57600, 38400 and 19200 each wait the 2 s answer time in vain.
	EXPECT_EQ(SDT(SDT_GetCOMBaud)(kCom, &rate), 0x90);
	EXPECT_EQ(rate, 9600u);
	// Finding the rate neither changes the port's rate nor the stored table.
	EXPECT_EQ(SDT(SDT_GetSAMStatus)(kCom, kOpen), 2);
	EXPECT_NE(ReadFile(settings_).find("Baud=" + BaudTable(115200)), std::string::npos) << ReadFile(settings_);

	// Takes the module's present rate first and the new one second. Success changes the module,
	// the port and the stored table together.
	EXPECT_EQ(SDT(SDT_SetCOMBaud)(kCom, 9600, 38400), 0x90);
	EXPECT_NE(ReadFile(settings_).find("Baud=" + BaudTable(38400)), std::string::npos) << ReadFile(settings_);
	EXPECT_EQ(SDT(SDT_GetSAMStatus)(kCom, kOpen), 0x90);

	// A fresh start-up takes the stored rate.
	lib_.reset();
	lib_.emplace(settings_);
	EXPECT_EQ(SDT(SDT_GetSAMStatus)(kCom, kOpen), 0x90);
	// The present rate is right this time, so the refusal is due to 4800.
	EXPECT_EQ(SDT(SDT_SetCOMBaud)(kCom, 38400, 4800), 0x21);
}

}  // namespace
