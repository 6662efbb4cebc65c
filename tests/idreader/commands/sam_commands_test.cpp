/*
 * Checks the module and card commands against a scripted reader: the packet each one sends, the
 * status it returns and the exact bytes it leaves in the caller's buffers. A table covers the
 * commands with outputs of fixed size, and shorter tests cover the open flag, exceptions from the
 * transport and null pointers. The base message, which carries a text and a photo block of varying
 * length, has its own tests, first into buffers and then into files. The two forms differ in what
 * they do to the lengths when the read fails.
 */
#include "idreader.h"
#include "scripted_reader.h"

#include "commands/command_exchange.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <string>

namespace idreader::test {
namespace {

constexpr std::uint8_t kUntouched = 0x55;
// Larger than the longest expected output, 56 characters, so there is filler left to show a write
// past the end.
constexpr std::size_t kOutSize = 64;

// Counts up from the first value and wraps after 255, so a byte's value tells its place in the
// answer.
Bytes Sequence(std::size_t count, std::uint8_t first = 1)
{
	Bytes bytes(count);
	for (std::size_t i = 0; i < count; ++i)
		bytes[i] = static_cast<std::uint8_t>(first + i);
	return bytes;
}

// The whole output buffer as expected: written bytes, then what was there before.
Bytes Out(const Bytes& written)
{
	Bytes out = written;
	out.resize(kOutSize, kUntouched);
	return out;
}

// Carries no terminating zero; rows whose call writes one add it themselves.
Bytes Text(const std::string& text)
{
	return Bytes(text.begin(), text.end());
}

// One command with its single exchange, the result and the full buffer afterwards.
struct FixedRow {
	const char* name;
	std::function<int(std::uint8_t* out)> call;
	Step step;
	int result;
	Bytes out;
};

// Data is copied only on the command's own success status: 0x9F for finding a card, 0x90 for the
// others. A find answered with 0x90 therefore returns 0x90 but copies nothing.
TEST(CardCommands, SendPacketsAndCopyOnlyOnTheirSuccessStatus)
{
	// As text these bytes, 1 to 16, are read as two 16-bit and three 32-bit numbers, low byte
	// first: 01 02 is 0x0201, 513, and 05 06 07 08 is 0x08070605, 134678021.
	const Bytes id = Sequence(16);
	// Sizes are fixed whatever the answer carries: a 5-byte identity is filled with zeros to 16,
	// and a selection takes 8 of 10 bytes. The 28 bytes of IINSNDN become 56 hexadecimal
	// characters with no zero after them, unlike the identity text, which has one. A reset counts
	// a damaged answer, failure 3, as 0x90, but not a missing one, failure 2; a real status 3 from
	// the reader is returned as it is.
	const FixedRow rows[] = {
		{"identity copied", [](std::uint8_t* out) { return SDT_GetSAMID(1, out, 0); },
		 {Packet(0x12, 0xFF), 0x90, id}, 0x90, Out(id)},
		{"identity with another status", [](std::uint8_t* out) { return SDT_GetSAMID(1, out, 0); },
		 {Packet(0x12, 0xFF), 0x60, id}, 0x60, Out({})},
		{"identity status only", [](std::uint8_t* out) { return SDT_GetSAMID(1, out, 0); },
		 {Packet(0x12, 0xFF), 0x90, {}}, 0x90, Out({})},
		{"short identity is zero-filled", [](std::uint8_t* out) { return SDT_GetSAMID(1, out, 0); },
		 {Packet(0x12, 0xFF), 0x90, Sequence(5)}, 0x90, Out(Concat({Sequence(5), Repeat(0, 11)}))},
		{"identity, no answer", [](std::uint8_t* out) { return SDT_GetSAMID(1, out, 0); },
		 {Packet(0x12, 0xFF), 0x90, {}, 2}, 2, Out({})},
		{"card found", [](std::uint8_t* out) { return SDT_StartFindIDCard(1, out, 0); },
		 {Packet(0x20, 0x01), 0x9F, Repeat(0, 4)}, 0x9F, Out(Repeat(0, 4))},
		{"no card", [](std::uint8_t* out) { return SDT_StartFindIDCard(1, out, 0); },
		 {Packet(0x20, 0x01), 0x80, Repeat(0, 4)}, 0x80, Out({})},
		{"find answered 0x90 is no success", [](std::uint8_t* out) { return SDT_StartFindIDCard(1, out, 0); },
		 {Packet(0x20, 0x01), 0x90, Repeat(0, 4)}, 0x90, Out({})},
		{"select", [](std::uint8_t* out) { return SDT_SelectIDCard(1, out, 0); },
		 {Packet(0x20, 0x02), 0x90, Sequence(10)}, 0x90, Out(Sequence(8))},
		{"select failed", [](std::uint8_t* out) { return SDT_SelectIDCard(1, out, 0); },
		 {Packet(0x20, 0x02), 0x81, Sequence(8)}, 0x81, Out({})},
		{"IINSNDN", [](std::uint8_t* out) { return SDT_ReadIINSNDN(1, out, 0); },
		 {Packet(0x30, 0x05), 0x90, Sequence(28)}, 0x90, Out(Sequence(28))},
		{"IINSNDN as characters",
		 [](std::uint8_t* out) { return SDT_ReadIINSNDNToASCII(1, reinterpret_cast<char*>(out), 0); },
		 {Packet(0x30, 0x05), 0x90, Concat({{0x0A, 0xF3}, Repeat(0xFF, 26)})}, 0x90,
		 Out(Text("0AF3" + std::string(52, 'F')))},
		{"IINSNDN as characters, read failed",
		 [](std::uint8_t* out) { return SDT_ReadIINSNDNToASCII(1, reinterpret_cast<char*>(out), 0); },
		 {Packet(0x30, 0x05), 0x41, Sequence(28)}, 0x41, Out({})},
		{"identity text", [](std::uint8_t* out) { return SDT_GetSAMIDToStr(1, reinterpret_cast<char*>(out), 0); },
		 {Packet(0x12, 0xFF), 0x90, id}, 0x90, Out(Concat({Text("513-1027-134678021-202050057-269422093"), {0}}))},
		{"longest identity text",
		 [](std::uint8_t* out) { return SDT_GetSAMIDToStr(1, reinterpret_cast<char*>(out), 0); },
		 {Packet(0x12, 0xFF), 0x90, Repeat(0xFF, 16)}, 0x90,
		 Out(Concat({Text("65535-65535-4294967295-4294967295-4294967295"), {0}}))},
		{"identity text, status only",
		 [](std::uint8_t* out) { return SDT_GetSAMIDToStr(1, reinterpret_cast<char*>(out), 0); },
		 {Packet(0x12, 0xFF), 0x90, {}}, 0x90, Out({})},
		{"status", [](std::uint8_t*) { return SDT_GetSAMStatus(1, 0); }, {Packet(0x11, 0xFF), 0x60, {}}, 0x60, Out({})},
		{"max RF byte sends the low 8 bits", [](std::uint8_t*) { return SDT_SetMaxRFByte(1, 0x1234, 0); },
		 {Packet(0x61, 0xFF, {0x34}), 0x90, {}}, 0x90, Out({})},
		{"reset", [](std::uint8_t*) { return SDT_ResetSAM(1, 0); }, {Packet(0x10, 0xFF), 0x90, {}}, 0x90, Out({})},
		{"reset with a damaged answer", [](std::uint8_t*) { return SDT_ResetSAM(1, 0); },
		 {Packet(0x10, 0xFF), 0x90, {}, 3}, 0x90, Out({})},
		{"reset without answer", [](std::uint8_t*) { return SDT_ResetSAM(1, 0); },
		 {Packet(0x10, 0xFF), 0x90, {}, 2}, 2, Out({})},
		{"reset answered with status 3", [](std::uint8_t*) { return SDT_ResetSAM(1, 0); },
		 {Packet(0x10, 0xFF), 0x03, {}}, 0x03, Out({})},
	};
	for (const FixedRow& row : rows) {
		SCOPED_TRACE(row.name);
		ScriptedReader reader({row.step});
		Bytes out(kOutSize, kUntouched);
		EXPECT_EQ(row.call(out.data()), row.result);
		EXPECT_EQ(out, row.out);
		EXPECT_TRUE(reader.finished());
	}
}

// The last argument of each call must reach the transport unchanged and in order, whether the port
// number is low or above 1000.
TEST(CardCommands, PassPortAndOpenFlagThrough)
{
	ScriptedReader reader({{Packet(0x11, 0xFF), 0x90, {}}, {Packet(0x11, 0xFF), 0x90, {}}});
	EXPECT_EQ(SDT_GetSAMStatus(1001, 1), 0x90);
	EXPECT_EQ(SDT_GetSAMStatus(3, 0), 0x90);
	EXPECT_EQ(reader.openFlags(), (std::vector<int>{1, 0}));
}

// An exception must not leave the library's functions: running out of memory in the transport
// comes back as result 1, and the buffer stays untouched.
TEST(CardCommands, TransportExceptionsBecomeAResultCode)
{
	const TransceiveFunction previous =
	    SetTransceiveForTesting([](int, std::uint8_t*, int, std::uint8_t*, std::uint32_t*, int) -> std::int32_t {
		    throw std::bad_alloc();
	    });
	Bytes out(kOutSize, kUntouched);
	EXPECT_EQ(SDT_GetSAMStatus(1, 1), 1);
	EXPECT_EQ(SDT_GetSAMID(1001, out.data(), 1), 1);
	EXPECT_EQ(out, Out({}));
	// The replacement holds for the whole process, so later tests would go on throwing without
	// this.
	SetTransceiveForTesting(previous);
}

// A null output pointer gives 0x21 before anything is sent. The file form refuses a null path or
// length in the same way, so the /tmp names are not opened, and the shared length keeps its 7.
TEST(CardCommands, RefuseNullPointersBeforeAnyExchange)
{
	ScriptedReader reader({});
	unsigned length = 7;
	std::uint8_t buffer[1024];
	const std::function<int()> calls[] = {
		[] { return SDT_GetSAMID(1, nullptr, 1); },
		[] { return SDT_GetSAMIDToStr(1, nullptr, 1); },
		[] { return SDT_StartFindIDCard(1, nullptr, 1); },
		[] { return SDT_SelectIDCard(1, nullptr, 1); },
		[] { return SDT_ReadIINSNDN(1, nullptr, 1); },
		[] { return SDT_ReadIINSNDNToASCII(1, nullptr, 1); },
		[&] { return SDT_ReadBaseMsg(1, nullptr, &length, buffer, &length, 1); },
		[&] { return SDT_ReadBaseMsg(1, buffer, &length, buffer, nullptr, 1); },
		[&] { return SDT_ReadBaseMsgToFile(1, nullptr, &length, "/tmp/x", &length, 1); },
		[&] { return SDT_ReadBaseMsgToFile(1, "/tmp/x", &length, "/tmp/y", nullptr, 1); },
	};
	for (std::size_t i = 0; i < std::size(calls); ++i) {
		// Names the failing call by its place in the list, as these rows have no text of their
		// own.
		SCOPED_TRACE(i);
		EXPECT_EQ(calls[i](), 0x21);
	}
	EXPECT_EQ(length, 7u);
	EXPECT_TRUE(reader.requests().empty());
}

// Base-message answer data: text length, photo length, then the blocks.
Bytes BaseMessage(std::uint16_t textLength, std::uint16_t photoLength, std::size_t carried)
{
	// Both lengths go high byte first, so 300 becomes 0x01 0x2C. They are independent of the
	// number of bytes carried, which lets a row promise more than it delivers.
	Bytes data{static_cast<std::uint8_t>(textLength >> 8), static_cast<std::uint8_t>(textLength),
	           static_cast<std::uint8_t>(photoLength >> 8), static_cast<std::uint8_t>(photoLength)};
	// Steps of 7 give 256 different values before repeating, so a block copied from a slightly
	// wrong offset does not match.
	for (std::size_t i = 0; i < carried; ++i)
		data.push_back(static_cast<std::uint8_t>(i * 7 + 3));
	return data;
}

// Expected lengths are those reported to the caller, after capping and after any shortage in the
// answer.
struct BaseRow {
	const char* name;
	Step step;
	int result;
	unsigned textLength;
	unsigned photoLength;
	std::size_t photoStart;  // answer data offset the photo block is copied from
};

// Text is capped at 256 bytes and photo at 1024, and each is cut further to what the answer holds.
// The photo begins after the 4 length bytes and the capped text length, so a promised text of 300
// still puts it at 260.
TEST(ReadBaseMsg, CopiesCappedBlocksAndReportsWhatItCopied)
{
	// With lengths 100 and 1024 but 150 bytes carried, the text takes 100 and the photo gets the
	// remaining 50. With 256 promised and 100 carried, the text gets all 100 and nothing is left
	// for the photo.
	const BaseRow rows[] = {
		{"both blocks full", {Packet(0x30, 0x01), 0x90, BaseMessage(256, 1024, 1280)}, 0x90, 256, 1024, 260},
		{"small blocks", {Packet(0x30, 0x01), 0x90, BaseMessage(10, 20, 30)}, 0x90, 10, 20, 14},
		{"text length 300 is capped, photo after 256", {Packet(0x30, 0x01), 0x90, BaseMessage(300, 10, 400)},
		 0x90, 256, 10, 260},
		{"photo length capped", {Packet(0x30, 0x01), 0x90, BaseMessage(0, 5000, 2000)}, 0x90, 0, 1024, 4},
		{"lengths promise more than carried", {Packet(0x30, 0x01), 0x90, BaseMessage(100, 1024, 150)}, 0x90, 100,
		 50, 104},
		{"text cut short, no photo", {Packet(0x30, 0x01), 0x90, BaseMessage(256, 1024, 100)}, 0x90, 100, 0, 260},
		{"lengths themselves cut short", {Packet(0x30, 0x01), 0x90, {0x00, 0x10}}, 0x90, 0, 0, 4},
		{"status only", {Packet(0x30, 0x01), 0x90, {}}, 0x90, 0, 0, 0},
		{"read failed", {Packet(0x30, 0x01), 0x41, BaseMessage(10, 10, 20)}, 0x41, 0, 0, 0},
		{"no answer", {Packet(0x30, 0x01), 0x90, {}, 2}, 2, 0, 0, 0},
	};
	for (const BaseRow& row : rows) {
		SCOPED_TRACE(row.name);
		ScriptedReader reader({row.step});
		// Both buffers are larger than the caps, so a copy that went past 256 or 1024 bytes would
		// overwrite filler and be noticed.
		Bytes text(300, kUntouched);
		Bytes photo(1100, kUntouched);
		// Both lengths must be set even when the read fails: the rows without data expect 0, not
		// this starting value.
		unsigned textLength = 777;
		unsigned photoLength = 777;
		EXPECT_EQ(SDT_ReadBaseMsg(2, text.data(), &textLength, photo.data(), &photoLength, 1), row.result);
		EXPECT_EQ(textLength, row.textLength);
		EXPECT_EQ(photoLength, row.photoLength);
		const Bytes& data = row.step.data;
		Bytes expectedText(300, kUntouched);
		// The text follows the 4 length bytes. With nothing to copy the offset stays 0, because an
		// answer without data has no byte 4 to point to.
		std::copy_n(data.begin() + (row.textLength ? 4 : 0), row.textLength, expectedText.begin());
		Bytes expectedPhoto(1100, kUntouched);
		std::copy_n(data.begin() + static_cast<long>(row.photoStart), row.photoLength, expectedPhoto.begin());
		EXPECT_EQ(text, expectedText);
		EXPECT_EQ(photo, expectedPhoto);
	}
}

// Gives each test an empty folder of its own and removes it afterwards.
class ReadBaseMsgToFile : public ::testing::Test {
protected:
	void SetUp() override
	{
		// The process id and test name keep runs at the same time from sharing a folder. An old
		// one left under the same name is cleared first.
		dir_ = std::filesystem::temp_directory_path() /
		       ("idreader-basemsg-" + std::to_string(::getpid()) + "-" +
		        ::testing::UnitTest::GetInstance()->current_test_info()->name());
		std::filesystem::remove_all(dir_);
		std::filesystem::create_directories(dir_);
	}
	void TearDown() override { std::filesystem::remove_all(dir_); }

