/*
 * Tests the choice of enumeration mode from the settings and then the plain mode, in which readers
 * get slots 1 to 16 in listing order. A fixture attaches three fake readers and starts the
 * transport; the tests then plug, unplug, open, list and exchange. Opening a port or listing
 * readers first brings the binding up to date with what is attached, so the tests change the fake
 * devices and let the next call notice. Counters in the fake show how many handles were opened and
 * how many are still live.
 */
#include "usb/usb_binding.h"

#include "core/result_codes.h"
#include "fakes.h"

#include <gtest/gtest.h>

#include <array>

namespace idreader {
namespace {

using namespace idreader::testing;

TEST(ReadToolFlag, ChoosesTheModeFromTheFirstTwoBytes)
{
	struct Row {
		const char* name;
		std::optional<std::string> value;
		bool writable;
		UsbEnumerationMode mode;
		std::optional<std::string> stored;  // what the store holds afterwards
		bool bareSection;                   // [SAM_USBFlag] present without ToolFlag
	};
	// Just "0" and the empty value choose plain mode among the stored values; "01" already differs
	// in its second byte. A value is written solely when the whole section is missing and the
	// store accepts writes.
	const Row rows[] = {
		{"missing: created as 0", std::nullopt, true, UsbEnumerationMode::kPlain, "0", false},
		{"missing and unwritable", std::nullopt, false, UsbEnumerationMode::kPlain, std::nullopt, false},
		{"section without the value: left as it is", std::nullopt, true, UsbEnumerationMode::kPlain, std::nullopt, true},
		{"0", "0", true, UsbEnumerationMode::kPlain, "0", false},
		{"empty", "", true, UsbEnumerationMode::kPlain, "", false},
		{"1", "1", true, UsbEnumerationMode::kRegistry, "1", false},
		{"longer value starting 0", "01", true, UsbEnumerationMode::kRegistry, "01", false},
		{"longer value", "10", true, UsbEnumerationMode::kRegistry, "10", false},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.name);
		MemorySettings settings;
		settings.writable = row.writable;
		if (row.bareSection)
			settings.sections.insert("sam_usbflag");
		// Stored under lower-case names, while the check below reads with mixed case and expects
		// the same entry.
		if (row.value)
			settings.values[{"sam_usbflag", "toolflag"}] = *row.value;
		EXPECT_EQ(ReadToolFlag(settings), row.mode);
		EXPECT_EQ(settings.readString("SAM_USBFlag", "ToolFlag"), row.stored);
	}
}

class PlainMode : public ::testing::Test {
protected:
	void SetUp() override
	{
		// Attached before startUp, because start-up takes its listing from what is attached at
		// that moment.
		for (const char* path : {"/r/a.sock", "/r/b.sock", "/r/c.sock"})
			devices.attach(path, {});
		transport.startUp();
	}

	// Pairs come in the order of the transport's entries, which after a replug is not the order of
	// the slots.
	std::vector<std::pair<int, std::string>> bindings() const
	{
		std::vector<std::pair<int, std::string>> out;
		for (const UsbReaderEntry& entry : transport.entries())
			out.emplace_back(entry.slot, entry.path);
		return out;
	}

	std::int32_t exchange(int slot)
	{
		std::array<std::uint8_t, kFrameBufferSize> buffer{0x00, 0x03, 0x11, 0xFF};
		std::uint32_t answer_length = 0;
		return transport.transceive(slot, buffer.data(), buffer.data(), &answer_length);
	}

