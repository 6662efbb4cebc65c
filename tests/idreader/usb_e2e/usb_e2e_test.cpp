/*
 * Loads the reader library and calls its exported functions on USB ports, with simulated readers
 * behind sockets in a scratch folder. A test plugs readers, calls load() to write the settings and
 * start the library, then tells from the status byte which reader answered on a port. Readers can
 * be plugged, unplugged or given faults while the library stays loaded. On teardown the library
 * goes first, then the readers, and the open descriptors must match those noted at setup.
 */
#include "library_under_test.h"

#include "simulator.h"
#include "usb_link.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>

namespace {

using namespace e2e;
namespace fs = std::filesystem;

// A call returns either one of these codes or the status byte of the module. Readers are therefore
// plugged with values such as 0x91 or 0x97, which cannot be mistaken for a library code.
constexpr int kSuccess = 0x90;
constexpr int kPortError = 1;
constexpr int kExchangeError = 3;
constexpr int kSlotNotRegistered = 4;
constexpr int kSlotDisabled = 6;

using SamId = std::array<std::uint8_t, 16>;

// Spreads a seed over 16 bytes in steps of 3, so 0x30 gives 30, 33, 36 and so on up to 5D. Two
// different seeds differ in every byte.
SamId MakeSamId(std::uint8_t seed)
{
	SamId id;
	for (std::size_t i = 0; i < id.size(); ++i)
		id[i] = static_cast<std::uint8_t>(seed + 3 * i);
	return id;
}

// The structure encoding of the settings file: hex digits of the bytes, then their sum.
std::string Struct(const std::vector<std::uint8_t>& bytes)
{
	// The bytes 3, 7 and 9 become 03070913, since their sum is 19, or 0x13.
	static constexpr char kDigits[] = "0123456789ABCDEF";
	std::string text;
	unsigned sum = 0;
	auto put = [&text](std::uint8_t b) {
		text += kDigits[b >> 4];
		text += kDigits[b & 0x0F];
	};
	for (std::uint8_t b : bytes) {
		put(b);
		sum += b;
	}
	// Only the low byte of the sum is written, so long lists such as the identities wrap around.
	put(static_cast<std::uint8_t>(sum));
	return text;
}

// One registry entry. Status 1 makes the slot usable; status 0 makes calls on it return
// kSlotDisabled.
struct Registered {
	SamId samId;
	std::uint8_t slot;
	std::uint8_t status;
};

// Writes the entries as parallel lists: position i in SAMIDs, UsbID and Status describes the same
// reader. Each list carries one sum at its end, not one per entry.
std::string RegistrySection(const std::vector<Registered>& readers)
{
	std::vector<std::uint8_t> ids, slots, statuses;
	for (const Registered& r : readers) {
		ids.insert(ids.end(), r.samId.begin(), r.samId.end());
		slots.push_back(r.slot);
		statuses.push_back(r.status);
	}
	return "[USB!]\ndevicesNum=" + Struct({static_cast<std::uint8_t>(readers.size())}) + "\nSAMIDs=" + Struct(ids) +
	       "\nUsbID=" + Struct(slots) + "\nStatus=" + Struct(statuses) + "\n";
}

// One simulated reader plugged in as NAME.sock; its module reports `status` to 0x11 0xFF, which
// tells the tests which reader answered on a port.
struct Reader {
	samsim::Simulator sim;
	// Declared after the simulator it refers to, so it is destroyed first. Resetting it unplugs
	// the reader while the module keeps its state.
	std::unique_ptr<samsim::UsbLink> link;
};

class UsbReaders : public ::testing::Test {
protected:
	void SetUp() override
	{
		settings_ = dir_.path() / "idreader.ini";
		folder_ = dir_.path() / "readers";
		fs::create_directories(folder_);
		::setenv("IDREADER_VIRTUAL_READERS", folder_.c_str(), 1);
		// Taken before any reader or library exists, so whatever is open beyond this at teardown
		// was opened by the test.
		fdsBefore_ = OpenFds();
	}

	void TearDown() override
	{
		// Both must be gone before the descriptors are compared, because the simulators hold
		// sockets of their own in this process.
		lib_.reset();
		readers_.clear();
		::unsetenv("IDREADER_VIRTUAL_READERS");
		// Whatever the exchanges did, the library holds no descriptor once unloaded.
		EXPECT_EQ(NewFds(fdsBefore_, OpenFds()), "") << "left open once the library is unloaded";
	}

	// For a name used before, the existing simulator is kept and the status and id arguments have
	// no effect; only a new link is made.
	Reader& plug(const std::string& name, std::uint8_t status, SamId id = MakeSamId(0))
	{
		auto& reader = readers_[name];
		if (!reader) {
			reader = std::make_unique<Reader>();
			reader->sim.withModule([&](samsim::Module& m) {
				m.status = status;
				m.samId = id;
			});
		}
		reader->link = std::make_unique<samsim::UsbLink>(reader->sim, (folder_ / (name + ".sock")).string());
		std::string error;
		EXPECT_TRUE(reader->link->start(&error)) << error;
		return *reader;
	}

