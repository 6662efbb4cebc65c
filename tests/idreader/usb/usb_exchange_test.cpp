/*
 * Drives a whole USB exchange against a scripted channel: send header, send body, read header,
 * read body. The channel records every request and plays back prepared replies, so the tests can
 * check both the bytes sent and the reaction to faulty answers. Body builds answers with a
 * matching or deliberately wrong check byte. The last two tests cover the limits set by the frame
 * buffer size.
 */
#include "usb/usb_binding.h"

#include "core/result_codes.h"
#include "fakes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace idreader {
namespace {

using testing::Bytes;
using testing::Request;

// Replays one reply per request, in order; a reply of nothing fails that request.
class ScriptedChannel : public UsbDeviceChannel {
public:
	explicit ScriptedChannel(std::vector<std::optional<Bytes>> replies) : replies_(std::move(replies)) {}

	std::optional<std::size_t> control(std::uint32_t code, std::span<const std::uint8_t> input,
	                                   std::span<std::uint8_t> output) override
	{
		// Recorded before the reply is looked at, so a failing request still shows up in the list.
		requests.push_back({code, Bytes(input.begin(), input.end()), output.size()});
		// A failing reply is not consumed: next_ stays where it is, and every later request fails
		// as well.
		if (next_ >= replies_.size() || !replies_[next_])
			return std::nullopt;
		const Bytes& reply = *replies_[next_++];
		// A reply longer than the room is cut to fit, so a test can offer more bytes than were
		// asked for.
		const std::size_t n = std::min(reply.size(), output.size());
		std::copy_n(reply.begin(), n, output.begin());
		return n;
	}

