/*
 * Checks how the serial rate of a port is found and changed. SDT_GetCOMBaud sends the same probe
 * at one rate after another until the reader answers, and SDT_SetCOMBaud asks the reader to switch
 * and then keeps the new rate both in the port's record and in the stored settings. The scripted
 * reader notes the rate and open flag of each request, which is how the order of the probes is
 * checked. Record and settings outlive a single test, so the fixture sets both before each one.
 */
#include "idreader.h"
#include "scripted_reader.h"
#include "stored_baud.h"

#include "serial/serial_transport.h"
#include "settings/settings_store.h"

#include <gtest/gtest.h>

#include <new>

namespace idreader::test {
namespace {

const Bytes kProbe = Packet(0x12, 0xFF);

// The last field makes the scripted reader answer only a request sent at this rate; a probe at
// another rate uses up the step without success.
Step ProbeAt(std::int32_t rate)
{
	return {kProbe, 0x90, Repeat(0x11, 16), 0, rate};
}

class BaudRate : public ::testing::Test {
protected:
	void SetUp() override
	{
		SetSerialBaudRate(kPort, 115200);
		SetStoredBaud(kPort, 115200);  // also puts the settings in memory for this process
	}
	// The record belongs to the process, so a changed rate would otherwise reach tests outside
	// this fixture.
	void TearDown() override { SetSerialBaudRate(kPort, 115200); }
	static constexpr int kPort = 3;
};

// The record's rate is tried first, then the list from 115200 downwards without repeating it, and
// the search stops at the first answer or after five probes. With 4800 in the record, that probe
// takes one of the five places and 9600 is not reached.
TEST_F(BaudRate, ProbesTheCandidatesAndRestoresTheRecord)
{
	struct Row {
		const char* name;
		std::int32_t recordRate;
		std::int32_t readerRate;  // 0: no reader
		std::vector<std::int32_t> probed;
		int result;
		unsigned found;
	};
	const Row rows[] = {
		{"reader at 9600", 115200, 9600, {115200, 57600, 38400, 19200, 9600}, 0x90, 9600},
		{"reader at the record's rate", 38400, 38400, {38400}, 0x90, 38400},
		{"record rate tried first, not again", 19200, 9600, {19200, 115200, 57600, 38400, 9600}, 0x90, 9600},
		{"no reader", 115200, 0, {115200, 57600, 38400, 19200, 9600}, 5, 0},
		{"record rate off the list: 9600 never tried", 4800, 9600, {4800, 115200, 57600, 38400, 19200}, 5, 0},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.name);
		SetSerialBaudRate(kPort, row.recordRate);
		std::vector<Step> steps;
		// One step for each expected probe. Without a reader each of them fails with 2, and the
		// search as a whole then gives 5.
		for (std::size_t i = 0; i < row.probed.size(); ++i)
			steps.push_back(row.readerRate ? ProbeAt(row.readerRate) : Step{kProbe, 0x90, {}, 2});
		ScriptedReader reader(steps);
		unsigned found = 0;
		EXPECT_EQ(SDT_GetCOMBaud(kPort, &found), row.result);
		EXPECT_EQ(found, row.found);
		EXPECT_EQ(reader.rates(), row.probed);
		EXPECT_EQ(reader.openFlags(), std::vector<int>(row.probed.size(), 1));
		// Finding a reader at another rate does not adopt it: the record is back at its starting
		// value.
		EXPECT_EQ(SerialBaudRate(kPort), row.recordRate);
		EXPECT_TRUE(reader.finished());
	}
}

// Ports 17 and 1001 give 1, but 0 and negative numbers give 5, the same result as when no reader
// answers. The output keeps its 77 in each case.
TEST_F(BaudRate, GetRefusesPortsWithoutRecord)
{
	ScriptedReader reader({});
	unsigned found = 77;
	EXPECT_EQ(SDT_GetCOMBaud(17, &found), 1);
	EXPECT_EQ(SDT_GetCOMBaud(1001, &found), 1);
	EXPECT_EQ(SDT_GetCOMBaud(0, &found), 5);
	EXPECT_EQ(SDT_GetCOMBaud(-4, &found), 5);
	EXPECT_EQ(SDT_GetCOMBaud(kPort, nullptr), 0x21);
	EXPECT_EQ(found, 77u);
	EXPECT_TRUE(reader.requests().empty());
}

// An answer with whatever status counts as a switch, so even 0x21 moves record and settings to
// 19200. Only a failed exchange, 1 or 2, leaves both at 57600.
TEST_F(BaudRate, SetSwitchesTheReaderAndStoresTheNewRate)
{
	struct Row {
		const char* name;
		unsigned newRate;
		std::uint8_t code;
		std::uint8_t sw3;
		std::int32_t failure;
		int result;
		std::int32_t recordAfter;
	};
	const Row rows[] = {
		{"to 9600", 9600, 4, 0x90, 0, 0x90, 9600},
		{"to 57600", 57600, 1, 0x90, 0, 0x90, 57600},
		{"status other than success still switches", 19200, 3, 0x21, 0, 0x21, 19200},
		{"no answer keeps the rate", 9600, 4, 0x90, 2, 2, 57600},
		{"port cannot be opened keeps the rate", 38400, 2, 0x90, 1, 1, 57600},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.name);
		// The port's rate is 57600 and the reader runs at 115200: the request goes out at the
		// caller's current rate.
		SetSerialBaudRate(kPort, 57600);
		SetStoredBaud(kPort, 57600);
		ScriptedReader reader({{Packet(0x60, row.code), row.sw3, {}, row.failure}});
		EXPECT_EQ(SDT_SetCOMBaud(kPort, 115200, row.newRate), row.result);
		EXPECT_EQ(reader.rates(), std::vector<std::int32_t>{115200});
		EXPECT_EQ(reader.openFlags(), std::vector<int>{1});
		EXPECT_EQ(SerialBaudRate(kPort), row.recordAfter);
		EXPECT_EQ(StoredBaud(kPort), row.recordAfter);
	}
}

