// The settings file as the service opens it on Linux: regular files of bounded size only.
#include "os/settings_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace idreaderd;

TEST(ServiceSettings, ReadsRegularFilesOfBoundedSizeOnly)
{
	char folder[] = "/tmp/idreaderd-settings-XXXXXX";
	ASSERT_TRUE(mkdtemp(folder));
	const std::string dir = folder;
	std::string text, error;

	EXPECT_TRUE(ReadSettingsText(dir + "/missing.ini", text, error)) << "no file: the defaults";
	EXPECT_TRUE(text.empty());

	std::ofstream(dir + "/ok.ini") << "[service]\nport=1\n";
	EXPECT_TRUE(ReadSettingsText(dir + "/ok.ini", text, error));
	EXPECT_EQ(text, "[service]\nport=1\n");

	std::ofstream(dir + "/big.ini") << std::string(kMaxSettingsBytes + 1, '#');
	EXPECT_FALSE(ReadSettingsText(dir + "/big.ini", text, error));
	EXPECT_TRUE(text.empty());

	EXPECT_FALSE(ReadSettingsText(dir, text, error)) << "a folder";
	ASSERT_EQ(mkfifo((dir + "/fifo.ini").c_str(), 0600), 0);
	EXPECT_FALSE(ReadSettingsText(dir + "/fifo.ini", text, error)) << "a FIFO, without hanging";
	EXPECT_NE(error.find("not a regular file"), std::string::npos);
	std::filesystem::remove_all(dir);
}

}  // namespace
