// Runs the idreader tool the way a script does, against the simulated module on a
// pseudo-terminal, and checks its exit status, what goes to standard output and what to
// standard error, and the JSON it prints.
#include "test_files.h"
#include "module_state.h"
#include "pty_link.h"
#include "simulator.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

namespace {

using namespace e2e;
using nlohmann::json;

// One finished run of the tool. The two streams stay apart because the tests check not only what
// is said but where, and often that the other stream is empty.
struct Outputs {
	int status;
	std::string out;
	std::string err;
};

// Gathers six bits per character and emits a byte once eight are there, stopping at the padding.
// For "QQ==" each Q is 16: after the second, value is 16 * 64 + 16 = 1040 with 12 bits held, so
// 1040 >> 4 gives 65, 'A', and the four bits left over are dropped.
std::string DecodeBase64(const std::string& text)
{
	static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	std::string out;
	unsigned bits = 0, value = 0;
	for (char c : text) {
		if (c == '=')
			break;
		value = value << 6 | static_cast<unsigned>(kAlphabet.find(c));
		bits += 6;
		if (bits >= 8) {
			bits -= 8;
			// Bits already emitted stay in value and drift upwards, so the mask is what cuts out
			// the current byte. Unsigned shifting lets the oldest ones fall off the top without
			// harm.
			out += static_cast<char>((value >> bits) & 0xFF);
		}
	}
	return out;
}

// GoogleTest builds a new fixture for each test, so logins, faults and settings never carry over
// between tests. Within one test the simulated module keeps its state while each call of tool()
// starts a new process.
class IdreaderTool : public ::testing::Test {
protected:
	void SetUp() override
	{
		// A failed ASSERT in SetUp also skips the test body, so no test runs against a half-built
		// link.
		ASSERT_FALSE(dir_.path().empty());
		link_ = std::make_unique<samsim::PtyLink>(sim_);
		std::string error;
		ASSERT_TRUE(link_->start(&error)) << error;
		// This path is never created, so opening COM5 fails because the device does not exist;
		// COM6 below gets a file that exists but is no terminal.
		missing_ = (dir_.path() / "ttyUSB9").string();
		settings_ = (dir_.path() / "idreader.ini").string();
		notSerial_ = (dir_.path() / "plain-file").string();
		WriteFile(notSerial_, "");
		// Needs the link started above, since COM2 is mapped to the path the link reports.
		WriteFile(settings_, "[ports]\nCOM2=" + link_->slavePath() + "\nCOM5=" + missing_ + "\nCOM6=" + notSerial_ + "\n");
	}

	// Clears found and selected as well as setting present, so the card a previous command had
	// already found or selected does not affect the next one.
	void putCard(bool present)
	{
		sim_.withModule([&](samsim::Module& m) {
			samsim::CardState& card = m.extension<samsim::CardState>();
			card.present = present;
			card.found = card.selected = false;
		});
	}

	// Runs the tool with args, feeding input on standard input.
	Outputs tool(const std::string& args, const std::string& input = "")
	{
		// Standard input is always a file. With the default empty input, a command that asks for a
		// password meets end of file at once instead of waiting for a terminal.
		const std::string in = (dir_.path() / "stdin").string(), err = (dir_.path() / "stderr").string();
		WriteFile(in, input);
		// The paths are quoted but args is not, so the shell splits it into words. A path passed
		// inside args therefore needs its own quotes, as the photo path in the block test has.
		const ToolRun run = RunCommand("IDREADER_CONFIG='" + settings_ + "' '" IDREADER_TOOL_PATH "' " + args + " <'" + in +
		                               "' 2>'" + err + "'");
		return {run.status, run.out, ReadFile(err)};
	}