TEST_F(BaudRate, SetKeepsTheNewRateWhenTheStoreThrows)
{
	// Reading and writing both throw, so the failure comes whichever the call does first.
	struct ThrowingStore final : SettingsStore {
		std::optional<std::string> readString(std::string_view, std::string_view) override { throw std::bad_alloc(); }
		bool writeString(std::string_view, std::string_view, std::string_view) override { throw std::bad_alloc(); }
	} store;
	SetSettingsForTesting(&store);
	ScriptedReader reader({{Packet(0x60, 4), 0x90, {}}});
	EXPECT_EQ(SDT_SetCOMBaud(kPort, 115200, 9600), 0x90);
	// The reader has already switched by the time storing fails, so the record must follow it or
	// the next request would go out at the wrong rate.
	EXPECT_EQ(SerialBaudRate(kPort), 9600);
	EXPECT_EQ(StoredBaud(kPort), 115200);  // back on the memory store
}

// The new rate is checked before the port: port 0 gives 1 with 9600 but 0x21 with 4800, which
// cannot be set.
TEST_F(BaudRate, SetRefusesBeforeAnyExchange)
{
	SetStoredBaud(kPort, 115200);
	ScriptedReader reader({});
	EXPECT_EQ(SDT_SetCOMBaud(kPort, 115200, 4800), 0x21);
	EXPECT_EQ(SDT_SetCOMBaud(17, 115200, 9600), 1);
	EXPECT_EQ(SDT_SetCOMBaud(0, 115200, 9600), 1);
	EXPECT_EQ(SDT_SetCOMBaud(0, 115200, 4800), 0x21);
	EXPECT_TRUE(reader.requests().empty());
	EXPECT_EQ(SerialBaudRate(kPort), 115200);
	EXPECT_EQ(StoredBaud(kPort), 115200);
}

}  // namespace
}  // namespace idreader::test
