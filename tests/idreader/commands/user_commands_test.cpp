/*
 * Checks the user commands from both ends: the request bytes they send and the bytes they write to
 * the caller's buffer. Each table row makes one library call against a fresh scripted reader,
 * which compares the request and supplies the answer. Rows that must be refused get an empty
 * script, so an exchange would fail them. Output rows compare the whole buffer, including the part
 * that must stay as it was.
 */
#include "idreader.h"
#include "scripted_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace idreader::test {
namespace {

// Differs from kPoison, so a failed comparison tells a byte that was never written from one copied
// from beyond the answer data.
constexpr std::uint8_t kUntouched = 0x55;

// A 16-byte text field.
Bytes Field(const std::string& text)
{
	// Short texts are padded with zeros and long ones cut, so a text of 16 or more characters
	// fills the field and leaves no terminator.
	Bytes field(text.begin(), text.end());
	field.resize(16, 0);
	return field;
}

Bytes UserBlock(std::uint8_t parameter, const Bytes& first, const Bytes& second)
{
	return Packet(0x1F, parameter, Concat({first, second}));
}

// The 32-digit password of the unlock rows, packed two digits to a byte.
const Bytes kKey = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};

// The result serves twice when there is a request: it is the status put into the scripted answer
// and the value the command must return. For a refused call it is just the return value.
struct RequestRow {
	const char* name;
	std::function<int()> call;
	Bytes request;  // empty: refused before any exchange
	int result;
};