	TempFolder dir_;
	std::string settings_, missing_, notSerial_;
	samsim::Simulator sim_;
	std::unique_ptr<samsim::PtyLink> link_;
};

TEST_F(IdreaderTool, RunsAsScriptsExpect)
{
	struct Row {
		const char* name;
		std::string args;
		bool card;
		int status;
		std::string out;  // in standard output ("" when it must be empty)
		std::string err;  // in standard error ("" when it must be empty)
	};
	// The rows share one simulator and run in order. None of them logs in, which is what makes
	// "user list" fail with no operator logged in.
	const Row rows[] = {
		{"status", "--port COM2 status", true, 0, "module ready", ""},
		{"options after the command", "status --port 2", true, 0, "module ready", ""},
		{"read prints the decoded card", "--port COM2 read", true, 0, "card read from COM2: resident identity card", ""},
		{"no card: words and what to do", "read --port COM2", false, 1, "",
		 "idreader: no card on the reader (0x80)\n  Place the card flat on the reader and try again."},
		{"missing device named", "--port COM5 status", true, 1, "", "cannot open COM5: " + missing_ + " does not exist"},
		{"where the device comes from", "--port COM5 status", true, 1, "", "key COM5 of section [ports] in " + settings_},
		{"a file that is no terminal", "--port COM6 status", true, 1, "", "cannot open COM6: " + notSerial_ + " is not a serial device"},
		{"status byte in words", "--port COM2 user list", true, 1, "", "no operator is logged in"},
		{"rate found", "--port COM2 baud get", true, 0, "the reader on COM2 answers at 115200 baud", ""},
		{"clock", "--port COM2 time", true, 0, "module clock 261216120000\n", ""},
		{"version", "--version", true, 0, "idreader (Orvik kit) ", ""},
		{"help of one command", "read --help", true, 0, "Usage: idreader [--port PORT] [--json] read [--text FILE]", ""},
		{"help before the command", "--help user", true, 0, "user login NAME", ""},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.name);
		putCard(row.card);
		const Outputs run = tool(row.args);
		EXPECT_EQ(run.status, row.status) << run.out << run.err;
		// The empty case needs its own branch: searching for "" succeeds in any text, so find()
		// alone would accept unwanted output.
		if (row.out.empty())
			EXPECT_EQ(run.out, "");
		else
			EXPECT_NE(run.out.find(row.out), std::string::npos) << run.out;
		if (row.err.empty())
			EXPECT_EQ(run.err, "");
		else
			EXPECT_NE(run.err.find(row.err), std::string::npos) << run.err;
	}
}

TEST_F(IdreaderTool, RefusesBadUsageBeforeTouchingTheReader)
{
	struct Row {
		const char* name;
		std::string args;
		std::string input;
		std::string says;
	};
	// Each row must end with status 2, where failures met while working with the reader give 1.
	// The two length rows use 17 characters, one more than the limit of 16.
	const Row rows[] = {
		{"port out of range", "--port COM17 status", "", "not a reader port: COM17"},
		{"unknown command", "--port COM2 fly", "", "unknown command: fly"},
		{"unknown option", "--port COM2 status --fast", "", "unexpected argument: --fast"},
		{"clock text of the wrong length", "--port COM2 time set 1234", "", "exactly 12 characters"},
		{"unknown read option", "--port COM2 read --pictures x", "", "unknown option for read: --pictures"},
		{"both blocks to standard output", "--port COM2 read --text - --photo -", "", "only one of --text and --photo"},
		{"JSON and a block on standard output", "--json --port COM2 read --text -", "", "--json needs standard output"},
		{"baud on a USB port", "--port 1001 baud get", "", "serial ports only"},
		{"unsupported rate", "--port COM2 baud set 12345", "", "not a supported baud rate: 12345"},
		{"name longer than the module keeps", "--port COM2 user delete abcdefghijklmnopq", "", "1 to 16 characters"},
		{"password longer than the module keeps", "--port COM2 user add clerk", "0123456789abcdefg\n", "more than 16"},
		{"no password given", "--port COM2 user login admin", "", "no password on standard input"},
		{"odd hex digits", "--port COM2 appmsg write ABC", "", "even number of digits"},
		{"missing command", "--port COM2", "", "missing command"},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.name);
		// The count is taken afresh for each row, so an unchanged value afterwards shows that this
		// very command sent the module no request.
		const int before = sim_.requests();
		const Outputs run = tool(row.args, row.input);
		EXPECT_EQ(run.status, 2) << run.err;
		EXPECT_EQ(run.out, "");
		EXPECT_NE(run.err.find(row.says), std::string::npos) << run.err;
		EXPECT_EQ(sim_.requests(), before) << "the reader was asked";
	}
}

