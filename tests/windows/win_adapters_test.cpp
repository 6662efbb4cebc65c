// The Windows adapters against wine's own services: the profile store on WIN.INI, and the
// empty-system paths of SetupAPI, the COM ports and DirectShow.
#include "core/result_codes.h"
#include "camserial.h"
#include "idreader.h"
#include "serial/serial_line.h"
#include "settings/profile_settings_store_win32.h"
#include "usb/usb_binding.h"
#include "usb/usb_device_setupapi_win32.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace idreader {
namespace {

// Each test uses sections of its own name, so runs in one prefix do not meet.
std::string Section(const char* name)
{
	return std::string("kit-test-") + name + "-" + std::to_string(::GetCurrentProcessId());
}

TEST(ProfileSettingsStore, StringsAndStructuresLiveInWinIni)
{
	ProfileSettingsStore store;
	const std::string section = Section("strings");
	EXPECT_EQ(store.readString(section, "Key"), std::nullopt);
	EXPECT_FALSE(store.hasSection(section));
	ASSERT_TRUE(store.writeString(section, "Key", ""));
	EXPECT_EQ(store.readString(section, "key"), std::optional<std::string>(""));  // empty, yet present
	EXPECT_TRUE(store.hasSection(section));
	ASSERT_TRUE(store.writeString(section, "Key", "value"));
	EXPECT_EQ(store.readString(section, "KEY"), std::optional<std::string>("value"));
	EXPECT_FALSE(store.writeString(section, "Key", "two\nlines"));

	// The structure encoding is the platform's own: the bytes in hex, then their sum.
	const std::array<std::uint8_t, 3> bytes{0x01, 0xC2, 0x00};
	ASSERT_TRUE(store.writeStruct(section, "Baud", bytes));
	char text[64] = {};
	::GetProfileStringA(section.c_str(), "Baud", "", text, sizeof text);
	EXPECT_STREQ(text, "01C200C3");
	std::array<std::uint8_t, 3> back{};
	ASSERT_TRUE(store.readStruct(section, "Baud", back));
	EXPECT_EQ(back, bytes);
}

TEST(ProfileSettingsStore, DamagedStructuresReadAsMissingAndLeaveTheOutputAlone)
{
	ProfileSettingsStore store;
	const std::string section = Section("damaged");
	const struct {
		const char* name;
		const char* value;
	} rows[] = {
		{"wrong checksum", "01C200C4"},
		{"too short", "01C2C3"},
		{"too long", "01C20000C3"},
		{"not hex", "01C2ZZC3"},
	};
	for (const auto& row : rows) {
		SCOPED_TRACE(row.name);
		ASSERT_TRUE(store.writeString(section, "Baud", row.value));
		std::array<std::uint8_t, 3> out{7, 7, 7};
		EXPECT_FALSE(store.readStruct(section, "Baud", out));
		EXPECT_EQ(out, (std::array<std::uint8_t, 3>{7, 7, 7}));
	}
	std::array<std::uint8_t, 3> out{};
	EXPECT_FALSE(store.readStruct(section, "Missing", out));
}

TEST(ProfileSettingsStore, ToolFlagSectionIsCreatedOnceAndReadAsTheModeSays)
{
	ProfileSettingsStore store;
	// The real section, as the library reads it: missing at first in a fresh prefix.
	::WriteProfileStringA("SAM_USBFlag", nullptr, nullptr);
	EXPECT_EQ(ReadToolFlag(store), UsbEnumerationMode::kPlain);
	EXPECT_EQ(store.readString("SAM_USBFlag", "ToolFlag"), std::optional<std::string>("0"));
	ASSERT_TRUE(store.writeString("SAM_USBFlag", "ToolFlag", "1"));
	EXPECT_EQ(ReadToolFlag(store), UsbEnumerationMode::kRegistry);
	::WriteProfileStringA("SAM_USBFlag", nullptr, nullptr);
}

// The profile functions rewrite the whole file from each process's own copy: two processes
// writing their own sections at once must still keep every key.
TEST(ProfileSettingsStore, WritesOfTwoProcessesAtOnceAreAllKept)
{
	constexpr int kKeys = 30;
	ProfileSettingsStore store;
	const char* role = std::getenv("KIT_PROFILE_WRITER");
	const auto writeAll = [&store](const std::string& section) {
		for (int i = 0; i < kKeys; ++i)
			store.writeString(section, "Key" + std::to_string(i), std::to_string(i));
	};
	if (role) {  // the second process: writes its section once the first one waits for it
		const HANDLE go = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, role);
		ASSERT_NE(go, nullptr);
		::SetEvent(go);
		writeAll(std::string(role) + "-child");
		return;
	}
	const std::string name = Section("two-writers");
	const HANDLE go = ::CreateEventA(nullptr, TRUE, FALSE, name.c_str());
	ASSERT_NE(go, nullptr);
	char self[MAX_PATH] = {};
	ASSERT_GT(::GetModuleFileNameA(nullptr, self, sizeof self), 0u);
	std::string command = std::string("\"") + self + "\" --gtest_filter=ProfileSettingsStore.WritesOfTwoProcessesAtOnceAreAllKept";
	::SetEnvironmentVariableA("KIT_PROFILE_WRITER", name.c_str());
	STARTUPINFOA startup{};
	startup.cb = sizeof startup;
	PROCESS_INFORMATION child{};
	const BOOL started = ::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
	                                      &startup, &child);
	::SetEnvironmentVariableA("KIT_PROFILE_WRITER", nullptr);
	ASSERT_TRUE(started);
	EXPECT_EQ(::WaitForSingleObject(go, 60000), WAIT_OBJECT_0);
	writeAll(name + "-parent");
	EXPECT_EQ(::WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0);
	DWORD exitCode = 1;
	::GetExitCodeProcess(child.hProcess, &exitCode);
	EXPECT_EQ(exitCode, 0u);
	::CloseHandle(child.hThread);
	::CloseHandle(child.hProcess);
	::CloseHandle(go);

	int kept = 0;
	for (const std::string& section : {name + "-parent", name + "-child"}) {
		for (int i = 0; i < kKeys; ++i)
			kept += store.readString(section, "Key" + std::to_string(i)) == std::optional<std::string>(std::to_string(i));
		::WriteProfileStringA(section.c_str(), nullptr, nullptr);
	}
	EXPECT_EQ(kept, 2 * kKeys);
}

