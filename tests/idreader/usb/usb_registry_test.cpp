/*
 * Tests the registry mode, in which a reader's slot comes from a stored record of its identity and
 * not from the listing order. Each test writes a registry into the in-memory settings, attaches
 * fake readers that answer with chosen identities, and starts the transport. Opening a port then
 * has to find the reader whose identity is recorded for that slot, wherever it is attached. The
 * result codes tell apart a slot that is not registered, one that is disabled, and a registered
 * reader that cannot be reached.
 */
#include "usb/usb_binding.h"

#include "core/result_codes.h"
#include "fakes.h"

#include <gtest/gtest.h>

namespace idreader {
namespace {

using namespace idreader::testing;

const SamId kIdA = MakeSamId(0x10);
const SamId kIdB = MakeSamId(0x40);
const SamId kIdC = MakeSamId(0x70);

// Answers the identity request with 15 bytes, too few to be accepted as an identity.
FakeReader ShortIdentity()
{
	FakeReader reader = Reader(kIdC);
	reader.identityData = Bytes(15, 0x70);
	return reader;
}

class RegistryMode : public ::testing::Test {
protected:
	// Sets just the mode flag. startUp is left to each test, because the registry has to be
	// written before it runs.
	void SetUp() override { settings.values[{"sam_usbflag", "toolflag"}] = "1"; }

	std::vector<std::pair<int, std::string>> bindings() const
	{
		std::vector<std::pair<int, std::string>> out;
		for (const UsbReaderEntry& entry : transport.entries())
			out.emplace_back(entry.slot, entry.path);
		return out;
	}

	MemorySettings settings;
	FakeUsbDevices devices;
	UsbTransport transport{&devices, &settings};
};

TEST_F(RegistryMode, SlotsFollowTheRecordedIdentities)
{
	// Each record holds identity, slot and status, so kIdA belongs in slot 3 and kIdB in slot 7.
	WriteRegistry(settings, {{kIdA, 3, 1}, {kIdB, 7, 1}});
	devices.attach("/r/a.sock", Reader(kIdB));
	devices.attach("/r/b.sock", Reader(kIdA));
	devices.attach("/r/c.sock", Reader(kIdC));  // attached, not registered
	transport.startUp();

	ASSERT_EQ(transport.mode(), UsbEnumerationMode::kRegistry);
	// Entries follow the listing while slots follow the identities: a.sock answers as kIdB and so
	// comes first with slot 7.
	EXPECT_EQ(bindings(), (std::vector<std::pair<int, std::string>>{{7, "/r/a.sock"}, {3, "/r/b.sock"}}));
	EXPECT_EQ(transport.entries()[0].samId, kIdB);
	EXPECT_EQ(devices.liveTotal(), 0) << "start-up leaves every reader closed";

	EXPECT_EQ(transport.openPort(3), kAnswerReceived);
	EXPECT_EQ(transport.openPort(7), kAnswerReceived);
	EXPECT_EQ(devices.live("/r/b.sock"), 1);
	EXPECT_EQ(devices.live("/r/a.sock"), 1);
	// No record names slots 1 and 16, so they are refused as unregistered although an unregistered
	// reader is attached.
	EXPECT_EQ(transport.openPort(1), kSlotNotRegistered);
	EXPECT_EQ(transport.openPort(16), kSlotNotRegistered);

	// Reopening an open slot identifies the reader again and keeps one handle.
	EXPECT_EQ(transport.openPort(3), kAnswerReceived);
	EXPECT_EQ(devices.live("/r/b.sock"), 1);

	// The listing: every attached reader, bound or not; one that does not tell its identity
	// is bound to no slot. Listing binds nothing.
	devices.readers["/r/c.sock"].failing = kIoctlSendBody;
	const std::optional<std::vector<UsbReaderListing>> listing = transport.listReaders();
	ASSERT_TRUE(listing);
	ASSERT_EQ(listing->size(), 3u);
	EXPECT_EQ((*listing)[0].slot, 7);
	EXPECT_EQ((*listing)[1].slot, 3);
	// Slot 0 marks a reader that is listed but not bound.
	EXPECT_EQ((*listing)[2].slot, 0);
	EXPECT_EQ(bindings().size(), 2u);
}

TEST_F(RegistryMode, MovedReaderIsFoundUnderItsNewPath)
{
	WriteRegistry(settings, {{kIdA, 3, 1}});
	devices.attach("/r/a.sock", Reader(kIdA));
	transport.startUp();
	devices.detach("/r/a.sock");
	devices.attach("/r/z.sock", Reader(kIdA));

	// The open compares identities and not paths, so the entry moves to z.sock without another
	// start-up.
	EXPECT_EQ(transport.openPort(3), kAnswerReceived);
	EXPECT_EQ(bindings(), (std::vector<std::pair<int, std::string>>{{3, "/r/z.sock"}}));

	// Another reader now answers at the old path with another identity: not bound.
	devices.detach("/r/z.sock");
	devices.attach("/r/a.sock", Reader(kIdC));
	// The slot is still registered, so the result is a port error and not kSlotNotRegistered. The
	// reader that answered with the wrong identity must be closed again, as the next check shows.
	EXPECT_EQ(transport.openPort(3), kPortError);
	EXPECT_EQ(devices.live("/r/a.sock"), 0);
}

TEST_F(RegistryMode, StatusRules)
{
	struct Row {
		const char* name;
		std::uint8_t status;
		// Decides whether start-up can bind the reader or openPort has to find it later. Status 2
		// is accepted in the first case and refused in the second; 0 is refused in both and 1
		// accepted in both.
		bool attached_at_load;
		std::int32_t result;
	};
	const Row rows[] = {
		{"usable at load", 1, true, kAnswerReceived},
		{"status 2 at load opens", 2, true, kAnswerReceived},
		{"status 0 at load", 0, true, kSlotDisabled},
		{"usable after load", 1, false, kAnswerReceived},
		{"status 2 after load", 2, false, kSlotDisabled},
		{"status 0 after load", 0, false, kSlotDisabled},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.name);
		// Each row gets its own store, devices and transport, so nothing carries over from the row
		// before.
		MemorySettings store;
		store.values[{"sam_usbflag", "toolflag"}] = "1";
		WriteRegistry(store, {{kIdA, 5, row.status}});
		FakeUsbDevices attached;
		if (row.attached_at_load)
			attached.attach("/r/a.sock", Reader(kIdA));
		UsbTransport binding(&attached, &store);
		binding.startUp();
		if (!row.attached_at_load)
			attached.attach("/r/a.sock", Reader(kIdA));
		EXPECT_EQ(binding.openPort(5), row.result);
	}
}

TEST_F(RegistryMode, ReadersThatGetNoEntry)
{
	// Slots 0 and 17 lie outside 1 to 16. The record for slot 2 is valid, but neither reader meant
	// for it delivers a usable identity.
	WriteRegistry(settings, {{kIdA, 0, 1}, {kIdB, 17, 1}, {kIdC, 2, 1}});
	devices.attach("/r/a.sock", Reader(kIdA));                               // registered without a slot
	devices.attach("/r/b.sock", Reader(kIdB));                               // slot no port can name
	devices.attach("/r/c.sock", ShortIdentity());    // identity answer too short
	devices.attach("/r/d.sock", Reader(kIdC, kIoctlReadHeader));      // identity request fails
	transport.startUp();
	EXPECT_TRUE(transport.entries().empty());
	EXPECT_EQ(transport.openPort(2), kPortError) << "registered, but no attached reader answers with its identity";
	EXPECT_EQ(devices.liveTotal(), 0);
}

TEST_F(RegistryMode, UnreadableRegistryBindsNothingAndEveryOpenGives4)
{
	struct Row {
		const char* name;
		// Puts the registry into the state named by the row; the mode flag is already set by then.
		std::function<void(MemorySettings&)> prepare;
	};
	// The optional last argument of WriteRegistry replaces the stored count: 0 readers in one row,
	// and 2 with a single record in another.
	const Row rows[] = {
		{"devicesNum missing", [](MemorySettings&) {}},
		{"devicesNum 0", [](MemorySettings& s) { WriteRegistry(s, {}, 0); }},
		{"devicesNum damaged", [](MemorySettings& s) {
			 WriteRegistry(s, {{kIdA, 1, 1}});
			 s.values[{"usb!", "devicesnum"}] = "0102";
		 }},
		{"lists shorter than the count", [](MemorySettings& s) { WriteRegistry(s, {{kIdA, 1, 1}}, 2); }},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.name);
		MemorySettings store;
		store.values[{"sam_usbflag", "toolflag"}] = "1";
		row.prepare(store);
		FakeUsbDevices attached;
		attached.attach("/r/a.sock", Reader(kIdA));
		UsbTransport binding(&attached, &store);
		binding.startUp();
		EXPECT_TRUE(binding.entries().empty());
		// Slot 1 is covered too: some rows hold a record for it and its reader is attached, yet an
		// unreadable registry counts as having no records at all.
		for (int slot = 1; slot <= kUsbSlotCount; ++slot)
			EXPECT_EQ(binding.openPort(slot), kSlotNotRegistered) << slot;
		EXPECT_EQ(attached.liveTotal(), 0);
	}
}

