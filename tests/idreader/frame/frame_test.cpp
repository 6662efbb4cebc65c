/*
 * Checks the three frame functions on fixed byte strings. BuildSamFrame wraps a packet for
 * sending, FindAnswerStart finds where the packet begins in received bytes, and CheckAnswer
 * verifies it from there. The tables pair each input with its exact result, rejections included.
 */
#include "frame/sam_frame.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace idreader {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(BuildSamFrame, FramesInPlaceWithXorOfPacket)
{
	struct Row {
		const char* name;
		Bytes packet;
		Bytes frame;
	};
	// The last byte is the XOR of the packet alone, without the preamble: for module status 00 ^
	// 03 ^ 11 ^ FF = ED.
	const Row rows[] = {
		{"module status", {0x00, 0x03, 0x11, 0xFF}, {0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00, 0x03, 0x11, 0xFF, 0xED}},
		{"module identity", {0x00, 0x03, 0x12, 0xFF}, {0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00, 0x03, 0x12, 0xFF, 0xEE}},
		{"with data", {0x00, 0x04, 0x61, 0xFF, 0x01}, {0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00, 0x04, 0x61, 0xFF, 0x01, 0x9B}},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.name);
		std::array<std::uint8_t, kFrameBufferSize> buffer{};
		std::copy(row.packet.begin(), row.packet.end(), buffer.begin());
		// The packet starts at the front of the buffer and is shifted to make room. The size grows
		// by 6: five preamble bytes and one check byte.
		const int size = BuildSamFrame(buffer.data(), static_cast<int>(row.packet.size()));
		ASSERT_EQ(size, static_cast<int>(row.packet.size()) + 6);
		EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + size), row.frame);
	}
}

TEST(FindAnswerStart, AcceptsLooserPreamblesOnly)
{
	struct Row {
		const char* name;
		Bytes bytes;
		std::optional<std::size_t> start;
	};
	// The result is the index just behind 0x69, so one noise byte moves it from 5 to 6. In the
	// last row it equals the size: the preamble is complete but no packet byte has arrived.
	const Row rows[] = {
		{"full preamble", {0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00, 0x04}, 5},
		{"noise before", {0x55, 0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00, 0x04}, 6},
		{"two AA", {0xAA, 0xAA, 0x96, 0x69, 0x00}, 4},
		{"AA 55", {0xAA, 0x55, 0x96, 0x69, 0x00}, 4},
		{"single AA rejected", {0xAA, 0x96, 0x69, 0x00, 0x04}, std::nullopt},
		{"no resume after rejection", {0xAA, 0x96, 0x69, 0xAA, 0xAA, 0xAA, 0x96, 0x69}, std::nullopt},
		{"no AA", {0x00, 0x96, 0x69}, std::nullopt},
		{"no 96", {0xAA, 0xAA, 0xAA}, std::nullopt},
		{"69 outside count", {0xAA, 0xAA, 0xAA, 0x96}, std::nullopt},
		{"wrong byte after 96", {0xAA, 0xAA, 0xAA, 0x96, 0x68, 0x00}, std::nullopt},
		{"empty", {}, std::nullopt},
		{"preamble at end", {0xAA, 0xAA, 0x96, 0x69}, 4},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.name);
		// Exact-size copy so a read past the end shows under the address sanitizer.
		std::vector<std::uint8_t> exact(row.bytes);
		EXPECT_EQ(FindAnswerStart(exact.data(), exact.size()), row.start);
	}
}

TEST(CheckAnswer, XorOfLengthFieldThroughLastDataByte)
{
	// The length 4 counts three status bytes and the check byte, so the check sits at index 4 + 1
	// = 5: 00 ^ 04 ^ 00 ^ 00 ^ 90 = 94.
	const Bytes ok = {0x00, 0x04, 0x00, 0x00, 0x90, 0x94};
	EXPECT_TRUE(CheckAnswer(ok.data(), ReadBigEndian16(ok.data())));
	Bytes bad = ok;
	bad[5] = 0x95;
	EXPECT_FALSE(CheckAnswer(bad.data(), 4));
}

}  // namespace
}  // namespace idreader