	std::vector<Request> requests;

private:
	std::vector<std::optional<Bytes>> replies_;
	std::size_t next_ = 0;
};

// Builds 00 00 90, then data_bytes of pattern, then the check byte. Body(16, 0x14) is 3 + 16 + 1 =
// 20 bytes, which matches its length 0x14; other arguments can make the two disagree on purpose.
Bytes Body(std::size_t data_bytes, std::uint16_t length, bool right_check = true)
{
	Bytes body = {0x00, 0x00, 0x90};
	for (std::size_t i = 0; i < data_bytes; ++i)
		body.push_back(static_cast<std::uint8_t>(i * 7));
	// The check byte is the XOR of both length bytes and everything ahead of it in the body, so a
	// wrong length also spoils the check.
	std::uint8_t check = static_cast<std::uint8_t>(length >> 8) ^ static_cast<std::uint8_t>(length);
	for (std::uint8_t b : body)
		check ^= b;
	body.push_back(right_check ? check : static_cast<std::uint8_t>(check ^ 0x01));
	return body;
}

Bytes WithoutFirst(Bytes bytes)
{
	bytes.erase(bytes.begin());
	return bytes;
}

// Three AA bytes, 96 69, then the body length 0x0014 with its high byte first.
const Bytes kGoodHeader = {0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00, 0x14};

TEST(UsbExchange, SendsExactRequestBytesAndChecksTheAnswer)
{
	ScriptedChannel channel({Bytes{}, Bytes{}, kGoodHeader, Body(16, 0x14)});
	// Length 0x0003 counts the two bytes 12 FF and the check byte that the exchange adds. The same
	// buffer serves as packet and answer, so the packet is overwritten.
	std::array<std::uint8_t, kFrameBufferSize> buffer{0x00, 0x03, 0x12, 0xFF};
	std::uint32_t answer_length = 0;

	ASSERT_EQ(UsbExchange(channel, buffer.data(), buffer.data(), &answer_length), kAnswerReceived);
	// One more than the declared 20 body bytes, and one less than the 22 that length field and
	// body take together.
	EXPECT_EQ(answer_length, 21u);
	EXPECT_EQ(buffer[0], 0x00);
	EXPECT_EQ(buffer[1], 0x14);
	EXPECT_EQ(buffer[kAnswerSw3], 0x90);
	// The sent check byte is 00 ^ 03 ^ 12 ^ FF = EE. The last request asks for exactly the 0x14
	// bytes that the answer's header announced.
	const std::vector<Request> expected = {
		{kIoctlSendHeader, {0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00, 0x03}, 0},
		{kIoctlSendBody, {0x12, 0xFF, 0xEE}, 0},
		{kIoctlReadHeader, {}, 7},
		{kIoctlReadBody, {}, 0x14},
	};
	EXPECT_EQ(channel.requests, expected);
}

TEST(UsbExchange, FaultsOfEachStepGiveExchangeError)
{
	struct Row {
		const char* name;
		std::vector<std::optional<Bytes>> replies;
		std::int32_t result;
		std::uint32_t answer_length;
	};
	// Replies stand in the order of the four steps, and a row stops where the exchange is expected
	// to give up. An empty Bytes is a request that succeeds without data, while nullopt is one
	// that fails.
	const Row rows[] = {
		{"send header fails", {std::nullopt}, kExchangeError, 0},
		{"send body fails", {Bytes{}, std::nullopt}, kExchangeError, 0},
		{"read header fails", {Bytes{}, Bytes{}, std::nullopt}, kExchangeError, 0},
		{"read body fails", {Bytes{}, Bytes{}, kGoodHeader, std::nullopt}, kExchangeError, 0},
		{"header of 4 bytes", {Bytes{}, Bytes{}, Bytes{0xAA, 0xAA, 0x96, 0x69}}, kExchangeError, 0},
		{"no preamble", {Bytes{}, Bytes{}, Bytes{0x55, 0xAA, 0x96, 0x69, 0x00, 0x14, 0x00}}, kExchangeError, 0},
		{"preamble too short", {Bytes{}, Bytes{}, Bytes{0xAA, 0x96, 0x69, 0x00, 0x14}}, kExchangeError, 0},
		// The last two bytes would be the preamble's own 96 69.
		{"bare preamble", {Bytes{}, Bytes{}, Bytes{0xAA, 0xAA, 0xAA, 0x96, 0x69}, Body(16, 0x9669)}, kExchangeError, 0},
		// A 4-byte preamble leaves SW1 inside the 7-byte header; read as length 14 00 the rest
		// would check and pass with every byte shifted.
		{"byte behind the length field", {Bytes{}, Bytes{}, Bytes{0xAA, 0xAA, 0x96, 0x69, 0x00, 0x14, 0x00},
		                                  WithoutFirst(Body(16, 0x14))}, kExchangeError, 0},
		{"wrong check byte", {Bytes{}, Bytes{}, kGoodHeader, Body(16, 0x14, false)}, kExchangeError, 0},
		{"body without status", {Bytes{}, Bytes{}, Bytes{0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00, 0x00}, Bytes{}}, kExchangeError, 0},
		// Cut after four bytes, with the fourth byte matching: still no whole answer.
		{"body shorter than its length field", {Bytes{}, Bytes{}, kGoodHeader, Body(4, 0x14)}, kExchangeError, 0},
		{"looser preamble of 6 bytes", {Bytes{}, Bytes{}, Bytes{0xAA, 0x55, 0x96, 0x69, 0x00, 0x14}, Body(16, 0x14)}, kAnswerReceived, 21},
		{"junk ahead of preamble", {Bytes{}, Bytes{}, Bytes{0x55, 0xAA, 0xAA, 0x96, 0x69, 0x00, 0x14}, Body(16, 0x14)}, kAnswerReceived, 21},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.name);
		ScriptedChannel channel(row.replies);
		std::array<std::uint8_t, kFrameBufferSize> packet{0x00, 0x03, 0x11, 0xFF};
		// Packet and answer are separate buffers here, unlike the test above.
		std::array<std::uint8_t, kFrameBufferSize> answer{};
		std::uint32_t answer_length = 0;
		EXPECT_EQ(UsbExchange(channel, packet.data(), answer.data(), &answer_length), row.result);
		// The length is compared just for received answers; the 0 in the failing rows is a filler.
		if (row.result == kAnswerReceived) {
			EXPECT_EQ(answer_length, row.answer_length);
		}
	}
}

TEST(UsbExchange, BodyRequestIsCappedAtTheBufferRoom)
{
	// 0x0FFF declared: the body lands behind the two length bytes, 3070 bytes at most.
	ScriptedChannel channel({Bytes{}, Bytes{}, Bytes{0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x0F, 0xFF}, Bytes(4000, 0x00)});
	std::array<std::uint8_t, kFrameBufferSize> buffer{0x00, 0x03, 0x30, 0x01};
	std::uint32_t answer_length = 0;
	UsbExchange(channel, buffer.data(), buffer.data(), &answer_length);
	// Guards the index below: without a fourth request there would be no element 3 to look at.
	ASSERT_EQ(channel.requests.size(), 4u);
	EXPECT_EQ(channel.requests[3].capacity, kUsbMaxAnswerBody);
}

TEST(UsbExchange, PacketLongerThanTheBufferIsRefusedBeforeAnyRequest)
{
	// An empty script fails any request with the same result code, so the empty request list is
	// what proves that the refusal came first.
	ScriptedChannel channel({});
	// 0x0BFF is 3071, one more than the 3070 bytes that fit behind the two length bytes.
	std::array<std::uint8_t, kFrameBufferSize> buffer{0x0B, 0xFF, 0x41, 0x00};
	std::uint32_t answer_length = 0;
	EXPECT_EQ(UsbExchange(channel, buffer.data(), buffer.data(), &answer_length), kExchangeError);
	EXPECT_TRUE(channel.requests.empty());
}

}  // namespace
}  // namespace idreader
