#include "test_files.h"
#include "simulator.h"
#include "usb_link.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace e2e;
namespace fs = std::filesystem;

class IdreaderToolOverUsb : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_FALSE(dir_.path().empty());
		folder_ = dir_.path() / "readers";
		fs::create_directories(folder_);
		settings_ = (dir_.path() / "idreader.ini").string();
		a_.withModule([](samsim::Module& m) { m.samId[0] = 0xA1; });
		b_.withModule([](samsim::Module& m) { m.samId[0] = 0xB2; });
		for (auto [sim, name] : {std::pair{&a_, "a.sock"}, std::pair{&b_, "b.sock"}}) {
			links_.push_back(std::make_unique<samsim::UsbLink>(*sim, (folder_ / name).string()));
			std::string error;
			ASSERT_TRUE(links_.back()->start(&error)) << error;
		}
	}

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
	WriteFile(settings_, "");
	ToolRun run = tool("--json list", folder_);
	EXPECT_EQ(run.status, 0) << run.out;
	const std::string a = (folder_ / "a.sock").string(), b = (folder_ / "b.sock").string();
	EXPECT_NE(run.out.find("\"mode\":\"plain\",\"readers\":2,\"reader1_port\":1001,\"reader1_slot\":1,\"reader1_path\":\"" + a +
	                       "\",\"reader1_samid\":\"A102030405060708090A0B0C0D0E0F10\""),
	          std::string::npos)
	    << run.out;
	EXPECT_NE(run.out.find("\"reader2_port\":1002,\"reader2_slot\":2,\"reader2_path\":\"" + b + "\",\"reader2_samid\":\"B2"),
	          std::string::npos)
	    << run.out;

	run = tool("--port 1002 samid", folder_);
	EXPECT_EQ(run.status, 0) << run.out;
	EXPECT_NE(run.out.find("samid_hex: B202030405060708090A0B0C0D0E0F10"), std::string::npos) << run.out;
	run = tool("--port 1003 status", folder_);
	EXPECT_EQ(run.status, 1) << run.out;

	// Registry mode: only b is recorded, for slot 7 (structure values: bytes, then their sum).
	WriteFile(settings_, "[SAM_USBFlag]\nToolFlag=1\n[USB!]\ndevicesNum=0101\n"
	                     "SAMIDs=B202030405060708090A0B0C0D0E0F10" "39\nUsbID=0707\nStatus=0101\n");
	run = tool("list", folder_);
	EXPECT_EQ(run.status, 0) << run.out;
	EXPECT_NE(run.out.find("2 USB readers attached, registry mode"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("reader1_port: 0\n"), std::string::npos) << run.out;
	EXPECT_NE(run.out.find("reader2_port: 1007\n"), std::string::npos) << run.out;
	run = tool("--port 1007 samid", folder_);
	EXPECT_EQ(run.status, 0) << run.out;
	run = tool("--port 1001 status", folder_);
	EXPECT_EQ(run.status, 1) << run.out;

	run = tool("list", dir_.path() / "missing");
	EXPECT_EQ(run.status, 1) << run.out;
	EXPECT_NE(run.out.find("cannot be listed"), std::string::npos) << run.out;
}

}  // namespace
