// The service's Windows adapters against wine's own services: its section of WIN.INI, the
// libraries from the program's folder, and the stop requests of the logon session.
#include "os/dynamic_library.h"
#include "os/loaded_libraries.h"
#include "os/platform.h"
#include "os/profile_settings.h"
#include "os/stop_requests.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <future>
#include <string>

namespace idreaderd {
namespace {

TEST(ServiceProfileSettings, ReadsItsOwnSectionOfWinIni)
{
	// The process id keeps runs that share one WIN.INI out of each other's section.
	const std::string scratch = "kit-test-service-" + std::to_string(::GetCurrentProcessId());
	EXPECT_EQ(ReadProfileValue(scratch, "origins"), std::nullopt);
	ASSERT_TRUE(::WriteProfileStringA(scratch.c_str(), "Origins", ""));
	// Written as "Origins" and read as "ORIGINS": the lookup ignores case, and an empty value
	// differs from the nullopt of a missing key.
	EXPECT_EQ(ReadProfileValue(scratch, "ORIGINS"), std::optional<std::string>("")) << "empty, yet present";
	::WriteProfileStringA(scratch.c_str(), nullptr, nullptr);

	// ReadPlatformSettings takes no section name, so this writes the real "idreaderd" section and
	// deletes it afterwards, along with anything it held before.
	ASSERT_TRUE(::WriteProfileStringA("idreaderd", "origins", "http://127.0.0.1:8780, https://Counter.Example.org/"));
	ASSERT_TRUE(::WriteProfileStringA("idreaderd", "Port", "9123"));
	PlatformSettings found;
	std::string error;
	// The result is kept and asserted only after the section is deleted, because a failing
	// ASSERT_TRUE returns at once and would leave the section behind.
	const bool read = ReadPlatformSettings(found, error);
	::WriteProfileStringA("idreaderd", nullptr, nullptr);
	ASSERT_TRUE(read) << error;
	EXPECT_EQ(found.section, "idreaderd");
	EXPECT_EQ(found.settings.origins, (std::vector<std::string>{"http://127.0.0.1:8780", "https://counter.example.org"}));
	EXPECT_EQ(found.settings.port, 9123);
	EXPECT_FALSE(found.settings.intervalMs) << "a missing key: the default";

	// The same object is passed again, so origins left over from the first read would show here.
	ASSERT_TRUE(ReadPlatformSettings(found, error));
	EXPECT_TRUE(found.settings.origins.empty()) << "no section: no origin";
}

TEST(ServiceLibraries, BareNamesComeFromTheProgramsFolderOnly)
{
	std::string error;
	const std::unique_ptr<DynamicLibrary> reader = OpenDynamicLibrary("idreader.dll", error);
	ASSERT_TRUE(reader) << error;
	EXPECT_NE(reader->symbol("SDT_ReadBaseMsg"), nullptr);
	EXPECT_EQ(reader->symbol("SDT_NoSuchExport"), nullptr);

	// From another current folder, a bare name still means the program's folder.
	wchar_t temp[MAX_PATH];
	ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
	wchar_t before[MAX_PATH];
	::GetCurrentDirectoryW(MAX_PATH, before);
	::SetCurrentDirectoryW(temp);
	const LibraryNames names = DefaultLibraryNames();
	const std::unique_ptr<ReaderLibrary> both = LoadLibraries(names.idreader, names.camserial, error);
	::SetCurrentDirectoryW(before);
	EXPECT_TRUE(both) << error;

	EXPECT_FALSE(OpenDynamicLibrary("no-such-library.dll", error));
	// The backslash before the name shows that the error gives a path in a folder, not the bare
	// name.
	EXPECT_NE(error.find("\\no-such-library.dll: "), std::string::npos) << error;
}

TEST(ServiceStopRequests, ASessionsStopEventEndsTheService)
{
	std::string detail;
	// This must precede WatchStopRequests: afterwards the call would find this very process and
	// wait for it to end.
	EXPECT_EQ(StopRunningService(detail), StopOutcome::kNoneRunning) << detail;

	std::string error;
	std::unique_ptr<StopRequests> requests = WatchStopRequests(error);
	ASSERT_TRUE(requests) << error;
	std::promise<void> stopped;
	requests->start([&stopped] { stopped.set_value(); });
	// What --stop does first; it then waits for this process to end, which a test cannot.
	const HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Local\\idreaderd-stop");
	ASSERT_NE(event, nullptr);
	::SetEvent(event);
	::CloseHandle(event);
	EXPECT_EQ(stopped.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
	// The callback holds a reference to the promise, which is declared later and so destroyed
	// first; the watch has to end before that.
	requests.reset();
}

}  // namespace
}  // namespace idreaderd
