#include "reader_on_pty.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <iterator>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace e2e;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSuccess = 0x90;
constexpr int kPortError = 1;
constexpr int kNoAnswer = 2;
constexpr int kExchangeError = 3;

const std::string kDefaultBaud = "01C20001C20001C20001C20001C20001C20001C20001C20001C20001C20001C20001C20001C20001C20001C20001C20030";

long long MillisSince(Clock::time_point start)
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A reader module on a pseudo-terminal named as COM3 in a fresh settings file.
class ReaderOnPty : public ReaderOnPtyFixture {
protected:
	void SetUp() override
	{
		ASSERT_NO_FATAL_FAILURE(ReaderOnPtyFixture::SetUp());
		settings_ = dir_.path() / "config" / "idreader.ini";
		fs::create_directories(settings_.parent_path());
		StartLink();
	}

	// A new terminal (the old one, if any, goes away) and settings naming it as COM3.
	void StartLink(samsim::PtyOptions options = {}, const std::string& extra = "")
	{
		ASSERT_NO_FATAL_FAILURE(StartPty(options));
		WriteFile(settings_, "; kept as it is\n[ports]\nCOM3=" + link_->slavePath() +
		                         "\nCOM4=" + (dir_.path() / "no-such-tty").string() + "\n" + extra);
	}
};

TEST_F(ReaderOnPty, PortNumbersOutsideTheRangesAreRefused)
{
	LibraryUnderTest& lib = Load();
	for (int port : {0, 17, 1000, 1017, -1, 0x7FFFFFFF}) {
		SCOPED_TRACE(port);
		EXPECT_EQ(lib.openPort(port), kPortError);
		EXPECT_EQ(lib.getSamStatus(port, 1), kPortError);
		EXPECT_EQ(lib.getSamStatus(port, 0), kPortError);
	}
	EXPECT_EQ(lib.closePort(0), kSuccess);
	EXPECT_EQ(lib.closePort(-7), kSuccess);
	for (int port : {17, 1000, 1017})
		EXPECT_EQ(lib.closePort(port), kPortError) << port;
	EXPECT_EQ(lib.closePort(3), kSuccess);     // never opened
	EXPECT_EQ(lib.closePort(1001), kSuccess);  // USB slot, never opened
	EXPECT_EQ(sim_.requests(), 0);
}

TEST_F(ReaderOnPty, OpenExchangeClose)
{
	LibraryUnderTest& lib = Load();
	// Not open and no open flag: nothing is written.
	EXPECT_EQ(lib.getSamStatus(3, 0), kPortError);
	EXPECT_EQ(sim_.requests(), 0);

	// The simulator holds one descriptor on the terminal; the rest are the library's.
	const int simulatorHeld = CountFdsTo(link_->slavePath());
	EXPECT_EQ(lib.openPort(3), kSuccess);
	EXPECT_EQ(CountFdsTo(link_->slavePath()), simulatorHeld + 1);
	EXPECT_EQ(lib.openPort(3), kSuccess);  // already open: not reopened
	EXPECT_EQ(CountFdsTo(link_->slavePath()), simulatorHeld + 1);
	EXPECT_EQ(lib.getSamStatus(3, 0), kSuccess);
	sim_.withModule([](samsim::Module& m) { m.status = 0x60; });
	EXPECT_EQ(lib.getSamStatus(3, 0), 0x60);
	sim_.withModule([](samsim::Module& m) { m.status = 0x90; });

	// An exchange with the open flag on an open port runs on it and leaves it closed.
	EXPECT_EQ(lib.getSamStatus(3, 1), kSuccess);
	EXPECT_EQ(CountFdsTo(link_->slavePath()), simulatorHeld);
	EXPECT_EQ(lib.getSamStatus(3, 0), kPortError);

	EXPECT_EQ(lib.getSamStatus(3, 1), kSuccess);
	EXPECT_EQ(lib.closePort(3), kSuccess);
	EXPECT_EQ(lib.closePort(3), kSuccess);
	EXPECT_EQ(sim_.requests(), 4);
}

