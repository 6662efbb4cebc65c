// The shared text pieces: INI lookups and rewrites, JSON strings, base64 and the framing of
// loopback messages.
#include "kit/base64.h"
#include "kit/ini_text.h"
#include "kit/json_text.h"
#include "kit/loopback_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kit {
namespace {

TEST(IniText, LooksUpAndUpdatesLikeTheProfileFunctions)
{
	struct Row {
		const char* name;
		std::string before;
		const char* section;
		const char* key;
		const char* value;
		std::string after;
	};
	const Row rows[] = {
		{"empty file", "", "sdtcom", "Baud", "01", "[sdtcom]\nBaud=01\n"},
		{"replace, other case", "[SDTCOM]\nbaud = 00\n", "sdtcom", "Baud", "01", "[SDTCOM]\nbaud =01\n"},
		{"add to section before the next",
		 "[a]\nx=1\n\n[b]\ny=2\n", "a", "z", "3", "[a]\nx=1\nz=3\n\n[b]\ny=2\n"},
		{"new section after comments", "; note\n[a]\nx=1", "b", "k", "v", "; note\n[a]\nx=1\n[b]\nk=v\n"},
		{"crlf kept", "[a]\r\nx=1\r\n", "a", "x", "2", "[a]\r\nx=2\r\n"},
		{"same key in another section untouched", "[b]\nx=1\n[a]\nx=1\n", "a", "x", "9", "[b]\nx=1\n[a]\nx=9\n"},
		{"comment line that looks like the key", "[a]\n;x=1\n", "a", "x", "2", "[a]\n;x=1\nx=2\n"},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.name);
		const std::string after = IniUpdate(row.before, row.section, row.key, row.value);
		EXPECT_EQ(after, row.after);
		EXPECT_EQ(IniLookup(after, row.section, row.key), std::optional<std::string>(row.value));
	}
	EXPECT_EQ(IniLookup("[a]\nx = 5 \n", "A", "X"), std::optional<std::string>("5"));
	EXPECT_EQ(IniLookup("[a]\n[b]\nx=5\n", "a", "x"), std::nullopt);
	EXPECT_EQ(IniLookup("x=5\n", "a", "x"), std::nullopt);
	EXPECT_TRUE(IniHasSection("; c\n[ SAM_USBFlag ]\n", "sam_usbflag"));
	EXPECT_FALSE(IniHasSection("[b]\nSAM_USBFlag=1\n;[SAM_USBFlag]\n", "SAM_USBFlag"));
}

TEST(IniText, TheFirstDuplicateWins)
{
	EXPECT_EQ(IniLookup("[a]\nx=1\nX=2\n", "a", "x"), std::optional<std::string>("1"));
	// A section that appears again later is not read: the first one is the section.
	EXPECT_EQ(IniLookup("[a]\ny=1\n[b]\n[A]\nx=2\n", "a", "x"), std::nullopt);
	EXPECT_EQ(IniUpdate("[a]\nx=1\nx=2\n", "a", "x", "3"), "[a]\nx=3\nx=2\n");
}

