/*
 * Runs the idreader_* functions through the loaded library, as a caller would find them by name.
 * The fixture points the library at a settings file and at a folder of socket files that act as
 * USB readers, then load() starts the library and looks up the functions under test. Tests plug in
 * simulated readers before or after that load and compare lists, open errors and messages. The
 * refused device is tried in a forked child, and the result table needs no reader.
 */
#include "library_under_test.h"

#include "idreader.h"
#include "simulator.h"
#include "usb_link.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace e2e;
namespace fs = std::filesystem;

using ListReadersFn = decltype(&idreader_list_readers);
using OpenErrorFn = decltype(&idreader_open_error);
using ResultTextFn = decltype(&idreader_result_text);
using ResultClassFn = decltype(&idreader_result_class);

// A pseudo-terminal whose slave path stands in for a serial device.
class Pty {
public:
	Pty()
	{
		master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
		// Until grantpt and unlockpt have succeeded the slave cannot be opened; on failure path_
		// stays empty, which a test can assert on.
		if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0)
			path_ = ::ptsname(master_);
	}
	~Pty()
	{
		if (master_ >= 0)
			::close(master_);
	}
	const std::string& path() const { return path_; }

private:
	// Kept open for the object's lifetime: the slave path is usable only while the master exists.
	int master_ = -1;
	std::string path_;
};

// Tests call plug() and load() in the order they need. The environment variable must be set before
// load(), because the library is started there.
class Extensions : public ::testing::Test {
protected:
	void SetUp() override
	{
		settings_ = dir_.path() / "idreader.ini";
		readers_ = dir_.path() / "readers";
		fs::create_directories(readers_);
		::setenv("IDREADER_VIRTUAL_READERS", readers_.c_str(), 1);
	}
	void TearDown() override
	{
		// Unloads the library while the simulated readers still run; their links are destroyed
		// later, with the fixture's members.
		lib_.reset();
		::unsetenv("IDREADER_VIRTUAL_READERS");
	}

	void load(const std::string& settings)
	{
		// The settings must be on disk before emplace, whose constructor loads the library. The
		// function pointers are looked up again afterwards because those of an earlier load may no
		// longer be valid.
		WriteFile(settings_, settings);
		lib_.emplace(settings_);
		ASSERT_TRUE(lib_->loaded());
		list_ = reinterpret_cast<ListReadersFn>(lib_->symbol("idreader_list_readers"));
		openError_ = reinterpret_cast<OpenErrorFn>(lib_->symbol("idreader_open_error"));
		ASSERT_TRUE(list_ && openError_);
	}

	// Starts a simulator behind "<name>.sock" in the readers folder. The name matters: listing
	// order, and with it the port number, follows the file names.
	samsim::UsbLink& plug(const std::string& name)
	{
		sims_.push_back(std::make_unique<samsim::Simulator>());
		links_.push_back(std::make_unique<samsim::UsbLink>(*sims_.back(), (readers_ / (name + ".sock")).string()));
		std::string error;
		EXPECT_TRUE(links_.back()->start(&error)) << error;
		return *links_.back();
	}

	// The error and its message as a caller reads them.
	std::pair<int, std::string> openError(int port)
	{
		char message[IDREADER_MESSAGE_SIZE];
		// Filling the buffer first means an empty message in the result can come only from a
		// terminator the library wrote.
		std::memset(message, 'x', sizeof message);
		const int error = openError_(port, message, sizeof message);
		return {error, message};
	}

	TempFolder dir_;
	fs::path settings_;
	fs::path readers_;
	// The pointers keep each simulator and link at a fixed address while the vectors grow. links_
	// comes after sims_, so links are destroyed before the simulators they were built on.
	std::vector<std::unique_ptr<samsim::Simulator>> sims_;
	std::vector<std::unique_ptr<samsim::UsbLink>> links_;
	std::optional<LibraryUnderTest> lib_;
	ListReadersFn list_ = nullptr;
	OpenErrorFn openError_ = nullptr;
};

