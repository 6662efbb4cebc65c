/*
 * Runs the command-line tool as a child process against two simulated readers and checks its exit
 * status and printed text. The fixture starts both simulators behind sockets in a scratch folder,
 * and tool() hands the settings file and a readers folder to the child through environment
 * variables. Each run is a new process, so a test changes the mode by rewriting the settings file
 * between runs.
 */
#include "test_files.h"
#include "simulator.h"
#include "usb_link.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace {

using namespace e2e;
namespace fs = std::filesystem;

// Members are destroyed in reverse order, so the links go before the simulators they refer to, and
// the scratch folder goes last.
class IdreaderToolOverUsb : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_FALSE(dir_.path().empty());
		folder_ = dir_.path() / "readers";
		fs::create_directories(folder_);
		settings_ = (dir_.path() / "idreader.ini").string();
		// The two modules differ in the first identity byte alone, which is enough to tell which
		// reader sits in which slot.
		a_.withModule([](samsim::Module& m) { m.samId[0] = 0xA1; });
		b_.withModule([](samsim::Module& m) { m.samId[0] = 0xB2; });
		for (auto [sim, name] : {std::pair{&a_, "a.sock"}, std::pair{&b_, "b.sock"}}) {
			links_.push_back(std::make_unique<samsim::UsbLink>(*sim, (folder_ / name).string()));
			std::string error;
			ASSERT_TRUE(links_.back()->start(&error)) << error;
		}
	}

	// Standard error is merged into the captured output, so error messages can be matched too.
	// Input comes from /dev/null so that the tool cannot wait on the terminal.
	ToolRun tool(const std::string& args, const fs::path& readers)
	{
		const std::string command = "IDREADER_CONFIG='" + settings_ + "' IDREADER_VIRTUAL_READERS='" + readers.string() +
		                            "' '" IDREADER_TOOL_PATH "' " + args + " </dev/null 2>&1";
		return RunCommand(command);
	}

	TempFolder dir_;
	fs::path folder_;
	std::string settings_;
	samsim::Simulator a_;
	samsim::Simulator b_;
	std::vector<std::unique_ptr<samsim::UsbLink>> links_;
};

TEST_F(IdreaderToolOverUsb, ListsReadersWithSlotsPathsIdentitiesAndMode)
{
	// With empty settings the tool reports plain mode: a.sock gets slot 1 and b.sock slot 2, and
	// the port is 1000 plus the slot.
	WriteFile(settings_, "");
	ToolRun run = tool("--json list", folder_);
	EXPECT_EQ(run.status, 0) << run.out;
	const std::string a = (folder_ / "a.sock").string(), b = (folder_ / "b.sock").string();
	nlohmann::json object = nlohmann::json::parse(run.out);
	EXPECT_EQ(object["mode"], "plain");
	EXPECT_EQ(object["readers"], nlohmann::json::parse(R"([{"port":1001,"slot":1,"path":")" + a +
	                                                   R"(","samid":"A102030405060708090A0B0C0D0E0F10"},{"port":1002,"slot":2,"path":")" +
	                                                   b + R"(","samid":"B202030405060708090A0B0C0D0E0F10"}])"));

	run = tool("--port 1002 samid", folder_);
	EXPECT_EQ(run.status, 0) << run.out;
	EXPECT_NE(run.out.find("samid_hex: B202030405060708090A0B0C0D0E0F10"), std::string::npos) << run.out;
	// Slot 3 is free, so the message must also name the slots that are taken.
	run = tool("--port 1003 status", folder_);
	EXPECT_EQ(run.status, 1) << run.out;
	EXPECT_NE(run.out.find("cannot open USB slot 3 (port 1003): the slot is empty; the attached readers are in slots 1, 2"),
	          std::string::npos)
	    << run.out;

	// Registry mode: only b is recorded, for slot 7 (structure values: bytes, then their sum).
	WriteFile(settings_, "[SAM_USBFlag]\nToolFlag=1\n[USB!]\ndevicesNum=0101\n"
	                     "SAMIDs=B202030405060708090A0B0C0D0E0F10" "39\nUsbID=0707\nStatus=0101\n");
	// The identity bytes add up to 0x139, of which the low byte 39 is stored. Reader a stays
	// attached but has no slot, and b moves from port 1002 to 1007.
	run = tool("list", folder_);
	EXPECT_EQ(run.status, 0) << run.out;
	EXPECT_NE(run.out.find("2 USB readers attached (registry mode"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("  no slot    " + a), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("  port 1007  " + b), std::string::npos) << run.out;
	run = tool("--port 1007 samid", folder_);
	EXPECT_EQ(run.status, 0) << run.out;
	// Port 1001 belonged to a in plain mode; here it is refused because the registry has no entry
	// for slot 1.
	run = tool("--port 1001 status", folder_);
	EXPECT_EQ(run.status, 1) << run.out;
	EXPECT_NE(run.out.find("no reader is recorded for USB slot 1"), std::string::npos) << run.out;

	// A readers folder that cannot be read lists no reader, and the advice names the folder.
	run = tool("list", dir_.path() / "missing");
	// Finding no reader is a normal result of list, not a failure.
	EXPECT_EQ(run.status, 0) << run.out;
	EXPECT_NE(run.out.find("no USB reader attached"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("*.sock in " + (dir_.path() / "missing").string()), std::string::npos) << run.out;
}

TEST_F(IdreaderToolOverUsb, SaysWhereAndHowToSetUsbIds)
{
	WriteFile(settings_, "");
	fs::create_directories(dir_.path() / "empty");
	ToolRun run = tool("list", dir_.path() / "empty");
	EXPECT_EQ(run.status, 0) << run.out;
	EXPECT_NE(run.out.find("no USB reader attached"), std::string::npos) << run.out;
	// The advice quotes the path of the settings file in use, so it must follow IDREADER_CONFIG.
	EXPECT_NE(run.out.find("add to " + settings_ + "\n      [usb]\n      ids=VVVV:PPPP"), std::string::npos) << run.out;

	// Once ids are configured, the message repeats them instead of explaining how to add them.
	WriteFile(settings_, "[usb]\nids=1234:5678\n");
	run = tool("list", dir_.path() / "empty");
	EXPECT_NE(run.out.find("with the ids 1234:5678"), std::string::npos) << run.out;
}

}  // namespace
