// A store without a settings file (no usable home folder) never touches the current folder.
#include "settings/ini_settings_store.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace idreader {
namespace {

namespace fs = std::filesystem;

TEST(IniSettingsStore, WithoutAPathReadsNothingAndWritesNothing)
{
	e2e::TempFolder folder;
	const fs::path before = fs::current_path();
	fs::current_path(folder.path());
	IniSettingsStore store("");
	EXPECT_FALSE(store.writeString("sdtcom", "Baud", "00"));
	EXPECT_EQ(store.readString("sdtcom", "Baud"), std::nullopt);
	EXPECT_FALSE(store.hasSection("sdtcom"));
	fs::current_path(before);
	EXPECT_TRUE(fs::is_empty(folder.path()));
}

}  // namespace
}  // namespace idreader