TEST(EmptySystem, SetupApiListsNoReaders)
{
	const std::optional<std::vector<std::string>> paths = SetupApiReaders::listReaderPaths();
	ASSERT_TRUE(paths.has_value());
	EXPECT_TRUE(paths->empty());
	EXPECT_EQ(SetupApiReaders::openReader("\\\\?\\usb#vid_0000&pid_0000#gone#{ff646f81-8def-11d2-9449-00105a075f6b}"),
	          nullptr);
}

TEST(EmptySystem, ExportsReportNoReaderAndNoPort)
{
	// No COM port is mapped to 9, no reader is attached: both open failures are 1.
	EXPECT_EQ(SDT_OpenPort(9), kPortError);
	EXPECT_EQ(SDT_GetSAMStatus(9, 1), kPortError);
	EXPECT_EQ(SDT_OpenPort(1001), kPortError);
	EXPECT_EQ(SDT_GetSAMStatus(1001, 1), kPortError);
	EXPECT_EQ(SDT_ClosePort(1001), kSuccess);
}

TEST(EmptySystem, GetSnFindsNoCameraAndLeavesTheBuffer)
{
	char out[8] = "keep";
	std::fflush(stdout);
	EXPECT_EQ(GetSN(out, sizeof out), -1);
	EXPECT_STREQ(out, "keep");
}

}  // namespace
}  // namespace idreader