TEST_F(ReaderOnPty, MissingOrHeldDeviceCannotBeOpened)
{
	LibraryUnderTest& lib = Load();
	EXPECT_EQ(lib.openPort(4), kPortError);
	EXPECT_EQ(lib.getSamStatus(4, 1), kPortError);
	EXPECT_EQ(lib.getSamStatus(4, 0), kPortError);

	// Another program holds COM3.
	const int other = ::open(link_->slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
	ASSERT_GE(other, 0);
	ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
	EXPECT_EQ(lib.openPort(3), kPortError);
	EXPECT_EQ(lib.getSamStatus(3, 1), kPortError);
	::close(other);
	EXPECT_EQ(lib.openPort(3), kSuccess);

	// While the library has it, nobody else gets it: the terminal refuses the open (TIOCEXCL,
	// for everyone but root) or the lock is taken.
	const int late = ::open(link_->slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
	if (late >= 0) {
		EXPECT_NE(::flock(late, LOCK_EX | LOCK_NB), 0);
		::close(late);
	} else {
		EXPECT_EQ(errno, EBUSY);
	}
	EXPECT_EQ(lib.closePort(3), kSuccess);
	EXPECT_EQ(sim_.requests(), 0);
}

TEST_F(ReaderOnPty, FaultyAnswers)
{
	struct Row {
		const char* name;
		std::vector<const char*> faults;
		int result;
	};
	const Row rows[] = {
		{"wrong check byte", {"wrong-check"}, kExchangeError},
		{"noise ahead of the preamble", {"noise:5500"}, kSuccess},
		{"preamble AA AA 96 69", {"preamble:AAAA9669"}, kSuccess},
		{"preamble AA 55 96 69", {"preamble:AA559669"}, kSuccess},
		{"preamble AA 96 69", {"preamble:AA9669", "pad:1"}, kNoAnswer},
		{"long answer", {"pad:2000"}, kSuccess},
		{"unplugged after the length", {"pad:20", "unplug:9"}, kNoAnswer},
		{"unplugged mid-answer", {"pad:500", "unplug:300"}, kNoAnswer},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.name);
		samsim::Faults faults;
		for (const char* fault : row.faults)
			ASSERT_TRUE(samsim::ParseFault(fault, faults)) << fault;
		sim_.setFaults(faults);
		LibraryUnderTest& lib = Load();
		const auto start = Clock::now();
		EXPECT_EQ(lib.getSamStatus(3, 1), row.result);
		if (faults.hangUpAfter) {
			// A vanished line ends the exchange without waiting out its time limits: the rest
			// of an answer may take 3000 ms; a loaded machine may take a while to run it.
			EXPECT_LT(MillisSince(start), 2800);
			EXPECT_TRUE(link_->hungUp());
			EXPECT_EQ(lib.getSamStatus(3, 1), kPortError);
			lib_.reset();
			StartLink();  // the terminal is gone for good; the next row gets a new one
		}
	}
}

TEST_F(ReaderOnPty, SilentModuleTimesOutAfterTheAnswerTime)
{
	LibraryUnderTest& lib = Load();
	samsim::Faults faults;
	faults.silent = true;
	sim_.setFaults(faults);
	ASSERT_EQ(lib.openPort(3), kSuccess);
	const auto start = Clock::now();
	EXPECT_EQ(lib.getSamStatus(3, 0), kNoAnswer);
	const long long elapsed = MillisSince(start);
	EXPECT_GE(elapsed, 1990);
	EXPECT_LT(elapsed, 6000);
	// The port stays usable once the module speaks again.
	sim_.setFaults({});
	EXPECT_EQ(lib.getSamStatus(3, 0), kSuccess);
	EXPECT_EQ(lib.closePort(3), kSuccess);
}

// A settings path naming a FIFO blocked the load-time start-up forever (the program never
// reached main), and /dev/zero grew memory without end. Such a path reads as unreadable: the
// library loads with its built-in defaults and leaves the path as it is.
TEST(SettingsAtLoad, PathThatIsNoRegularFileLoadsWithTheDefaults)
{
	TempFolder dir;
	const fs::path fifo = dir.path() / "idreader.ini";
	ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
	for (const fs::path& path : {fifo, fs::path("/dev/zero")}) {
		SCOPED_TRACE(path);
		const pid_t child = ::fork();
		if (child == 0) {
			::alarm(10);
			LibraryUnderTest lib(path);
			::_exit(lib.loaded() ? 0 : 1);
		}
		int status = 0;
		ASSERT_EQ(::waitpid(child, &status, 0), child);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
	}
	EXPECT_TRUE(fs::is_fifo(fifo));
	// Nothing created beside it either, not even the lock file.
	EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(ReaderOnPty, BaudTableIsWrittenWhenMissingOrDamagedAndDecidesTheRate)
{
	struct Row {
		const char* name;
		std::string stored;  // appended to the settings file
		bool rewritten;
	};
	const std::string com3At9600 = "01C20001C200002580" + kDefaultBaud.substr(18, 78) + "12";
	const Row rows[] = {
		{"missing", "", true},
		{"damaged", "[sdtcom]\nBaud=01C2\n", true},
		{"bad checksum", "[SDTCOM]\nbaud=" + kDefaultBaud.substr(0, 96) + "31\n", true},
		{"COM3 at 9600", "[sdtcom]\nBaud=" + com3At9600 + "\n", false},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.name);
		samsim::PtyOptions at9600;
		at9600.baud = 9600;
		StartLink(at9600, row.stored);
		LibraryUnderTest& lib = Load();
		const std::string text = ReadFile(settings_);
		EXPECT_EQ(text.rfind("; kept as it is\n[ports]\nCOM3=", 0), 0u);
		if (row.rewritten) {
			EXPECT_NE(text.find("aud=" + kDefaultBaud + "\n"), std::string::npos) << text;
		} else {
			EXPECT_NE(text.find("Baud=" + com3At9600 + "\n"), std::string::npos) << text;
			EXPECT_EQ(lib.getSamStatus(3, 1), kSuccess);
		}
	}
	// The module runs at 9600 and the table says 115200: it never hears the request.
	StartLink([] {
		samsim::PtyOptions o;
		o.baud = 9600;
		return o;
	}());
	LibraryUnderTest& lib = Load();
	const int heard = sim_.requests();
	EXPECT_EQ(lib.getSamStatus(3, 1), kNoAnswer);
	EXPECT_EQ(sim_.requests(), heard);
}

}  // namespace
