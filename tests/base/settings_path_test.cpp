// Where the settings file lives: the environment's say, and never the current folder.
#include "kit/settings_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace kit {
namespace {

std::string g_account;
std::string Account() { return g_account; }

class SavedVariable {
public:
	explicit SavedVariable(const char* name) : name_(name)
	{
		if (const char* value = std::getenv(name))
			value_ = value;
	}
	~SavedVariable() { value_ ? ::setenv(name_, value_->c_str(), 1) : ::unsetenv(name_); }

private:
	const char* name_;
	std::optional<std::string> value_;
};

void Set(const char* name, const char* value)
{
	value ? ::setenv(name, value, 1) : ::unsetenv(name);
}

TEST(DefaultSettingsPath, FollowsTheEnvironment)
{
	const SavedVariable config("IDREADER_CONFIG"), xdg("XDG_CONFIG_HOME"), home("HOME");
	struct Row {
		const char* name;
		const char* config;
		const char* xdg;
		const char* home;
		const char* account;
		const char* expected;
	};
	const Row rows[] = {
		{"explicit file", "/tmp/x.ini", "/xdg", "/home/u", "/acct", "/tmp/x.ini"},
		{"empty explicit falls back", "", "/xdg", "/home/u", "/acct", "/xdg/idreader/idreader.ini"},
		{"home", nullptr, nullptr, "/home/u", "/acct", "/home/u/.config/idreader/idreader.ini"},
		{"empty XDG folder falls back to home", nullptr, "", "/home/u", "/acct", "/home/u/.config/idreader/idreader.ini"},
		{"relative XDG folder passed over", nullptr, "cfg", "/home/u", "/acct", "/home/u/.config/idreader/idreader.ini"},
		{"no HOME: the account's home", nullptr, nullptr, nullptr, "/acct", "/acct/.config/idreader/idreader.ini"},
		{"empty HOME", nullptr, nullptr, "", "/acct", "/acct/.config/idreader/idreader.ini"},
		{"relative HOME", nullptr, nullptr, "here", "/acct", "/acct/.config/idreader/idreader.ini"},
		{"no HOME, no account home: no file", nullptr, nullptr, nullptr, "", ""},
		{"no HOME, relative account home: no file", nullptr, nullptr, nullptr, "acct", ""},
		{"XDG folder wins without HOME", nullptr, "/xdg", nullptr, "", "/xdg/idreader/idreader.ini"},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.name);
		Set("IDREADER_CONFIG", row.config);
		Set("XDG_CONFIG_HOME", row.xdg);
		Set("HOME", row.home);
		g_account = row.account;
		EXPECT_EQ(DefaultSettingsPath(Account), row.expected);
	}
}

TEST(DefaultSettingsPath, AccountHomeComesFromThePasswordDatabase)
{
	const std::string home = AccountHomeFolder();
	ASSERT_FALSE(home.empty());
	EXPECT_EQ(home[0], '/');
}

}  // namespace
}  // namespace kit