	// The name must have been plugged before, since at() throws for an unknown one.
	void unplug(const std::string& name) { readers_.at(name)->link.reset(); }

	// The settings are written before the library is loaded, and a previous instance is unloaded
	// before the next one starts.
	void load(const std::string& settings = "")
	{
		WriteFile(settings_, settings);
		lib_.reset();
		lib_.emplace(settings_);
		ASSERT_TRUE(lib_->loaded());
	}

	// With open_flag 1 the call opens the port, asks and closes it again. With 0 it needs a port
	// already opened by openPort().
	int status(int port, int open_flag = 1) { return lib_->getSamStatus(port, open_flag); }

	TempFolder dir_;
	fs::path settings_;
	fs::path folder_;
	std::map<std::string, std::unique_ptr<Reader>> readers_;
	std::optional<LibraryUnderTest> lib_;
	FdTable fdsBefore_;
};

TEST_F(UsbReaders, PlainModeNumbersReadersInNameOrder)
{
	// Plugged out of order on purpose: the slots must follow the names, not the order of arrival.
	plug("c", 0x93);
	plug("a", 0x91);
	plug("b", 0x92);
	load();
	EXPECT_EQ(status(1001), 0x91);
	EXPECT_EQ(status(1002), 0x92);
	EXPECT_EQ(status(1003), 0x93);
	EXPECT_EQ(status(1004), kPortError) << "no fourth reader";
	EXPECT_EQ(status(1001, 0), kPortError) << "closed after the open-and-close exchange";
	EXPECT_EQ(lib_->openPort(1017), kPortError);
	// The settings were written empty, so this line was put there by the library.
	EXPECT_NE(ReadFile(settings_).find("ToolFlag=0"), std::string::npos) << "the mode is recorded as plain";
}

TEST_F(UsbReaders, ReplugReusesTheLowestFreeSlot)
{
	plug("a", 0x91);
	plug("b", 0x92);
	plug("c", 0x93);
	load();
	ASSERT_EQ(lib_->openPort(1002), kSuccess);
	ASSERT_EQ(status(1002, 0), 0x92);

	unplug("b");
	// The port is still open, so a vanished reader counts as a failed exchange, not as a port
	// error.
	EXPECT_EQ(status(1002, 0), kExchangeError) << "the open reader went away";
	plug("d", 0x94);
	// Readers a and c must keep slots 1 and 3 while the freed slot 2 goes to d.
	EXPECT_EQ(status(1001), 0x91);
	EXPECT_EQ(status(1002), 0x94) << "the new reader took slot 2";
	EXPECT_EQ(status(1003), 0x93);

	// The same reader plugged again, under its old name, gets the next free slot.
	plug("b", 0x92);
	// Slot 2 now belongs to d, so b moves on to slot 4 instead of getting its old place back.
	EXPECT_EQ(status(1004), 0x92);
	EXPECT_EQ(lib_->closePort(1002), kSuccess);
	// Closing a port that is already closed succeeds as well.
	EXPECT_EQ(lib_->closePort(1002), kSuccess);
}

TEST_F(UsbReaders, ExchangeFaultsGive3AndLeaveTheSlotUsable)
{
	// Each row sets one kind of fault: a module fault changes the answer bytes, a USB fault
	// changes the transfers of the link.
	struct Row {
		const char* name;
		std::optional<std::string> moduleFault;
		std::optional<std::string> usbFault;
	};
	const Row rows[] = {
		{"short header", std::nullopt, "short-header:4"},
		{"missing preamble", "preamble:5555555555", std::nullopt},
		{"wrong check byte", "wrong-check", std::nullopt},
		{"failed send header", std::nullopt, "fail:send-header"},
		{"failed read body", std::nullopt, "fail:read-body"},
		{"no answer", "silence", std::nullopt},
		{"unplugged mid-answer", "unplug:9", std::nullopt},
	};
	Reader& reader = plug("a", kSuccess);
	load();
	ASSERT_EQ(lib_->openPort(1001), kSuccess);
	for (const Row& row : rows) {
		SCOPED_TRACE(row.name);
		samsim::Faults faults;
		if (row.moduleFault) {
			ASSERT_TRUE(samsim::ParseFault(*row.moduleFault, faults));
		}
		samsim::UsbFaults usbFaults;
		if (row.usbFault) {
			ASSERT_TRUE(samsim::ParseUsbFault(*row.usbFault, usbFaults));
		}
		// Both are set for each row, so the kind a row leaves out is cleared.
		reader.sim.setFaults(faults);
		reader.link->setUsbFaults(usbFaults);
		EXPECT_EQ(status(1001, 0), kExchangeError);

		reader.sim.setFaults({});
		reader.link->setUsbFaults({});
		// The port is opened again without a close in between, which must work after any of these
		// faults.
		ASSERT_EQ(lib_->openPort(1001), kSuccess) << "reopened after the fault";
		EXPECT_EQ(status(1001, 0), kSuccess);
	}
}

TEST_F(UsbReaders, RegistryModeBindsSlotsByModuleIdentity)
{
	plug("a", 0x97, MakeSamId(0x70));
	plug("b", 0x93, MakeSamId(0x30));
	plug("c", 0x95, MakeSamId(0x50));  // attached, not registered
	plug("d", 0x99, MakeSamId(0x90));  // registered as not usable
	// The slots go against name order: b is recorded for slot 3 and a for slot 7, so numbering by
	// name would fail here.
	load("[SAM_USBFlag]\nToolFlag=1\n" +
	     RegistrySection({{MakeSamId(0x30), 3, 1}, {MakeSamId(0x70), 7, 1}, {MakeSamId(0x90), 9, 0}}));
	EXPECT_EQ(status(1003), 0x93);
	EXPECT_EQ(status(1007), 0x97);
	EXPECT_EQ(status(1001), kSlotNotRegistered);
	// Reader c is attached, yet an unregistered reader is not given a free slot.
	EXPECT_EQ(lib_->openPort(1005), kSlotNotRegistered);
	EXPECT_EQ(status(1009), kSlotDisabled);

	// Moved to another USB port: found under its new path.
	unplug("b");
	readers_.at("b")->link = std::make_unique<samsim::UsbLink>(readers_.at("b")->sim, (folder_ / "z.sock").string());
	ASSERT_TRUE(readers_.at("b")->link->start());
	EXPECT_EQ(status(1003), 0x93);

	// Another module at the old place is not taken for it.
	unplug("b");
	plug("b2", 0x95, MakeSamId(0x50));
	// The slot is still registered but its module is absent, which gives a port error instead of
	// kSlotNotRegistered.
	EXPECT_EQ(status(1003), kPortError);
}

TEST_F(UsbReaders, CommandsRunOverUsbSlots)
{
	plug("a", kSuccess, MakeSamId(0x10));
	plug("b", kSuccess, MakeSamId(0x20));
	load();
	using GetSamIdFn = int (*)(int, unsigned char*, int);
	using ReadBaseMsgFn = int (*)(int, unsigned char*, unsigned int*, unsigned char*, unsigned int*, int);
	auto getSamId = reinterpret_cast<GetSamIdFn>(lib_->symbol("SDT_GetSAMID"));
	auto readBaseMsg = reinterpret_cast<ReadBaseMsgFn>(lib_->symbol("SDT_ReadBaseMsg"));
	ASSERT_TRUE(getSamId && readBaseMsg);

	SamId id{};
	// The last argument is the open flag, so port 1002 needs no openPort() first.
	ASSERT_EQ(getSamId(1002, id.data(), 1), kSuccess);
	EXPECT_EQ(id, MakeSamId(0x20));

	// The longest answer of the command set (text and photo blocks) over an open slot.
	ASSERT_EQ(lib_->openPort(1001), kSuccess);
	unsigned char find[4];
	unsigned char select[8];
	using CardFn = int (*)(int, unsigned char*, int);
	// Finding a card reports success as 0x9F, not 0x90. Find and select come before the read, and
	// flag 0 keeps them all on the port opened above.
	ASSERT_EQ(reinterpret_cast<CardFn>(lib_->symbol("SDT_StartFindIDCard"))(1001, find, 0), 0x9F);
	ASSERT_EQ(reinterpret_cast<CardFn>(lib_->symbol("SDT_SelectIDCard"))(1001, select, 0), kSuccess);
	// The buffers are exactly as long as the text and photo lengths expected below.
	std::vector<unsigned char> text(256), photo(1024);
	unsigned int textLength = 0, photoLength = 0;
	EXPECT_EQ(readBaseMsg(1001, text.data(), &textLength, photo.data(), &photoLength, 0), kSuccess);
	EXPECT_EQ(textLength, 256u);
	EXPECT_EQ(photoLength, 1024u);

	// An answer longer than the buffer: the body asked for stops at 3070 bytes and fails its check.
	samsim::Faults faults;
	ASSERT_TRUE(samsim::ParseFault("pad:3100", faults));
	readers_.at("a")->sim.setFaults(faults);
	EXPECT_EQ(getSamId(1001, id.data(), 0), kExchangeError);
	readers_.at("a")->sim.setFaults({});
	// Unlike the faults tested above, this one is followed by a good exchange without opening the
	// port again.
	EXPECT_EQ(getSamId(1001, id.data(), 0), kSuccess);
}

TEST_F(UsbReaders, RegistryModeWithoutDevicesNumGives4Everywhere)
{
	const SamId id = MakeSamId(0x30);
	plug("a", 0x91, id);
	// The identity matches the attached reader, so the missing count alone makes the registry
	// unusable.
	load("[SAM_USBFlag]\nToolFlag=1\n[USB!]\nSAMIDs=" + Struct(std::vector<std::uint8_t>(id.begin(), id.end())) + "\n");
	for (int port = 1001; port <= 1016; ++port)
		EXPECT_EQ(status(port), kSlotNotRegistered) << port;
	// The refusal must come before any identity request is sent.
	EXPECT_EQ(readers_.at("a")->sim.requests(), 0) << "no reader was asked";
}

}  // namespace
