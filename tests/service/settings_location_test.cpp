// The service finds the settings file where the library does: a relative XDG_CONFIG_HOME or
// HOME is passed over rather than read from the folder the service runs in, and without HOME
// the account's home folder counts.
#include "kit/settings_path.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using namespace e2e;

// The settings file idreaderd names on start-up. The library to load does not exist, so the
// service stops right after reading its settings.
std::string SettingsNamed(const TempFolder& dir, const std::string& environment)
{
	const ToolRun run = RunCommand("cd '" + dir.path().string() + "' && env -u IDREADER_CONFIG " + environment +
	                               " '" IDREADERD_PATH "' --idreader /no/such/library.so 2>&1");
	EXPECT_EQ(run.status, 1) << run.out;
	const std::string marker = "idreaderd: settings: ";
	const std::size_t at = run.out.find(marker);
	if (at == std::string::npos)
		return "(no settings line) " + run.out;
	const std::size_t end = run.out.find('\n', at);
	return run.out.substr(at + marker.size(), end - at - marker.size());
}

TEST(ServiceSettingsLocation, FollowsTheLibrarysRules)
{
	TempFolder dir;
	const std::string home = (dir.path() / "home").string();
	std::filesystem::create_directories(dir.path() / "cfg/idreader");
	WriteFile(dir.path() / "cfg/idreader/idreader.ini", "[service]\nport=relative\n");

	EXPECT_EQ(SettingsNamed(dir, "XDG_CONFIG_HOME=cfg HOME='" + home + "'"), home + "/.config/idreader/idreader.ini")
	    << "a relative XDG_CONFIG_HOME is passed over";
	EXPECT_EQ(SettingsNamed(dir, "XDG_CONFIG_HOME='" + dir.path().string() + "/cfg' HOME='" + home + "'"),
	          dir.path().string() + "/cfg/idreader/idreader.ini");

	const std::string account = kit::AccountHomeFolder();
	ASSERT_FALSE(account.empty());
	EXPECT_EQ(SettingsNamed(dir, "-u XDG_CONFIG_HOME -u HOME"), account + "/.config/idreader/idreader.ini")
	    << "without HOME, the account's home folder, never /.config";
	EXPECT_EQ(SettingsNamed(dir, "-u XDG_CONFIG_HOME HOME=home"), account + "/.config/idreader/idreader.ini")
	    << "a relative HOME is passed over";
}

}  // namespace