TEST(UserCommands, BuildTheirRequests)
{
	// The login rows mark out the key rule. A name that begins with the unlock name in lower case
	// has its password turned from 32 hexadecimal digits into 16 bytes, and 31 digits, 33 digits
	// or a non-digit are refused. With another name the same password goes out as text cut to 16
	// characters. Adding the unlock user follows no such rule, so a plain password is accepted
	// there.
	const RequestRow rows[] = {
		{"login with short texts", [] { return SDT_SAMLogin(1, "alice", "pass", 0); },
		 UserBlock(0x00, Field("alice"), Field("pass")), 0x90},
		{"20-character name is cut to 16", [] { return SDT_SAMLogin(1, "abcdefghijklmnopqrst", "", 0); },
		 UserBlock(0x00, Field("abcdefghijklmnop"), Field("")), 0x90},
		{"16-character name has no terminator", [] { return SDT_SAMLogin(1, "abcdefghijklmnop", "x", 0); },
		 UserBlock(0x00, Field("abcdefghijklmnop"), Field("x")), 0x90},
		{"unlock user sends the key bytes",
		 [] { return SDT_SAMLogin(1, "ferrow", "0123456789abcdefFEDCBA9876543210", 0); },
		 UserBlock(0x00, Field("ferrow"), kKey), 0x90},
		{"key digits in either case",
		 [] { return SDT_SAMLogin(1, "ferrow", "0123456789ABCDEFfedcba9876543210", 0); },
		 UserBlock(0x00, Field("ferrow"), kKey), 0x90},
		{"a name beginning with the unlock name is the unlock user",
		 [] { return SDT_SAMLogin(1, "ferrow2", "0123456789abcdefFEDCBA9876543210", 0); },
		 UserBlock(0x00, Field("ferrow2"), kKey), 0x90},
		{"capitalised unlock name sends the password as text",
		 [] { return SDT_SAMLogin(1, "Ferrow", "0123456789abcdefFEDCBA9876543210", 0); },
		 UserBlock(0x00, Field("Ferrow"), Field("0123456789abcdef")), 0x90},
		{"shorter name is not the unlock user", [] { return SDT_SAMLogin(1, "ferro", "secret", 0); },
		 UserBlock(0x00, Field("ferro"), Field("secret")), 0x90},
		{"unlock key of 31 digits", [] { return SDT_SAMLogin(1, "ferrow", "0123456789abcdefFEDCBA987654321", 0); },
		 {}, 0x21},
		{"unlock key of 33 digits",
		 [] { return SDT_SAMLogin(1, "ferrow", "0123456789abcdefFEDCBA98765432100", 0); }, {}, 0x21},
		{"unlock key with a non-digit",
		 [] { return SDT_SAMLogin(1, "ferrow", "0123456789abcdefFEDCBA987654321g", 0); }, {}, 0x21},
		{"login without password", [] { return SDT_SAMLogin(1, "alice", nullptr, 1); }, {}, 0x21},
		{"login without name", [] { return SDT_SAMLogin(1, nullptr, "pass", 1); }, {}, 0x21},
		{"login refused by the module", [] { return SDT_SAMLogin(1, "alice", "wrong", 0); },
		 UserBlock(0x00, Field("alice"), Field("wrong")), 0x61},
		{"logout", [] { return SDT_SAMLogout(1, 0); }, Packet(0x1F, 0x01), 0x90},
		{"own password: second text first", [] { return SDT_ChangeOwnPwd(1, "one", "two", 0); },
		 UserBlock(0x03, Field("two"), Field("one")), 0x90},
		{"other password in argument order", [] { return SDT_ChangeOtherPwd(1, "one", "two", 0); },
		 UserBlock(0x06, Field("one"), Field("two")), 0x90},
		{"add user in argument order", [] { return SDT_AddSAMUser(1, "one", "two", 0); },
		 UserBlock(0x04, Field("one"), Field("two")), 0x90},
		{"add the unlock user: no key rule", [] { return SDT_AddSAMUser(1, "ferrow", "plain", 0); },
		 UserBlock(0x04, Field("ferrow"), Field("plain")), 0x90},
		{"delete user", [] { return SDT_DeleteSAMUser(1, "bob", 0); }, Packet(0x1F, 0x05, Field("bob")), 0x90},
		{"own password without text", [] { return SDT_ChangeOwnPwd(1, "one", nullptr, 0); }, {}, 0x21},
		{"other password without text", [] { return SDT_ChangeOtherPwd(1, nullptr, "two", 0); }, {}, 0x21},
		{"add user without text", [] { return SDT_AddSAMUser(1, "one", nullptr, 0); }, {}, 0x21},
		{"delete without name", [] { return SDT_DeleteSAMUser(1, nullptr, 0); }, {}, 0x21},
		{"begin user management", [] { return SDT_PowerManagerBegin(1, 0); }, Packet(0x1F, 0x08), 0x90},
		{"confirm user management", [] { return SDT_UserManagerOK(1, 0); }, Packet(0x1F, 0xFF), 0x90},
	};
	for (const RequestRow& row : rows) {
		SCOPED_TRACE(row.name);
		std::vector<Step> steps;
		if (!row.request.empty())
			steps.push_back({row.request, static_cast<std::uint8_t>(row.result), {}});
		ScriptedReader reader(steps);
		EXPECT_EQ(row.call(), row.result);
		// Catches a command that returns the right value without sending its request.
		EXPECT_TRUE(reader.finished());
		if (row.request.empty())
			EXPECT_TRUE(reader.requests().empty());
		else
			EXPECT_EQ(reader.requests().at(0).size(), row.request.size());
	}
}

// Uses the machine's own byte order, since callers read the count back as an integer: 2 becomes 02
// 00 00 00 on a little-endian machine.
Bytes Count(std::uint32_t count)
{
	Bytes bytes(4);
	std::memcpy(bytes.data(), &count, 4);
	return bytes;
}

// The written bytes are those expected at the start of the buffer; an empty list means the call
// must leave the buffer alone.
struct OutputRow {
	const char* name;
	std::function<int(std::uint8_t* out)> call;
	Step step;
	int result;
	Bytes written;
};

