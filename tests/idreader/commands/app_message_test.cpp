/*
 * Runs the application message, application number and clock calls against a scripted reader and
 * checks the request sent, the result returned and which output bytes change. Each step of a
 * script holds the expected request, the status and data to answer with, and optionally a failure
 * code that the call returns instead. Two tables go through the answers, one for calls that report
 * a length and one for calls that do not. The last two tests cover arguments that must be refused
 * with 0x21 while the reader sees no request at all.
 */
#include "idreader.h"
#include "scripted_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace idreader::test {
namespace {

// Output buffers are filled with this and lengths start at kStale, so an output the call left
// alone can be told from one it set to zero.
constexpr std::uint8_t kUntouched = 0x55;
constexpr unsigned kStale = 1234;

// Gives 1, 4, 7 and so on, wrapping at 256. Neighbouring bytes differ, so data copied from a wrong
// offset shows up.
Bytes Sequence(std::size_t count)
{
	Bytes bytes(count);
	for (std::size_t i = 0; i < count; ++i)
		bytes[i] = static_cast<std::uint8_t>(i * 3 + 1);
	return bytes;
}

// Expected state of a whole buffer: the written bytes, then filler up to the size. WithRest({})
// therefore means that the call wrote nothing.
Bytes WithRest(const Bytes& written, std::size_t size = 128)
{
	Bytes out = written;
	out.resize(size, kUntouched);
	return out;
}

// One call that reports how much it wrote, with the single exchange it should cause and both
// outputs afterwards.
struct CountedRow {
	const char* name;
	std::function<int(std::uint8_t* data, unsigned* length)> call;
	Step step;
	int result;
	Bytes data;       // the whole buffer afterwards
	unsigned length;  // the length output afterwards (it starts at kStale)
};

// The two kinds of call treat the length differently when there is nothing to copy: the reads set
// it to 0, while the write leaves the caller's old value, here 1234. A status other than 0x90
// copies no data in either, even if the answer carries some.
TEST(AppMessages, ReadAndWriteCopyOnlyOnSuccessWithData)
{
	// The write requests show the length rule: the leading two bytes count the data plus 3, so 70
	// bytes give 73, 0x0049, and a write without data gives 0x0003.
	const Bytes seventy = Sequence(70);
	const auto readNew = [](std::uint8_t* data, unsigned* length) { return SDT_ReadNewAppMsg(1, data, length, 0); };
	const auto readAll = [](std::uint8_t* data, unsigned* length) { return SDT_ReadAllAppMsg(1, data, length, 0); };
	const CountedRow rows[] = {
		{"new messages", readNew, {Packet(0x30, 0x03), 0x90, seventy}, 0x90, WithRest(seventy), 70},
		{"new messages, status only", readNew, {Packet(0x30, 0x03), 0x90, {}}, 0x90, WithRest({}), 0},
		{"new messages, empty", readNew, {Packet(0x30, 0x03), 0x91, seventy}, 0x91, WithRest({}), 0},
		{"new messages, no answer", readNew, {Packet(0x30, 0x03), 0x90, {}, 2}, 2, WithRest({}), 0},
		{"all messages", readAll, {Packet(0x30, 0x07), 0x90, seventy}, 0x90, WithRest(seventy), 70},
		{"write, first step",
		 [&](std::uint8_t* answer, unsigned* length) {
			 return SDT_WriteAppMsg(1, seventy.data(), 70, answer, length, 0);
		 },
		 {Concat({{0x00, 0x49, 0x41, 0x01}, seventy}), 0x90, {0xA1, 0xA2}}, 0x90, WithRest({0xA1, 0xA2}), 2},
		{"write, status only keeps the stale length",
		 [&](std::uint8_t* answer, unsigned* length) {
			 return SDT_WriteAppMsg(1, seventy.data(), 70, answer, length, 0);
		 },
		 {Concat({{0x00, 0x49, 0x41, 0x01}, seventy}), 0x90, {}}, 0x90, WithRest({}), kStale},
		{"write, refused by the card",
		 [&](std::uint8_t* answer, unsigned* length) {
			 return SDT_WriteAppMsg(1, seventy.data(), 70, answer, length, 0);
		 },
		 {Concat({{0x00, 0x49, 0x41, 0x01}, seventy}), 0x50, {0xA1}}, 0x50, WithRest({}), kStale},
		{"write without data",
		 [&](std::uint8_t* answer, unsigned* length) { return SDT_WriteAppMsg(1, seventy.data(), 0, answer, length, 0); },
		 {{0x00, 0x03, 0x41, 0x01}, 0x90, {}}, 0x90, WithRest({}), kStale},
	};
	for (const CountedRow& row : rows) {
		SCOPED_TRACE(row.name);
		ScriptedReader reader({row.step});
		Bytes data(128, kUntouched);
		unsigned length = kStale;
		EXPECT_EQ(row.call(data.data(), &length), row.result);
		EXPECT_EQ(data, row.data);
		EXPECT_EQ(length, row.length);
		// Fails if the call returned the right result without using up its scripted exchange.
		EXPECT_TRUE(reader.finished());
	}
}

// These calls have no length output, so the filler after the data is the only evidence of how much
// they wrote.
struct UncountedRow {
	const char* name;
	std::function<int(std::uint8_t* out)> call;
	Step step;
	int result;
	Bytes out;
};

// Unlike the message reads, the usable room and the clock are copied whatever the status, as the
// 0x6F rows show; an answer without data still leaves the buffer alone.
TEST(AppMessages, ConfirmCancelRoomAppNumberAndClock)
{
	const Bytes seventy = Sequence(70);
	const auto getTime = [](std::uint8_t* out) { return SDT_GetCurrTime(1, reinterpret_cast<char*>(out), 0); };
	const std::string clock = "202612161430";
	const Bytes clockBytes(clock.begin(), clock.end());
	// A clock answer fills 13 bytes, 12 characters and a zero. Two characters are followed by 11
	// zeros, and an answer of 14 characters loses its last two. Setting the clock sends 12
	// characters without the zero, hence the length 15, 0x000F.
	const UncountedRow rows[] = {
		{"confirm differs from write in the parameter only",
		 [&](std::uint8_t*) { return SDT_WriteAppMsgOK(1, seventy.data(), 70, 0); },
		 {Concat({{0x00, 0x49, 0x41, 0x00}, seventy}), 0x90, {0x01}}, 0x90, WithRest({})},
		{"cancel", [](std::uint8_t*) { return SDT_CancelWriteAppMsg(1, 0); }, {Packet(0x41, 0xFF), 0x90, {}}, 0x90,
		 WithRest({})},
		{"usable room copied whatever the status", [](std::uint8_t* out) { return SDT_UsableAppMsg(1, out, 0); },
		 {Packet(0x41, 0x02), 0x6F, {0x0B, 0xF6}}, 0x6F, WithRest({0x0B, 0xF6})},
		{"usable room, status only", [](std::uint8_t* out) { return SDT_UsableAppMsg(1, out, 0); },
		 {Packet(0x41, 0x02), 0x90, {}}, 0x90, WithRest({})},
		{"usable room, answer length below 5 carries no data",
		 [](std::uint8_t* out) { return SDT_UsableAppMsg(1, out, 0); }, {Packet(0x41, 0x02), 0x90, {}, 0, 0, 3}, 0x90,
		 WithRest({})},
		{"app number", [](std::uint8_t* out) { return SDT_ReadAppNo(1, out, 0); },
		 {Packet(0x14, 0xFF), 0x90, Sequence(9)}, 0x90, WithRest(Sequence(9))},
		{"clock", getTime, {Packet(0x1F, 0x09), 0x90, clockBytes}, 0x90, WithRest(Concat({clockBytes, {0}}))},
		{"clock copied with another status", getTime, {Packet(0x1F, 0x09), 0x6F, clockBytes}, 0x6F,
		 WithRest(Concat({clockBytes, {0}}))},
		{"short clock is zero-filled", getTime, {Packet(0x1F, 0x09), 0x90, {'2', '0'}}, 0x90,
		 WithRest(Concat({{'2', '0'}, Repeat(0, 11)}))},
		{"longer clock answer gives 12 characters", getTime,
		 {Packet(0x1F, 0x09), 0x90, Concat({clockBytes, {'x', 'y'}})}, 0x90, WithRest(Concat({clockBytes, {0}}))},
		{"clock, status only", getTime, {Packet(0x1F, 0x09), 0x90, {}}, 0x90, WithRest({})},
		{"set clock", [&](std::uint8_t*) { return SDT_SetCurrTime(1, clock.c_str(), 0); },
		 {Concat({{0x00, 0x0F, 0x1F, 0x0A}, clockBytes}), 0x90, {}}, 0x90, WithRest({})},
	};
	for (const UncountedRow& row : rows) {
		SCOPED_TRACE(row.name);
		ScriptedReader reader({row.step});
		Bytes out(128, kUntouched);
		EXPECT_EQ(row.call(out.data()), row.result);
		EXPECT_EQ(out, row.out);
		EXPECT_TRUE(reader.finished());
	}
}

TEST(AppMessages, LargestWriteFitsTheFrameAndOneByteMoreIsRefused)
{
	// One byte more than fits. The accepted write sends all but the last byte: 3062 plus 3 is
	// 3065, the 0x0BF9 in its request.
	const Bytes data = Sequence(3063);
	Bytes answer(16);
	unsigned length = kStale;
	{
		// The inner block ends this reader before the next one, with an empty script, takes its
		// place.
		ScriptedReader reader({{Concat({{0x0B, 0xF9, 0x41, 0x01}, Bytes(data.begin(), data.end() - 1)}), 0x90, {}}});
		EXPECT_EQ(SDT_WriteAppMsg(1, data.data(), 3062, answer.data(), &length, 1), 0x90);
		EXPECT_TRUE(reader.finished());
	}
	ScriptedReader reader({});
	EXPECT_EQ(SDT_WriteAppMsg(1, data.data(), 3063, answer.data(), &length, 1), 0x21);
	EXPECT_EQ(SDT_WriteAppMsgOK(1, data.data(), 3063, 1), 0x21);
	// Adding 3 to this length in 32 bits would wrap to 2, so a limit checked only after the
	// addition would let it pass.
	EXPECT_EQ(SDT_WriteAppMsgOK(1, data.data(), 0xFFFFFFFFu, 1), 0x21);
	EXPECT_EQ(length, kStale);
	EXPECT_TRUE(reader.requests().empty());
}

// The clock text must have exactly 12 characters, so 11 and 13 are both refused. A null data
// pointer is refused even with length 0, whereas length 0 with a valid pointer is sent, as the
// table above shows.
TEST(AppMessages, RefuseBadArgumentsBeforeAnyExchange)
{
	ScriptedReader reader({});
	std::uint8_t buffer[16] = {};
	unsigned length = kStale;
	const std::function<int()> calls[] = {
		[] { return SDT_SetCurrTime(1, "20261216143", 1); },
		[] { return SDT_SetCurrTime(1, "2026121614300", 1); },
		[] { return SDT_SetCurrTime(1, nullptr, 1); },
		[] { return SDT_GetCurrTime(1, nullptr, 1); },
		[&] { return SDT_ReadNewAppMsg(1, nullptr, &length, 1); },
		[&] { return SDT_ReadAllAppMsg(1, buffer, nullptr, 1); },
		[&] { return SDT_WriteAppMsg(1, nullptr, 0, buffer, &length, 1); },
		[&] { return SDT_WriteAppMsg(1, buffer, 1, buffer, nullptr, 1); },
		[] { return SDT_WriteAppMsgOK(1, nullptr, 1, 1); },
		[] { return SDT_UsableAppMsg(1, nullptr, 1); },
		[] { return SDT_ReadAppNo(1, nullptr, 1); },
	};
	for (std::size_t i = 0; i < std::size(calls); ++i) {
		SCOPED_TRACE(i);
		EXPECT_EQ(calls[i](), 0x21);
	}
	// A refused call leaves the length as it was, also where the null argument was a different
	// one.
	EXPECT_EQ(length, kStale);
	EXPECT_TRUE(reader.requests().empty());
}

}  // namespace
}  // namespace idreader::test
