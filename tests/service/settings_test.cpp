// The service's reading of the settings file: the library's rules, and its own section.
#include "core/service_settings.h"
#include "os/settings_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace idreaderd;

TEST(ServiceSettings, ReadsItsSection)
{
	const ServiceSettings settings = ParseServiceSettings(
	    "; comment\n[sdtcom]\nBaud=01C200C3\n[Service]\n  Origins = http://127.0.0.1:8780, HTTPS://Counter.Example.org/ "
	    "null * ftp://x http://a/b\nPORT=9000\ninterval=250\n[ports]\nCOM3=/dev/pts/4\r\ncom17=/dev/x\nCOMx=/dev/y\n"
	    "[other]\norigins=http://ignored\n");
	EXPECT_EQ(settings.origins, (std::vector<std::string>{"http://127.0.0.1:8780", "https://counter.example.org"}));
	EXPECT_EQ(settings.warnings.size(), 4u) << "null, *, ftp and a path are refused";
	EXPECT_EQ(settings.port, 9000);
	EXPECT_EQ(settings.intervalMs, 250);

	const ServiceSettings empty = ParseServiceSettings("[service]\nport=99999\n");
	EXPECT_TRUE(empty.origins.empty()) << "nothing is allowed by default";
	EXPECT_FALSE(empty.port);
}

TEST(ServiceSettings, TheFirstOfTwoEqualKeysOrSectionsCountsAsInTheLibrary)
{
	const ServiceSettings settings = ParseServiceSettings(
	    "[service]\nport=9000\nPort=9100\norigins=http://first\n[ports]\nCOM2=/dev/first\n"
	    "[SERVICE]\ninterval=250\norigins=http://second\n");
	EXPECT_EQ(settings.port, 9000);
	EXPECT_EQ(settings.origins, (std::vector<std::string>{"http://first"}));
	EXPECT_FALSE(settings.intervalMs) << "a second [service] section is not read";
}

TEST(ServiceSettings, NormalisesOrigins)
{
	const std::pair<const char*, const char*> rows[] = {
	    {"http://127.0.0.1:8780", "http://127.0.0.1:8780"},
	    {"HTTP://LOCALHOST:8780/", "http://localhost:8780"},
	    {"https://[::1]:443", "https://[::1]:443"},
	    {"https://example.org", "https://example.org"},
	    {"null", nullptr},
	    {"*", nullptr},
	    {"http://", nullptr},
	    {"http://host:0", nullptr},
	    {"http://host:99999", nullptr},
	    {"http://host:80x", nullptr},
	    {"http://user@host", nullptr},
	    {"http://host/path", nullptr},
	    {"http://[::1", nullptr},
	    {"file:///tmp/x.html", nullptr},
	};
	for (const auto& [in, out] : rows) {
		SCOPED_TRACE(in);
		const auto normalised = NormaliseOrigin(in);
		if (out)
			EXPECT_EQ(normalised, out);
		else
			EXPECT_FALSE(normalised);
	}
}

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