TEST_F(Extensions, ListsConfiguredSerialPortsThenAttachedUsbReaders)
{
	plug("b");
	plug("a");
	// Deliberately out of order: COM5 precedes COM2 here and "b" was plugged before "a", yet the
	// list is expected sorted. COM9 has no path and is not counted, which leaves two serial and
	// two USB readers, 4 in total.
	load("[ports]\nCOM5=/dev/does-not-exist\nCOM2=/dev/ttyUSB7\nCOM9=\n");

	EXPECT_EQ(list_(nullptr, 0), 4) << "counting only";
	idreader_reader readers[8];
	// The 0x5A fill shows later whether an entry beyond the count was touched.
	std::memset(readers, 0x5A, sizeof readers);
	ASSERT_EQ(list_(readers, 8), 4);
	const auto row = [](const idreader_reader& r) { return std::tuple(r.port, r.kind, r.binding, std::string(r.device)); };
	EXPECT_EQ(row(readers[0]), std::tuple(2, IDREADER_SERIAL, IDREADER_BINDING_FIXED, std::string("/dev/ttyUSB7")));
	EXPECT_EQ(row(readers[1]), std::tuple(5, IDREADER_SERIAL, IDREADER_BINDING_FIXED, std::string("/dev/does-not-exist")));
	EXPECT_EQ(row(readers[2]), std::tuple(1001, IDREADER_USB, IDREADER_BINDING_ORDER, (readers_ / "a.sock").string()));
	EXPECT_EQ(row(readers[3]), std::tuple(1002, IDREADER_USB, IDREADER_BINDING_ORDER, (readers_ / "b.sock").string()));
	EXPECT_EQ(static_cast<unsigned char>(readers[4].device[0]), 0x5A) << "nothing written past the readers present";

	// A short array takes what fits; the count still says how many there are.
	idreader_reader two[3];
	std::memset(two, 0x5A, sizeof two);
	EXPECT_EQ(list_(two, 2), 4);
	EXPECT_EQ(two[1].port, 5);
	EXPECT_EQ(static_cast<unsigned char>(two[2].device[0]), 0x5A);
	// A negative capacity still returns the full count.
	EXPECT_EQ(list_(two, -1), 4);

	// A reader plugged in after load is listed with the slot an open would give it.
	plug("c");
	ASSERT_EQ(list_(readers, 8), 5);
	EXPECT_EQ(row(readers[4]), std::tuple(1003, IDREADER_USB, IDREADER_BINDING_ORDER, (readers_ / "c.sock").string()));
}

TEST_F(Extensions, ALongDevicePathIsCutAtACharacterBoundary)
{
	// 254 ASCII bytes, then a two-byte character that would straddle the terminator.
	const std::string path = "/" + std::string(253, 'p') + "\xC3\xA9";
	// The path is 1 + 253 + 2 = 256 bytes. The expected 254 leave out both bytes of the last
	// character, since keeping one would produce broken UTF-8.
	load("[ports]\nCOM1=" + path + "\n");
	idreader_reader reader{};
	ASSERT_EQ(list_(&reader, 1), 1);
	EXPECT_EQ(std::string(reader.device), path.substr(0, 254));
}

