// Runs the camserial tool the way a script does, against virtual cameras served in-process.
#include "sim_fixture.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using camserial::testing::SimFolder;

struct Outputs {
	int status;
	std::string out;
	std::string err;
};

class CamserialTool : public ::testing::Test {
protected:
	Outputs tool(const std::string& args)
	{
		const std::string err = sims_.dir() + "/stderr";
		const e2e::ToolRun run = e2e::RunCommand("CAMSERIAL_VIRTUAL_CAMERAS='" + sims_.dir() + "/cameras' '" CAMSERIAL_TOOL_PATH
		                                         "' " + args + " </dev/null 2>'" + err + "'");
		return {run.status, run.out, e2e::ReadFile(err)};
	}

	static camsim::CameraConfig camera(std::string path, std::string serial = "SN-1")
	{
		camsim::CameraConfig config;
		config.devicePath = std::move(path);
		config.serial = camsim::CameraConfig::bytes(serial);
		return config;
	}

	SimFolder sims_;
};

TEST_F(CamserialTool, PrintsTheSerialOrSaysWhyNotOnStandardError)
{
	Outputs run = tool("");
	EXPECT_EQ(run.status, 1);
	EXPECT_EQ(run.out, "");
	EXPECT_NE(run.err.find("camserial: There are no VideoInputDevice devices available\n"), std::string::npos) << run.err;
	EXPECT_NE(run.err.find("no document camera found"), std::string::npos) << run.err;

	sims_.add("a.sock", camera("\\\\?\\usb#vid_046d&pid_0825#webcam"));
	run = tool("");
	EXPECT_EQ(run.status, 1);
	EXPECT_EQ(run.out, "");
	EXPECT_NE(run.err.find("'camserial --list' shows"), std::string::npos) << run.err;

	// Control characters in the serial are shown, not sent to the terminal.
	sims_.add("b.sock", camera("\\\\?\\usb#vid_2b16&pid_3370#doc", "AB\x1b[31mC\x07"));
	run = tool("");
	EXPECT_EQ(run.status, 0) << run.err;
	EXPECT_EQ(run.out, "AB\\x1B[31mC\\x07\n");
	EXPECT_EQ(run.err, "");
}

TEST_F(CamserialTool, AnEmptySerialIsAFailure)
{
	sims_.add("a.sock", camera("\\\\?\\usb#vid_0ac8&pid_3370#doc", ""));
	const Outputs run = tool("");
	EXPECT_EQ(run.status, 1);
	EXPECT_EQ(run.out, "");
	EXPECT_NE(run.err.find("holds no serial number"), std::string::npos) << run.err;
}

TEST_F(CamserialTool, ListsEveryCameraWithItsVerdict)
{
	camsim::CameraConfig refusing = camera("\\\\?\\usb#vid_2b16&pid_3370#busy");
	refusing.bindStatus = -1;
	camsim::CameraConfig denied = camera("\\\\?\\usb#vid_2b16&pid_3370#denied");
	denied.bindStatus = static_cast<int32_t>(0x80070005u);
	sims_.add("1.sock", camera("\\\\?\\usb#vid_046d&pid_0825#webcam"));
	sims_.add("2.sock", camera("\\\\?\\usb#vid_2b16&pid_3371#other"));
	sims_.add("3.sock", camera("no markers\x1b"));
	sims_.add("4.sock", refusing);
	sims_.add("5.sock", denied);
	sims_.add("6.sock", camera("\\\\?\\usb#vid_0AC8&pid_3370#doc"));
	sims_.add("7.sock", camera("\\\\?\\usb#vid_2b16&pid_3370#second"));
	const Outputs run = tool("--list");
	EXPECT_EQ(run.status, 0) << run.err;
	const char* const expected[] = {
		"1. \\\\?\\usb#vid_046d&pid_0825#webcam\n   passed over: not the camera's vendor code (the camera is vendor 2b16 or 0ac8, product 3370)\n",
		"2. \\\\?\\usb#vid_2b16&pid_3371#other\n   passed over: not the camera's product code",
		"3. no markers\\x1B\n   passed over: not the camera's vendor code",
		"4. \\\\?\\usb#vid_2b16&pid_3370#busy\n   passed over: accepted, but it cannot be opened for its registers (status 0xFFFFFFFF)",
		"5. \\\\?\\usb#vid_2b16&pid_3370#denied\n   passed over: accepted, but this account may not open it (status 0x80070005)\n",
		"6. \\\\?\\usb#vid_0AC8&pid_3370#doc\n   accepted: GetSN reads this camera\n",
		"7. \\\\?\\usb#vid_2b16&pid_3370#second\n   accepted, but not used: GetSN uses the first accepted camera\n",
	};
	for (const char* line : expected)
		EXPECT_NE(run.out.find(line), std::string::npos) << line << "\nin\n" << run.out;
	EXPECT_NE(run.err.find("udev rule"), std::string::npos) << "the remedy for the camera this account may not open";

	// Without any device the listing says so, and not with GetSN's messages.
	SimFolder empty;
	const e2e::ToolRun none = e2e::RunCommand("CAMSERIAL_VIRTUAL_CAMERAS='" + empty.dir() + "/cameras' '" CAMSERIAL_TOOL_PATH
	                                          "' --list 2>&1 </dev/null");
	EXPECT_EQ(none.status, 1);
	EXPECT_EQ(none.out, "camserial: no video-input device found\n");
}

TEST_F(CamserialTool, HelpVersionAndUsage)
{
	struct Row {
		const char* args;
		int status;
		const char* out;
		const char* err;
	};
	const Row rows[] = {
		{"--help", 0, "Usage: camserial [--list]", ""},
		{"--version", 0, "camserial (Orvik kit) ", ""},
		{"--fast", 2, "", "camserial: unknown argument: --fast"},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.args);
		const Outputs run = tool(row.args);
		EXPECT_EQ(run.status, row.status);
		EXPECT_EQ(run.out.find(row.out), 0u) << run.out;
		EXPECT_EQ(run.err.find(row.err), 0u) << run.err;
	}
}

}  // namespace
