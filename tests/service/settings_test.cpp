// The service's reading of its settings: the library's rules, and its own section.
#include "core/service_settings.h"

#include <gtest/gtest.h>

#include <map>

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
// Windows keeps the same keys as profile values of their own section.
TEST(ServiceSettings, ReadsTheSameKeysThroughAValueLookup)
{
	const std::map<std::string, std::string, std::less<>> values = {
	    {"origins", "http://127.0.0.1:8780 file:///x"}, {"port", "70000"}, {"interval", "0"}};
	const ServiceSettings settings = ParseServiceSettings([&values](std::string_view key) -> std::optional<std::string> {
		const auto found = values.find(key);
		return found == values.end() ? std::nullopt : std::optional<std::string>(found->second);
	});
	EXPECT_EQ(settings.origins, (std::vector<std::string>{"http://127.0.0.1:8780"}));
	EXPECT_FALSE(settings.port) << "out of range: the default";
	EXPECT_EQ(settings.intervalMs, 0);
	EXPECT_EQ(settings.warnings, (std::vector<std::string>{"origin ignored: file:///x", "port ignored: 70000"}));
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

}  // namespace
