// Runs the installed-to-be idreader tool the way a script does and checks what it prints and
// its exit status.
#include "test_files.h"
#include "module_state.h"
#include "pty_link.h"
#include "simulator.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace e2e;

class IdreaderTool : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_FALSE(dir_.path().empty());
		link_ = std::make_unique<samsim::PtyLink>(sim_);
		std::string error;
		ASSERT_TRUE(link_->start(&error)) << error;
		settings_ = (dir_.path() / "idreader.ini").string();
		WriteFile(settings_, "[ports]\nCOM2=" + link_->slavePath() + "\nCOM5=" + (dir_.path() / "no-such-tty").string() +
		                         "\n");
	}

	// Runs the tool with args, feeding input on standard input.
	ToolRun tool(const std::string& args, const std::string& input = "")
	{
		const std::string inputFile = (dir_.path() / "stdin").string();
		WriteFile(inputFile, input);
		const std::string command = "IDREADER_CONFIG='" + settings_ + "' '" IDREADER_TOOL_PATH "' " + args + " <'" +
		                            inputFile + "' 2>&1";
		return RunCommand(command);
	}

	TempFolder dir_;
	std::string settings_;
	samsim::Simulator sim_;
	std::unique_ptr<samsim::PtyLink> link_;
};

TEST_F(IdreaderTool, SaysWhatHappenedAndExitsZeroOnlyOnSuccess)
{
	struct Row {
		const char* name;
		std::string args;
		bool cardPresent;
		int status;
		std::string says;
	};
	const Row rows[] = {
		{"status", "--port COM2 status", true, 0, "module ready"},
		{"card found", "--port 2 find", true, 0, "card found"},
		{"no card", "--port COM2 find", false, 1, "no card on the reader (0x80)"},
		{"read without find and select in between", "--port COM2 read", true, 0, "card found, selected and read"},
		{"read with no card", "--port COM2 read", false, 1, "no card on the reader (0x80)"},
		{"nothing on the port", "--port COM5 status", true, 1, "port open failed (0x01)"},
		{"json", "--json --port COM2 samid", true, 0,
		 "{\"command\":\"samid\",\"port\":2,\"ok\":true,\"result\":144,\"message\":\"module identity "
		 "513-1027-134678021-202050057-269422093\""},
		{"bad port", "--port COM17 status", true, 2, "not a reader port: COM17"},
		{"bad command", "--port COM2 fly", true, 2, "unknown command: fly"},
		{"clock text of the wrong length", "--port COM2 time set 1234", true, 2, "exactly 12 characters"},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.name);
		sim_.withModule([&](samsim::Module& m) {
			samsim::CardState& card = m.extension<samsim::CardState>();
			card.present = row.cardPresent;
			card.found = card.selected = false;
		});
		const ToolRun run = tool(row.args);
		EXPECT_EQ(run.status, row.status) << run.out;
		EXPECT_NE(run.out.find(row.says), std::string::npos) << run.out;
	}
}

TEST_F(IdreaderTool, ReadsTheCardIntoFilesAndTakesPasswordsFromStandardInput)
{
	const std::string text = (dir_.path() / "text.bin").string(), photo = (dir_.path() / "photo.bin").string();
	ToolRun run = tool("--port COM2 read --text '" + text + "' --photo '" + photo + "'");
	EXPECT_EQ(run.status, 0) << run.out;
	const samsim::CardState card = sim_.withModule([](samsim::Module& m) { return m.extension<samsim::CardState>(); });
	EXPECT_EQ(ReadFile(text), std::string(card.text.begin(), card.text.end()));
	EXPECT_EQ(ReadFile(photo), std::string(card.photo.begin(), card.photo.end()));

	run = tool("--port COM2 user login admin", "admin-pass\n");
	EXPECT_EQ(run.status, 0) << run.out;
	// The password shows nowhere in what the tool prints.
	EXPECT_EQ(run.out.find("admin-pass"), std::string::npos) << run.out;
	run = tool("--port COM2 --json user list");
	EXPECT_EQ(run.status, 0) << run.out;
	EXPECT_NE(run.out.find("\"users\":\"admin,operator\""), std::string::npos) << run.out;
	run = tool("--port COM2 user login admin", "admin-pass\n");
	EXPECT_EQ(run.status, 1);
	EXPECT_NE(run.out.find("a user is already logged in (0x67)"), std::string::npos) << run.out;
}

}  // namespace