TEST(UserCommands, ListAndUnlockInformationOutputs)
{
	const auto list = [](std::uint8_t* out) { return SDT_ListUser(1, out, 0); };
	const auto info = [](std::uint8_t* out) { return SDT_GetUnlockMsg(1, out, 0); };
	const auto infoText = [](std::uint8_t* out) { return SDT_GetUnlockMsgToStr(1, reinterpret_cast<char*>(out), 0); };
	// The bytes climb from 0x0A in steps of 14 to 0xF8 (10 + 17 * 14 = 248). They all differ, so a
	// shifted copy shows, and the first one checks that the text form keeps a leading zero.
	Bytes unlock(18);
	for (std::size_t i = 0; i < unlock.size(); ++i)
		unlock[i] = static_cast<std::uint8_t>(0x0A + i * 0x0E);
	const std::string unlockText = "0a18263442505e6c7a8896a4b2c0cedceaf8";
	// The list count is one byte in the answer and four in the output. Where the answer promises
	// three names but carries two whole fields and two loose bytes, the output must say 2 and drop
	// the loose bytes. A failed list writes nothing, while unlock information is copied even with
	// status 0x63.
	const OutputRow rows[] = {
		{"two users", list, {Packet(0x1F, 0x07), 0x90, Concat({{2}, Field("alice"), Field("abcdefghijklmnop")})},
		 0x90, Concat({Count(2), Field("alice"), Field("abcdefghijklmnop")})},
		{"no users", list, {Packet(0x1F, 0x07), 0x90, {0}}, 0x90, Count(0)},
		{"count promises more names than carried", list,
		 {Packet(0x1F, 0x07), 0x90, Concat({{3}, Field("alice"), Field("bob"), {'c', 'a'}})}, 0x90,
		 Concat({Count(2), Field("alice"), Field("bob")})},
		{"list failed", list, {Packet(0x1F, 0x07), 0x69, Concat({{1}, Field("alice")})}, 0x69, {}},
		{"list, status only", list, {Packet(0x1F, 0x07), 0x90, {}}, 0x90, {}},
		{"unlock information", info, {Packet(0x1F, 0x02), 0x90, unlock}, 0x90, unlock},
		{"unlock information copied whatever the status", info, {Packet(0x1F, 0x02), 0x63, unlock}, 0x63, unlock},
		{"short unlock information is zero-filled", info, {Packet(0x1F, 0x02), 0x90, {1, 2}}, 0x90,
		 Concat({{1, 2}, Repeat(0, 16)})},
		{"unlock information stops at 18 bytes", info, {Packet(0x1F, 0x02), 0x90, Concat({unlock, {0xFF, 0xFF}})},
		 0x90, unlock},
		{"unlock information, no answer", info, {Packet(0x1F, 0x02), 0x90, {}, 3}, 3, {}},
		{"unlock text", infoText, {Packet(0x1F, 0x02), 0x63, unlock}, 0x63,
		 Concat({Bytes(unlockText.begin(), unlockText.end()), {0}})},
		{"unlock text stops at 18 bytes", infoText, {Packet(0x1F, 0x02), 0x90, Concat({unlock, {0xFF, 0xFF}})}, 0x90,
		 Concat({Bytes(unlockText.begin(), unlockText.end()), {0}})},
		{"short unlock text is zero-filled", infoText, {Packet(0x1F, 0x02), 0x90, {0xF0}}, 0x90,
		 Concat({{'f', '0'}, Repeat('0', 34), {0}})},
		{"unlock text, status only", infoText, {Packet(0x1F, 0x02), 0x90, {}}, 0x90, {}},
	};
	for (const OutputRow& row : rows) {
		SCOPED_TRACE(row.name);
		ScriptedReader reader({row.step});
		// The longest expected output is 37 bytes, 36 digits and a terminator, so at least 43
		// bytes remain behind it to show an overrun.
		Bytes out(80, kUntouched);
		EXPECT_EQ(row.call(out.data()), row.result);
		Bytes expected = row.written;
		// Extending the expected bytes with the fill value makes one comparison check both the
		// content and where writing stopped.
		expected.resize(80, kUntouched);
		EXPECT_EQ(out, expected);
	}
}

TEST(UserCommands, RefuseNullOutputsBeforeAnyExchange)
{
	ScriptedReader reader({});
	EXPECT_EQ(SDT_ListUser(1, nullptr, 1), 0x21);
	EXPECT_EQ(SDT_GetUnlockMsg(1, nullptr, 1), 0x21);
	EXPECT_EQ(SDT_GetUnlockMsgToStr(1, nullptr, 1), 0x21);
	EXPECT_TRUE(reader.requests().empty());
}

}  // namespace
}  // namespace idreader::test