TEST_F(IdreaderTool, JsonCarriesTheCardTheUsersAndTheFailures)
{
	// Takes a copy of the simulated card while inside withModule, as the reference for the bytes
	// the tool reports later.
	const samsim::CardState card = sim_.withModule([](samsim::Module& m) { return m.extension<samsim::CardState>(); });
	Outputs run = tool("read --json --port COM2");
	ASSERT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(run.err, "");
	json object = json::parse(run.out);
	EXPECT_EQ(object["command"], "read");
	EXPECT_EQ(object["ok"], true);
	EXPECT_EQ(object["card"]["layout"], "resident");
	EXPECT_EQ(object["card"]["fields"]["name"]["status"], "ok");
	EXPECT_FALSE(object["card"]["fields"]["name"]["value"].get<std::string>().empty());
	EXPECT_TRUE(object["card"]["raw_text"].is_string());
	EXPECT_EQ(DecodeBase64(object["card"]["text_base64"]), std::string(card.text.begin(), card.text.end()));
	EXPECT_EQ(DecodeBase64(object["card"]["photo_base64"]), std::string(card.photo.begin(), card.photo.end()));

	// The login outlives this process because the module holds it: the user list below depends on
	// it, and the second login further down is refused because of it.
	run = tool("--port COM2 user login admin", "admin-pass\n");
	ASSERT_EQ(run.status, 0) << run.err;
	EXPECT_EQ((run.out + run.err).find("admin-pass"), std::string::npos) << "the password was shown";
	run = tool("--json --port COM2 user list");
	ASSERT_EQ(run.status, 0) << run.err;
	object = json::parse(run.out);
	EXPECT_EQ(object["command"], "user");
	// Compares the whole array, so a different order, a further user or an additional key in an
	// entry would fail.
	EXPECT_EQ(object["users"], json::parse(R"([{"name":"admin"},{"name":"operator"}])"));

	// A failure under --json is one object on standard output, with the advice.
	run = tool("--json --port COM2 user login admin", "admin-pass\n");
	EXPECT_EQ(run.status, 1);
	EXPECT_EQ(run.err, "");
	object = json::parse(run.out);
	EXPECT_EQ(object["ok"], false);
	// The result is a JSON number, 103 in decimal, while the message carries the same code as
	// hexadecimal text.
	EXPECT_EQ(object["result"], 0x67);
	EXPECT_EQ(object["message"], "an operator is already logged in (0x67)");
	EXPECT_EQ(object["advice"][0], "Log out first: 'idreader user logout'.");
}

// Bytes that are not valid UTF-8 must come out as U+FFFD, which is EF BF BD in UTF-8. The path has
// two bad bytes, FF and FE, and so two replacements; in the name, E9 opens a longer sequence that
// never continues and gives one.
TEST_F(IdreaderTool, JsonStaysValidWhenNamesAndPathsAreNotUtf8)
{
	// Device paths come from the file system and user names from the module: any bytes at all.
	WriteFile(settings_, "[ports]\nCOM2=" + link_->slavePath() + "\nCOM7=" + (dir_.path() / "tty\xFF\xFE").string() + "\n");
	// Puts the name straight into the module's user table, without going through the tool's own
	// "user add".
	sim_.withModule([](samsim::Module& m) { m.extension<samsim::UserState>().users[samsim::TextField("caf\xE9")] = samsim::TextField("x"); });

	Outputs run = tool("--json list");
	json object;
	// json::parse throws on invalid UTF-8, so parsing without an exception is itself part of the
	// check.
	ASSERT_NO_THROW(object = json::parse(run.out)) << run.out;
	bool found = false;
	for (const json& port : object["serial_ports"])
		found = found || port["path"] == (dir_.path() / "tty\xEF\xBF\xBD\xEF\xBF\xBD").string();
	EXPECT_TRUE(found) << run.out;

	run = tool("--port COM2 user login admin", "admin-pass\n");
	ASSERT_EQ(run.status, 0) << run.err;
	run = tool("--json --port COM2 user list");
	ASSERT_EQ(run.status, 0) << run.err;
	ASSERT_NO_THROW(object = json::parse(run.out)) << run.out;
	EXPECT_EQ(object["users"][1]["name"], "caf\xEF\xBF\xBD") << run.out;
}