TEST_F(Extensions, OpenErrorKeepsTheSystemsReasonPerPort)
{
	Pty held;
	// Only supplies a path for COM7, which is never opened, to show that failures on other ports
	// do not reach it.
	Pty free;
	ASSERT_FALSE(held.path().empty());
	// Another program holds the terminal the way the library does: with an advisory lock.
	const int holder = ::open(held.path().c_str(), O_RDWR | O_NOCTTY);
	ASSERT_GE(holder, 0);
	// flock belongs to the open file description, so this lock conflicts with the library's own
	// open of the terminal even though both happen in one process.
	ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
	const fs::path plain = dir_.path() / "plain-file";
	WriteFile(plain, "not a terminal");
	const fs::path refusing = readers_ / "refusing.sock";
	// A socket that is bound but not listening has a file that can be found, while a connect to it
	// is refused. As the one entry in the readers folder it becomes port 1001.
	const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
	sockaddr_un address{};
	address.sun_family = AF_UNIX;
	std::strncpy(address.sun_path, refusing.c_str(), sizeof address.sun_path - 1);
	ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << "bound, never listening";

	load("[ports]\nCOM3=" + (dir_.path() / "missing").string() + "\nCOM4=" + held.path() + "\nCOM6=" + plain.string() +
	     "\nCOM7=" + free.path() + "\n");

	EXPECT_EQ(openError(3), std::pair(0, std::string())) << "no open tried yet";
	struct Row {
		int port;
		int error;
	};
	// The four failures arise at different stages: no such path, a terminal locked by another
	// holder, a file that is no terminal, and a refused socket connection.
	for (const Row& row : {Row{3, ENOENT}, Row{4, EBUSY}, Row{6, ENOTTY}, Row{1001, ECONNREFUSED}}) {
		SCOPED_TRACE(row.port);
		EXPECT_EQ(lib_->openPort(row.port), IDREADER_PORT_ERROR);
		EXPECT_EQ(openError(row.port), std::pair(row.error, std::string(std::strerror(row.error))));
	}
	// Commands with open_flag set count too, and a port keeps its own error.
	EXPECT_EQ(lib_->getSamStatus(3, 1), IDREADER_PORT_ERROR);
	EXPECT_EQ(openError(3).first, ENOENT);
	// COM7 is configured but was not tried.
	EXPECT_EQ(openError(7).first, 0);

	// Once the holder lets go, the open succeeds and the error is gone.
	::close(holder);
	// Closing the holder's only descriptor released its lock.
	EXPECT_EQ(lib_->openPort(4), IDREADER_SUCCESS);
	EXPECT_EQ(openError(4), std::pair(0, std::string()));
	lib_->closePort(4);

	// A message buffer of one byte gets the terminator only; none at all is left alone.
	char tiny[1] = {'x'};
	EXPECT_EQ(openError_(3, tiny, 1), ENOENT);
	EXPECT_EQ(tiny[0], '\0');
	EXPECT_EQ(openError_(3, nullptr, 100), ENOENT);
	// None of these numbers names a port, so no error is reported; 0 and 17 lie on either side of
	// COM1 to COM16.
	for (int port : {0, 17, 1000, 1017, -5})
		EXPECT_EQ(openError_(port, nullptr, 0), 0) << port;
	::close(listener);
}

// Root opens every device whatever its mode, so the refusal is seen by an unprivileged child.
TEST_F(Extensions, OpenErrorOfADeviceTheAccountMayNotOpen)
{
	// A plain file is enough here: the permission check fails in open itself, before it matters
	// whether the path is a terminal.
	const fs::path device = dir_.path() / "ttyLocked";
	WriteFile(device, "");
	::chmod(device.c_str(), 0600);
	// mkdtemp creates the folder for its owner alone. Without this the child could not reach the
	// settings file after changing account, and would fail for the wrong reason.
	fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
	                                 fs::perms::others_read | fs::perms::others_exec);
	WriteFile(settings_, "[ports]\nCOM2=" + device.string() + "\n");
	::chmod(settings_.c_str(), 0644);
	const bool root = ::geteuid() == 0;
	// Giving up root cannot be undone, so it happens in a child. The parent has not loaded the
	// library, so the child gets a fresh start-up under its own account.
	const pid_t child = ::fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		// The group goes first: once the user id is dropped, the process may no longer change its
		// group.
		if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0))
			::_exit(200);
		// Without root the child is still the file's owner, whom mode 0600 would let in, so every
		// permission is removed.
		if (!root) {
			::chmod(device.c_str(), 0);
		}
		LibraryUnderTest lib(settings_);
		const auto open_error = reinterpret_cast<OpenErrorFn>(lib.symbol("idreader_open_error"));
		// _exit skips destructors and the test framework's shutdown, so the child does not delete
		// the folder the parent still uses. The distinct codes tell the parent which step failed.
		if (!lib.loaded() || !open_error)
			::_exit(201);
		if (lib.openPort(2) != IDREADER_PORT_ERROR)
			::_exit(202);
		char message[IDREADER_MESSAGE_SIZE];
		const int error = open_error(2, message, sizeof message);
		::_exit(error == EACCES && std::string(message) == std::strerror(EACCES) ? 0 : 203);
	}
	int status = 0;
	ASSERT_EQ(::waitpid(child, &status, 0), child);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0) << "200: no unprivileged account, 201: not loaded, 202: opened, 203: other error";
}