TEST(JsonString, EscapesControlsAndReplacesInvalidUtf8)
{
	struct Row {
		const char* name;
		std::string text;
		std::string json;
	};
	const Row rows[] = {
		{"plain", "abc", "\"abc\""},
		{"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
		{"controls and DEL", std::string("\n\t\x01\x1f\x7f", 5), "\"\\u000a\\u0009\\u0001\\u001f\\u007f\""},
		{"NUL inside", std::string("a\0b", 3), "\"a\\u0000b\""},
		{"valid multibyte kept", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", "\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\""},
		{"stray continuation byte", "a\x80z", "\"a\xEF\xBF\xBDz\""},
		{"Latin-1 byte", "caf\xE9", "\"caf\xEF\xBF\xBD\""},
		{"truncated sequence at the end", "x\xE4\xB8", "\"x\xEF\xBF\xBD\xEF\xBF\xBD\""},
		{"overlong slash", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
		{"surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
		{"above U+10FFFF", "\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
		{"invalid byte before a quote", "\xFF\"", "\"\xEF\xBF\xBD\\\"\""},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.name);
		EXPECT_EQ(JsonString(row.text), row.json);
	}
	std::string out = "[";
	AppendJsonString(out, "\xFE");
	EXPECT_EQ(out, "[\"\xEF\xBF\xBD\"");
}

TEST(Base64, EncodesTheStandardVectors)
{
	const std::pair<std::string, std::string> rows[] = {
		{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
		{"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
		{std::string("\xFF\xFE\x00", 3), "//4A"},
	};
	for (const auto& [bytes, text] : rows) {
		const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
		EXPECT_EQ(Base64(data), text) << bytes;
	}
}

// Bytes written go to sent; reads come from incoming and fail once it is used up.
class MemoryStream final : public ByteStream {
public:
	std::vector<std::uint8_t> sent;
	std::vector<std::uint8_t> incoming;
	int writes = 0;

	bool sendAll(std::span<const std::uint8_t> bytes) override
	{
		++writes;
		sent.insert(sent.end(), bytes.begin(), bytes.end());
		return true;
	}
	bool receiveAll(std::span<std::uint8_t> bytes) override
	{
		if (incoming.size() - read_ < bytes.size())
			return false;
		std::copy_n(incoming.begin() + static_cast<std::ptrdiff_t>(read_), bytes.size(), bytes.begin());
		read_ += bytes.size();
		return true;
	}

private:
	std::size_t read_ = 0;
};

TEST(LoopbackLink, MessagesTravelBehindALittleEndianLength)
{
	MemoryStream stream;
	const std::vector<std::uint8_t> message = {0xAA, 0xBB, 0xCC};
	ASSERT_TRUE(SendFramedMessage(stream, message));
	EXPECT_EQ(stream.sent, (std::vector<std::uint8_t>{3, 0, 0, 0, 0xAA, 0xBB, 0xCC}));
	EXPECT_EQ(stream.writes, 1);

	stream.incoming = {2, 0, 0, 0, 0x11, 0x22, 0, 0, 0, 0};
	std::vector<std::uint8_t> reply;
	ASSERT_TRUE(ReceiveFramedMessage(stream, 16, reply));
	EXPECT_EQ(reply, (std::vector<std::uint8_t>{0x11, 0x22}));
	ASSERT_TRUE(ReceiveFramedMessage(stream, 16, reply));
	EXPECT_TRUE(reply.empty());
}

TEST(LoopbackLink, RefusesAnOversizedOrShortMessage)
{
	std::vector<std::uint8_t> reply;
	MemoryStream large;
	large.incoming = {0x11, 0, 0, 0};
	EXPECT_FALSE(ReceiveFramedMessage(large, 16, reply));
	MemoryStream huge;
	huge.incoming = {0xFF, 0xFF, 0xFF, 0xFF};
	EXPECT_FALSE(ReceiveFramedMessage(huge, 65536, reply));
	MemoryStream shortBody;
	shortBody.incoming = {4, 0, 0, 0, 1, 2};
	EXPECT_FALSE(ReceiveFramedMessage(shortBody, 16, reply));
	MemoryStream shortPrefix;
	shortPrefix.incoming = {4, 0};
	EXPECT_FALSE(ReceiveFramedMessage(shortPrefix, 16, reply));
}

TEST(LoopbackLink, PortFilesHoldADecimalPort)
{
	namespace fs = std::filesystem;
	const fs::path file = fs::temp_directory_path() / ("kit_port_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".tcp");
	const std::pair<const char*, std::optional<std::uint16_t>> rows[] = {
		{"8765\n", 8765}, {"  42  ", 42}, {"65535", 65535},
		{"0", std::nullopt}, {"65536", std::nullopt}, {"-1", std::nullopt}, {"port", std::nullopt}, {"", std::nullopt},
	};
	for (const auto& [text, port] : rows) {
		std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
		EXPECT_EQ(ReadPortFile(file.string()), port) << text;
	}
	fs::remove(file);
	EXPECT_EQ(ReadPortFile(file.string()), std::nullopt);
}

}  // namespace
}  // namespace kit
