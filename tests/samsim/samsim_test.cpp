/*
 * Tests the simulated reader from the inside, without sockets or processes. A parser cuts requests
 * out of a byte stream, a module turns each request into a reply, and a simulator encodes that
 * reply and bends it as its faults demand. Requests pass between them as length, command,
 * parameter and data, with the result of the check byte kept apart as a flag.
 */
#include "module.h"
#include "simulator.h"

#include <gtest/gtest.h>

namespace samsim {
namespace {

TEST(RequestParser, FindsFramesInNoiseAndChecksThem)
{
	RequestParser parser;
	// The first check is right, since 00 ^ 03 ^ 11 ^ FF = ED. The second frame would need EE, and
	// the third lacks its last byte.
	const Bytes stream = {0x00, 0x13, 0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00, 0x03, 0x11, 0xFF, 0xED,   // status
	                      0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00, 0x03, 0x12, 0xFF, 0x00,               // bad check
	                      0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00, 0x04, 0x61, 0xFF, 0x01};             // incomplete
	// Fed a byte at a time, as a line delivers it.
	std::vector<std::pair<Bytes, bool>> got;
	for (std::uint8_t b : stream) {
		parser.feed(&b, 1);
		// Until a frame is complete, next() returns nothing and the bytes fed so far are kept.
		while (auto request = parser.next())
			got.push_back(*request);
	}
	ASSERT_EQ(got.size(), 2u);
	EXPECT_EQ(got[0].first, (Bytes{0x00, 0x03, 0x11, 0xFF}));
	EXPECT_TRUE(got[0].second);
	EXPECT_EQ(got[1].first, (Bytes{0x00, 0x03, 0x12, 0xFF}));
	// A frame with a bad check is still delivered, marked false, so that the simulator can answer
	// it with an error status.
	EXPECT_FALSE(got[1].second);
	// The missing byte: 00 ^ 04 ^ 61 ^ FF ^ 01 = 9B.
	const std::uint8_t check = 0x9B;
	parser.feed(&check, 1);
	auto last = parser.next();
	ASSERT_TRUE(last);
	EXPECT_EQ(last->first, (Bytes{0x00, 0x04, 0x61, 0xFF, 0x01}));
	EXPECT_TRUE(last->second);
}

TEST(Module, HandlerTableAndStandardRequests)
{
	Module module;
	EXPECT_EQ(module.handle(Bytes{0x00, 0x03, 0x11, 0xFF}).sw3, 0x90);
	const Reply id = module.handle(Bytes{0x00, 0x03, 0x12, 0xFF});
	EXPECT_EQ(id.data, Bytes(module.samId.begin(), module.samId.end()));
	EXPECT_EQ(module.handle(Bytes{0x00, 0x03, 0x77, 0x01}).sw3, kStatusWrongCommand);
	// A request too short to hold a command is answered like an unknown one.
	EXPECT_EQ(module.handle(Bytes{0x00}).sw3, kStatusWrongCommand);

	// An exact parameter wins over the command's catch-all.
	module.setHandler(0x30, kAnyParameter, [](Module&, const Request&) { return Reply{0, 0, 0x41, {}}; });
	// The data is what follows the parameter, so 00 04 30 05 07 gives back just 07.
	module.setHandler(0x30, 0x05, [](Module&, const Request& r) { return Reply{0, 0, 0x90, Bytes(r.data.begin(), r.data.end())}; });
	EXPECT_EQ(module.handle(Bytes{0x00, 0x03, 0x30, 0x01}).sw3, 0x41);
	EXPECT_EQ(module.handle(Bytes{0x00, 0x04, 0x30, 0x05, 0x07}).data, Bytes{0x07});

	// Handlers can keep their own state in the module: both calls reach the same Counter, so the
	// second returns 2.
	struct Counter {
		int calls = 0;
	};
	module.setHandler(0x14, 0xFF, [](Module& m, const Request&) { return Reply{0, 0, static_cast<std::uint8_t>(++m.extension<Counter>().calls), {}}; });
	module.handle(Bytes{0x00, 0x03, 0x14, 0xFF});
	EXPECT_EQ(module.handle(Bytes{0x00, 0x03, 0x14, 0xFF}).sw3, 2);
}

TEST(Simulator, FaultsShapeTheWire)
{
	// A default reply is plain success, 00 00 90. Encoding adds the preamble, the length 4 and the
	// check 04 ^ 90 = 94.
	const Bytes ok = EncodeAnswer(Reply{});
	ASSERT_EQ(ok, (Bytes{0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00, 0x04, 0x00, 0x00, 0x90, 0x94}));
	struct Row {
		const char* fault;
		bool silent;
		Bytes bytes;
		bool hangUp;
	};
	// A wrong check is the right one inverted: 94 becomes 6B. Padding by 2 raises the length to 6,
	// and the equal pad bytes cancel out, so the check is 06 ^ 90 = 96.
	const Row rows[] = {
		{"none", false, ok, false},
		{"silence", true, {}, false},
		{"partial:7", false, Bytes(ok.begin(), ok.begin() + 7), false},
		{"unplug:3", false, Bytes(ok.begin(), ok.begin() + 3), true},
		{"wrong-check", false, {0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00, 0x04, 0x00, 0x00, 0x90, 0x6B}, false},
		{"noise:0102", false, {0x01, 0x02, 0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00, 0x04, 0x00, 0x00, 0x90, 0x94}, false},
		{"preamble:AA9669", false, {0xAA, 0x96, 0x69, 0x00, 0x04, 0x00, 0x00, 0x90, 0x94}, false},
		{"pad:2", false, {0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00, 0x06, 0x00, 0x00, 0x90, 0x5A, 0x5A, 0x96}, false},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.fault);
		Simulator sim;
		Faults faults;
		ASSERT_TRUE(ParseFault(row.fault, faults));
		sim.setFaults(faults);
		// The second argument says whether the check byte of the request was right.
		const Response response = sim.respond(Bytes{0x00, 0x03, 0x11, 0xFF}, true);
		EXPECT_EQ(response.silent, row.silent);
		EXPECT_EQ(response.bytes, row.bytes);
		EXPECT_EQ(response.hangUp, row.hangUp);
	}
	Faults faults;
	// These lack a count, give one that is not a number, have an odd number of hex digits, use a
	// non-hex letter or name no fault.
	for (const char* bad : {"partial:", "pad:x", "noise:ABC", "preamble:GG", "explode"})
		EXPECT_FALSE(ParseFault(bad, faults)) << bad;
	// A request with a bad check byte gets the module's check-sum status.
	Simulator sim;
	// Byte 9 is the third status byte, after five preamble, two length and two other status bytes.
	EXPECT_EQ(sim.respond(Bytes{0x00, 0x03, 0x11, 0xFF}, false).bytes[9], kStatusChecksum);
}

}  // namespace
}  // namespace samsim