	std::string path(const char* name) const { return (dir_ / name).string(); }
	// A file that cannot be opened reads as empty, so whether it exists has to be checked
	// separately.
	static Bytes contents(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		return Bytes(std::istreambuf_iterator<char>(in), {});
	}

	std::filesystem::path dir_;
};

TEST_F(ReadBaseMsgToFile, WritesBothFilesAndLengths)
{
	// Three text bytes at offsets 4 to 6 of the answer, then two photo bytes at 7 and 8.
	const Bytes data = BaseMessage(3, 2, 5);
	ScriptedReader reader({{Packet(0x30, 0x01), 0x90, data}});
	// The old content is longer than the new, so the comparison below fails if the file is
	// overwritten without being emptied. The temporary stream closes at the end of this statement,
	// before the call opens the file.
	std::ofstream(path("text.bin")) << "older and longer content";
	unsigned textLength = 777, photoLength = 777;
	EXPECT_EQ(SDT_ReadBaseMsgToFile(1, path("text.bin").c_str(), &textLength, path("photo.bin").c_str(),
	                                &photoLength, 1),
	          0x90);
	EXPECT_EQ(textLength, 3u);
	EXPECT_EQ(photoLength, 2u);
	EXPECT_EQ(contents(path("text.bin")), Bytes(data.begin() + 4, data.begin() + 7));
	EXPECT_EQ(contents(path("photo.bin")), Bytes(data.begin() + 7, data.begin() + 9));
}

// The text file and its length come first, then the photo. A text path that fails therefore leaves
// both lengths at 777 and creates no photo file, while a photo path that fails leaves the text
// file and its length 3 in place.
TEST_F(ReadBaseMsgToFile, ReportsFilesThatCannotBeWrittenWithNine)
{
	struct Row {
		const char* name;
		Step step;
		bool textWritable;
		bool photoWritable;
		int result;
		unsigned textLength;
		unsigned photoLength;
		bool textExists;
		bool photoExists;
	};
	// A failed read returns the reader's status, not 9, and leaves both lengths alone, whereas the
	// buffer form sets them to 0. An answer with status only is a success and gives two empty
	// files.
	const Row rows[] = {
		{"text path unwritable", {Packet(0x30, 0x01), 0x90, BaseMessage(3, 2, 5)}, false, true, 9, 777, 777, false,
		 false},
		{"photo path unwritable", {Packet(0x30, 0x01), 0x90, BaseMessage(3, 2, 5)}, true, false, 9, 3, 777, true,
		 false},
		{"status only creates empty files", {Packet(0x30, 0x01), 0x90, {}}, true, true, 0x90, 0, 0, true, true},
		{"read failed touches nothing", {Packet(0x30, 0x01), 0x41, BaseMessage(3, 2, 5)}, true, true, 0x41, 777, 777,
		 false, false},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.name);
		// The rows share one folder, so files from the row before would spoil the checks for
		// existence. Removing a file that is not there is no error.
		std::filesystem::remove(path("text.bin"));
		std::filesystem::remove(path("photo.bin"));
		ScriptedReader reader({row.step});
		// The folder "missing" is not created, so opening a file in it fails.
		const std::string textPath = row.textWritable ? path("text.bin") : path("missing/text.bin");
		const std::string photoPath = row.photoWritable ? path("photo.bin") : path("missing/photo.bin");
		unsigned textLength = 777, photoLength = 777;
		EXPECT_EQ(SDT_ReadBaseMsgToFile(1, textPath.c_str(), &textLength, photoPath.c_str(), &photoLength, 1),
		          row.result);
		EXPECT_EQ(textLength, row.textLength);
		EXPECT_EQ(photoLength, row.photoLength);
		// Looks at the normal paths in each row, so it also shows that no file was made there when
		// the call was given the unwritable one.
		EXPECT_EQ(std::filesystem::exists(path("text.bin")), row.textExists);
		EXPECT_EQ(std::filesystem::exists(path("photo.bin")), row.photoExists);
	}
}

}  // namespace
}  // namespace idreader::test