	MemorySettings settings;
	FakeUsbDevices devices;
	// Declared last and therefore destroyed first, while the devices and settings it points to
	// still exist.
	UsbTransport transport{&devices, &settings};
};

TEST_F(PlainMode, StartUpNumbersReadersInListingOrderWithoutOpeningThem)
{
	// The settings are empty here, so the missing flag selects plain mode.
	EXPECT_EQ(transport.mode(), UsbEnumerationMode::kPlain);
	EXPECT_EQ(bindings(), (std::vector<std::pair<int, std::string>>{{1, "/r/a.sock"}, {2, "/r/b.sock"}, {3, "/r/c.sock"}}));
	EXPECT_EQ(transport.freeSlots(), (std::vector<int>{4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
	EXPECT_EQ(devices.opens, 0);
}

TEST_F(PlainMode, ReplugReusesTheLowestFreeSlotAndOthersKeepTheirs)
{
	// Opened so that the reader about to vanish has a live handle to close.
	ASSERT_EQ(transport.openPort(2), kAnswerReceived);
	devices.detach("/r/b.sock");
	devices.attach("/r/0new.sock", {});
	devices.attached = {"/r/0new.sock", "/r/a.sock", "/r/c.sock"};  // the new one listed first

	// Opening port 1 refreshes the whole binding. The entry for b.sock goes and frees slot 2, the
	// survivors keep order and slot, and the new reader is appended with slot 2 although it is
	// listed first.
	ASSERT_EQ(transport.openPort(1), kAnswerReceived);
	EXPECT_EQ(bindings(), (std::vector<std::pair<int, std::string>>{{1, "/r/a.sock"}, {3, "/r/c.sock"}, {2, "/r/0new.sock"}}));
	EXPECT_EQ(devices.live("/r/b.sock"), 0) << "the vanished reader's handle is closed";
	EXPECT_EQ(transport.freeSlots().front(), 4);

	// A reader plugged in later takes 4; unplugging two frees 1 and 3, handed out lowest first.
	devices.attach("/r/d.sock", {});
	// The refresh gives d.sock the lowest free slot, 4, and the same call then opens it.
	ASSERT_EQ(transport.openPort(4), kAnswerReceived);
	devices.detach("/r/a.sock");
	devices.detach("/r/c.sock");
	devices.attach("/r/e.sock", {});
	// The open fails, yet its refresh has taken effect: slots 1 and 3 became free, e.sock took 1,
	// and nothing is left for 3.
	EXPECT_EQ(transport.openPort(3), kPortError);
	EXPECT_EQ(bindings(), (std::vector<std::pair<int, std::string>>{{2, "/r/0new.sock"}, {4, "/r/d.sock"}, {1, "/r/e.sock"}}));
	EXPECT_EQ(transport.freeSlots(), (std::vector<int>{3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
}

TEST_F(PlainMode, OpenFailures)
{
	EXPECT_EQ(transport.openPort(5), kPortError) << "only three readers attached";
	EXPECT_EQ(transport.openError(5), 0) << "no reader to open is no system error";

	devices.readers["/r/b.sock"].refusesOpen = true;
	EXPECT_EQ(transport.openPort(2), kPortError);
	EXPECT_EQ(transport.openError(2), EACCES);
	devices.readers["/r/b.sock"].refusesOpen = false;
	EXPECT_EQ(transport.openPort(2), kAnswerReceived);
	EXPECT_EQ(transport.openError(2), 0) << "an open that succeeds clears it";

	devices.listFails = true;
	// The reader is gone, but with the listing failing the transport cannot learn which entries to
	// drop, so all three stay.
	devices.detach("/r/a.sock");
	EXPECT_EQ(transport.openPort(1), kPortError);
	EXPECT_EQ(bindings().size(), 3u) << "a failed listing leaves the binding alone";
}

TEST_F(PlainMode, ExchangeNeedsAnOpenSlotAndFailuresLeaveItOpen)
{
	EXPECT_EQ(exchange(1), kPortError) << "bound but not open";
	EXPECT_EQ(exchange(9), kPortError) << "not bound";

	ASSERT_EQ(transport.openPort(1), kAnswerReceived);
	EXPECT_EQ(exchange(1), kAnswerReceived);
	// Lets the first three steps succeed and fails the last one, so the error arises in the middle
	// of an exchange on an open slot.
	devices.readers["/r/a.sock"].failing = kIoctlReadBody;
	EXPECT_EQ(exchange(1), kExchangeError);
	EXPECT_TRUE(transport.entries()[0].open);
}

TEST_F(PlainMode, ReopenReplacesTheHandleAndCloseClosesOnce)
{
	ASSERT_EQ(transport.openPort(1), kAnswerReceived);
	// Opening again without a close must not leave the earlier handle behind, hence one live
	// handle below.
	ASSERT_EQ(transport.openPort(1), kAnswerReceived);
	EXPECT_EQ(devices.live("/r/a.sock"), 1);

	transport.closePort(1);
	// Closing a closed slot, or slot 12 which has no reader, does nothing.
	transport.closePort(1);
	transport.closePort(12);
	EXPECT_EQ(devices.liveTotal(), 0);
	EXPECT_FALSE(transport.entries()[0].open);
}

TEST_F(PlainMode, ListingBringsTheBindingUpToDateAsAnOpenWould)
{
	ASSERT_EQ(transport.openPort(2), kAnswerReceived);
	devices.detach("/r/a.sock");
	devices.attach("/r/d.sock", {});
	const std::optional<std::vector<UsbReaderListing>> listing = transport.listReaders();
	ASSERT_TRUE(listing);
	std::vector<std::pair<int, std::string>> listed;
	for (const UsbReaderListing& reader : *listing)
		listed.emplace_back(reader.slot, reader.path);
	// Slot 1 was freed by a.sock and passes to d.sock, which is listed last.
	EXPECT_EQ(listed, (std::vector<std::pair<int, std::string>>{{2, "/r/b.sock"}, {3, "/r/c.sock"}, {1, "/r/d.sock"}}));
	EXPECT_EQ(bindings(), (std::vector<std::pair<int, std::string>>{{2, "/r/b.sock"}, {3, "/r/c.sock"}, {1, "/r/d.sock"}}));
	// Entry 0 is now b.sock in slot 2, since a.sock has left the front of the table.
	EXPECT_TRUE(transport.entries()[0].open) << "a reader still attached keeps its open channel";
	EXPECT_EQ(devices.opens, 1) << "plain mode lists without opening";

	devices.listFails = true;
	EXPECT_FALSE(transport.listReaders());
}

TEST_F(PlainMode, AtMostSixteenReadersAreBound)
{
	// With the three from the fixture 23 readers are attached. Slots 4 to 16 take thirteen of the
	// new ones, x100 to x112, and the other seven get none.
	for (int i = 0; i < 20; ++i)
		devices.attach("/r/x" + std::to_string(100 + i) + ".sock", {});
	ASSERT_EQ(transport.openPort(16), kAnswerReceived);
	EXPECT_EQ(transport.entries().size(), 16u);
	EXPECT_TRUE(transport.freeSlots().empty());
	EXPECT_EQ(transport.entries().back().path, "/r/x112.sock");
}

TEST_F(PlainMode, StartUpAgainResetsTheBookkeeping)
{
	ASSERT_EQ(transport.openPort(1), kAnswerReceived);
	devices.detach("/r/a.sock");
	transport.startUp();
	// Numbering begins again at 1, so b.sock moves from slot 2 to 1. A refresh would have left it
	// at 2.
	EXPECT_EQ(bindings(), (std::vector<std::pair<int, std::string>>{{1, "/r/b.sock"}, {2, "/r/c.sock"}}));
	EXPECT_EQ(devices.liveTotal(), 0);
}

}  // namespace
}  // namespace idreader