TEST_F(IdreaderTool, WritesABlockToStandardOutputAndTheReportToStandardError)
{
	const samsim::CardState card = sim_.withModule([](samsim::Module& m) { return m.extension<samsim::CardState>(); });
	const std::string photo = (dir_.path() / "photo.bin").string();
	const Outputs run = tool("--port COM2 read --text - --photo '" + photo + "'");
	ASSERT_EQ(run.status, 0) << run.err;
	// Exact equality, not a search: a single report line mixed into standard output would spoil
	// the block for whoever pipes it.
	EXPECT_EQ(run.out, std::string(card.text.begin(), card.text.end()));
	EXPECT_EQ(ReadFile(photo), std::string(card.photo.begin(), card.photo.end()));
	EXPECT_NE(run.err.find("card read from COM2"), std::string::npos) << run.err;
}

TEST_F(IdreaderTool, NamesWhoHoldsABusyPortAndSuggestsBaudOnSilence)
{
	// O_CLOEXEC keeps the descriptor out of the commands started below, so this process alone
	// holds the lock and its pid is the one the message must name. O_NOCTTY keeps the terminal
	// from becoming the test's controlling terminal.
	const int held = ::open(link_->slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
	ASSERT_GE(held, 0);
	ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
	Outputs run = tool("--port COM2 status");
	EXPECT_EQ(run.status, 1);
	EXPECT_NE(run.err.find(link_->slavePath() + " is in use by another program: pid " + std::to_string(::getpid())),
	          std::string::npos)
	    << run.err;
	::close(held);

	samsim::Faults silent;
	silent.silent = true;
	// Set only after the descriptor is closed, which releases the lock; otherwise the run would
	// fail on the busy port and never get as far as waiting for an answer.
	sim_.setFaults(silent);
	run = tool("--port COM2 status");
	EXPECT_EQ(run.status, 1);
	EXPECT_NE(run.err.find("no answer in time from the reader on COM2 (" + link_->slavePath() + ")"), std::string::npos)
	    << run.err;
	EXPECT_NE(run.err.find("'idreader --port COM2 baud get'"), std::string::npos) << run.err;
}

// Needs root to hand the device to group dialout and to run the tool as another account.
TEST_F(IdreaderTool, PermissionDeniedGivesTheDialoutHint)
{
	const group* dialout = ::getgrnam("dialout");
	// The order matters: the null check guards the later use of dialout, and the probe with
	// setpriv runs only as root. It tests the tool as account 65534, so it also covers directories
	// that account cannot enter.
	if (::getuid() != 0 || !dialout || RunCommand("setpriv --reuid=65534 --regid=65534 --clear-groups test -x '" IDREADER_TOOL_PATH
	                                              "' 2>/dev/null").status != 0)
		GTEST_SKIP() << "needs root, group dialout, setpriv and a tool the account nobody can run";
	const std::string device = link_->slavePath();
	// With owner root, group dialout and mode 0660, account 65534 counts as "other" and has no
	// access.
	ASSERT_EQ(::chown(device.c_str(), 0, dialout->gr_gid), 0);
	ASSERT_EQ(::chmod(device.c_str(), 0660), 0);
	// The other account must be able to enter the folder and read the settings, or the run would
	// fail before COM2 is resolved to the device.
	ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
	ASSERT_EQ(::chmod(settings_.c_str(), 0644), 0);
	// Does not use tool(), because the account has to change first. Clearing the supplementary
	// groups matters: a dialout membership inherited from root would open the device. Both streams
	// are merged, so the messages are looked for in run.out.
	const ToolRun run = RunCommand("setpriv --reuid=65534 --regid=65534 --clear-groups env IDREADER_CONFIG='" + settings_ +
	                               "' '" IDREADER_TOOL_PATH "' --port COM2 status 2>&1");
	EXPECT_EQ(run.status, 1);
	EXPECT_NE(run.out.find("cannot open COM2: permission denied on " + device + " (owner root, group dialout, mode 0660)"),
	          std::string::npos)
	    << run.out;
	EXPECT_NE(run.out.find("Add your account to group dialout: 'sudo usermod -aG dialout nobody'"), std::string::npos)
	    << run.out;
}

}  // namespace