TEST_F(RegistryMode, CountAboveSixteenKeepsTheFirstSixteen)
{
	std::vector<RegisteredReader> registered;
	// Seeds are k * 15, at most 17 * 15 = 255, which still fits a byte. Slots are k % 16 + 1, so
	// the last two records repeat slots 1 and 2.
	for (int k = 0; k < 18; ++k)
		registered.push_back({MakeSamId(static_cast<std::uint8_t>(k * 15)), static_cast<std::uint8_t>(k % 16 + 1), 1});
	WriteRegistry(settings, registered);
	const UsbRegistry registry = LoadUsbRegistry(settings);
	ASSERT_EQ(registry.count, 16);
	EXPECT_EQ(registry.samIds[15], MakeSamId(15 * 15));
	// Slot 0 means not found. This identity was recorded for slot 1 but is the seventeenth record.
	EXPECT_EQ(LookupRegisteredSlot(registry, MakeSamId(16 * 15)).slot, 0) << "reader 17 is beyond the kept readers";
	EXPECT_EQ(LookupRegisteredSlot(registry, MakeSamId(5 * 15)).slot, 6);

	SamId id{};
	// The reverse lookup, from slot to identity; slot 16 belongs to k = 15, the last record kept.
	EXPECT_EQ(FindRegisteredReader(registry, 16, &id), kAnswerReceived);
	EXPECT_EQ(id, MakeSamId(15 * 15));
}

TEST_F(RegistryMode, ListingFailureGives1)
{
	WriteRegistry(settings, {{kIdA, 3, 1}});
	devices.attach("/r/a.sock", Reader(kIdA));
	transport.startUp();
	devices.listFails = true;
	EXPECT_EQ(transport.openPort(3), kPortError);
	// Slot 4 has no record, yet the result is the port error: a failed listing takes precedence
	// over the check for registration.
	EXPECT_EQ(transport.openPort(4), kPortError);
}

}  // namespace
}  // namespace idreader