TEST(ResultTable, TextAndClassOfEveryLibraryCodeAndSomeModuleStatuses)
{
	TempFolder dir;
	WriteFile(dir.path() / "idreader.ini", "");
	LibraryUnderTest lib(dir.path() / "idreader.ini");
	ASSERT_TRUE(lib.loaded());
	const auto text = reinterpret_cast<ResultTextFn>(lib.symbol("idreader_result_text"));
	const auto klass = reinterpret_cast<ResultClassFn>(lib.symbol("idreader_result_class"));
	ASSERT_TRUE(text && klass);
	struct Row {
		int code;
		int klass;
		const char* text;
	};
	// The last four rows test codes without a text of their own. 0x07 and 0xFF fit in one byte and
	// class as module statuses; -1 and 0x100 lie just outside that range and class as local.
	const Row rows[] = {
		{IDREADER_SUCCESS, IDREADER_CLASS_SUCCESS, "operation succeeded"},
		{IDREADER_STATUS_CARD_FOUND, IDREADER_CLASS_SUCCESS, "find card succeeded"},
		{IDREADER_PORT_ERROR, IDREADER_CLASS_LOCAL, "port open failed"},
		{IDREADER_NO_ANSWER, IDREADER_CLASS_LOCAL, "receive time-out on the computer's side"},
		{IDREADER_EXCHANGE_ERROR, IDREADER_CLASS_LOCAL, "check-sum error found by the computer"},
		{IDREADER_SLOT_NOT_REGISTERED, IDREADER_CLASS_LOCAL, "no reader is recorded for the slot"},
		{IDREADER_NO_BAUD_ANSWERED, IDREADER_CLASS_LOCAL, "the reader answered at none of the rates tried"},
		{IDREADER_SLOT_DISABLED, IDREADER_CLASS_LOCAL, "the reader recorded for the slot is marked as not usable"},
		{IDREADER_FILE_ERROR, IDREADER_CLASS_LOCAL, "an output file cannot be created"},
		{IDREADER_ARGUMENT_REFUSED, IDREADER_CLASS_LOCAL, "wrong command or argument refused"},
		{IDREADER_STATUS_EMPTY, IDREADER_CLASS_MODULE, "the item is empty"},
		{IDREADER_STATUS_SELF_TEST_FAILED, IDREADER_CLASS_MODULE, "self-test failed; the module accepts no commands"},
		{IDREADER_STATUS_FIND_FAILED, IDREADER_CLASS_MODULE, "find card failed"},
		{IDREADER_STATUS_SELECT_FAILED, IDREADER_CLASS_MODULE, "select card failed"},
		{IDREADER_STATUS_MODULE_TIMEOUT, IDREADER_CLASS_MODULE, "the module's receive timed out"},
		{0x07, IDREADER_CLASS_MODULE, "unidentified error"},
		{0xFF, IDREADER_CLASS_MODULE, "unidentified error"},
		{-1, IDREADER_CLASS_LOCAL, "unidentified error"},
		{0x100, IDREADER_CLASS_LOCAL, "unidentified error"},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.code);
		ASSERT_NE(text(row.code), nullptr);
		EXPECT_STREQ(text(row.code), row.text);
		EXPECT_EQ(klass(row.code), row.klass);
	}
}

}  // namespace
