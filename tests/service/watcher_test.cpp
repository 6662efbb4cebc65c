// The event watcher against the reader simulators, through the real libidreader: a card put on
// and taken off a serial reader, a virtual USB reader plugged in and out.
#include "core/watcher.h"
#include "fake_library.h"
#include "module_state.h"
#include "os/loaded_libraries.h"
#include "pty_link.h"
#include "simulator.h"
#include "test_files.h"
#include "usb_link.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace idreaderd;
namespace fs = std::filesystem;

void PutCard(samsim::Simulator& sim, bool present)
{
	sim.withModule([present](samsim::Module& m) {
		auto& card = m.extension<samsim::CardState>();
		card.present = present;
		card.found = card.selected = false;
	});
}

class WatcherTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(serial_.start());
		readers_ = folder_.path() / "readers";
		fs::create_directories(readers_);
		e2e::WriteFile(folder_.path() / "idreader.ini", "[ports]\nCOM1=" + serial_.slavePath() + "\n");
		::setenv("IDREADER_CONFIG", (folder_.path() / "idreader.ini").c_str(), 1);
		::setenv("IDREADER_VIRTUAL_READERS", readers_.c_str(), 1);
		std::string error;
		library_ = LoadLibraries(IDREADER_LIBRARY_PATH, CAMSERIAL_LIBRARY_PATH, error);
		ASSERT_TRUE(library_) << error;
		watcher_.emplace(*library_, gate_, std::vector<int>{1, 1001, 1002},
		                 [this](const std::string& event) { events_.push_back(event); });
	}

	void TearDown() override
	{
		watcher_.reset();
		library_.reset();
		usb_.reset();
		::unsetenv("IDREADER_VIRTUAL_READERS");
		::unsetenv("IDREADER_CONFIG");
	}

	std::vector<std::string> poll()
	{
		events_.clear();
		watcher_->pollOnce();
		return events_;
	}

	e2e::TempFolder folder_;
	fs::path readers_;
	samsim::Simulator serialSim_, usbSim_;
	samsim::PtyLink serial_{serialSim_};
	std::unique_ptr<samsim::UsbLink> usb_;
	std::unique_ptr<ReaderLibrary> library_;
	PortGate gate_;
	std::optional<Watcher> watcher_;
	std::vector<std::string> events_;
};

TEST_F(WatcherTest, TellsCardsAndReadersComingAndGoing)
{
	using V = std::vector<std::string>;
	EXPECT_EQ(poll(), (V{"{\"event\":\"reader-attached\",\"port\":1}", "{\"event\":\"card-present\",\"port\":1}"}));
	EXPECT_EQ(poll(), V{}) << "nothing changed";
	EXPECT_EQ(watcher_->snapshot(), "{\"event\":\"state\",\"readers\":[{\"port\":1,\"card\":true}]}");

	PutCard(serialSim_, false);
	EXPECT_EQ(poll(), V{"{\"event\":\"card-removed\",\"port\":1}"});
	PutCard(serialSim_, true);
	EXPECT_EQ(poll(), V{"{\"event\":\"card-present\",\"port\":1}"});

	PutCard(usbSim_, false);
	usb_ = std::make_unique<samsim::UsbLink>(usbSim_, (readers_ / "a.sock").string());
	ASSERT_TRUE(usb_->start());
	EXPECT_EQ(poll(), V{"{\"event\":\"reader-attached\",\"port\":1001}"});
	PutCard(usbSim_, true);
	EXPECT_EQ(poll(), V{"{\"event\":\"card-present\",\"port\":1001}"});
	// What the service lists for it: the device behind the slot.
	bool found = false;
	for (const ListedReader& reader : library_->listReaders())
		found = found || (reader.port == 1001 && reader.usb && reader.device == (readers_ / "a.sock").string());
	EXPECT_TRUE(found);
	usb_->stop();
	EXPECT_EQ(poll(), (V{"{\"event\":\"card-removed\",\"port\":1001}", "{\"event\":\"reader-detached\",\"port\":1001}"}));
	EXPECT_EQ(watcher_->snapshot(), "{\"event\":\"state\",\"readers\":[{\"port\":1,\"card\":true}]}");
}

TEST_F(WatcherTest, LeavesABusyPortAloneAndRunsOnItsOwnThread)
{
	poll();
	{
		auto lease = gate_.tryAcquire(1);
		ASSERT_TRUE(lease);
		PutCard(serialSim_, false);
		const int before = serialSim_.requests();
		EXPECT_TRUE(poll().empty());
		EXPECT_EQ(serialSim_.requests(), before) << "no exchange while a request holds the port";
	}
	std::mutex mutex;
	std::condition_variable seen;
	bool removed = false;
	Watcher threaded(*library_, gate_, {1}, [&](const std::string& event) {
		std::lock_guard lock(mutex);
		removed = removed || event.find("card-removed") != std::string::npos;
		seen.notify_all();
	});
	PutCard(serialSim_, true);
	threaded.pollOnce();
	PutCard(serialSim_, false);
	threaded.start(std::chrono::milliseconds(20));
	std::unique_lock lock(mutex);
	EXPECT_TRUE(seen.wait_for(lock, std::chrono::seconds(10), [&] { return removed; }));
	lock.unlock();
	threaded.stop();
}

TEST(WatcherUsb, SearchesOnlyTheUsbReadersTheLibraryLists)
{
	test::FakeLibrary library;
	library.attach(1003, true);
	PortGate gate;
	std::vector<int> ports;
	for (int port = 1001; port <= 1016; ++port)
		ports.push_back(port);
	std::vector<std::string> events;
	Watcher watcher(library, gate, ports, [&](const std::string& event) { events.push_back(event); });
	watcher.pollOnce();
	EXPECT_EQ(events, (std::vector<std::string>{"{\"event\":\"reader-attached\",\"port\":1003}",
	                                            "{\"event\":\"card-present\",\"port\":1003}"}));
	EXPECT_EQ(library.count(-1, "list"), 1) << "one listing a round";
	EXPECT_EQ(library.count(1001, "find") + library.count(1016, "find"), 0) << "empty slots were searched";
	events.clear();
	library.detach(1003);
	watcher.pollOnce();
	EXPECT_EQ(events, (std::vector<std::string>{"{\"event\":\"card-removed\",\"port\":1003}",
	                                            "{\"event\":\"reader-detached\",\"port\":1003}"}));
	EXPECT_EQ(library.count(1003, "find"), 1) << "a reader no longer listed is not searched";
}

}  // namespace
