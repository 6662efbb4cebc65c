#include "settings/ini_settings_store.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace idreader {
namespace {

namespace fs = std::filesystem;

using e2e::ReadFile;
using e2e::TempFolder;
using e2e::WriteFile;

TEST(IniSettingsStore, RoundTripKeepsForeignLinesAndCreatesFolders)
{
	TempFolder dir;
	const fs::path path = dir.path() / "deep" / "er" / "idreader.ini";
	IniSettingsStore store(path.string());
	EXPECT_EQ(store.readString("sdtcom", "Baud"), std::nullopt);

	ASSERT_TRUE(store.writeString("ports", "COM1", "/dev/pts/7"));
	const std::string foreign = "; kept\n[other]\nanything = goes here\n";
	WriteFile(path, foreign + ReadFile(path));
	const std::array<std::uint8_t, 3> rate = {0x01, 0xC2, 0x00};
	ASSERT_TRUE(store.writeStruct("sdtcom", "Baud", rate));

	EXPECT_EQ(ReadFile(path), foreign + "[ports]\nCOM1=/dev/pts/7\n[sdtcom]\nBaud=01C200C3\n");
	EXPECT_EQ(store.readString("PORTS", "com1"), std::optional<std::string>("/dev/pts/7"));
	std::array<std::uint8_t, 3> back{};
	EXPECT_TRUE(store.readStruct("sdtcom", "Baud", back));
	EXPECT_EQ(back, rate);
	// Nothing but the file and its lock is left behind in the folder.
	int entries = 0;
	for (const auto& entry : fs::directory_iterator(path.parent_path())) {
		(void)entry;
		++entries;
	}
	EXPECT_EQ(entries, 2);
}

TEST(IniSettingsStore, DamagedStructuresReadAsMissingAndLeaveTheOutputAlone)
{
	TempFolder dir;
	IniSettingsStore store((dir.path() / "s.ini").string());
	struct Row {
		const char* name;
		const char* value;  // nullptr: key missing
		bool ok;
	};
	const Row rows[] = {
		{"sound", "01C200C3", true},
		{"lower-case digits", "01c200c3", true},
		{"missing", nullptr, false},
		{"bad checksum", "01C200C4", false},
		{"too short", "01C200", false},
		{"too long", "01C200C300", false},
		{"not hex", "01C2G0C3", false},
		{"empty", "", false},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.name);
		WriteFile(dir.path() / "s.ini", row.value ? std::string("[sdtcom]\nBaud=") + row.value + "\n" : "[sdtcom]\n");
		std::array<std::uint8_t, 3> out = {7, 7, 7};
		EXPECT_EQ(store.readStruct("sdtcom", "Baud", out), row.ok);
		if (row.ok)
			EXPECT_EQ(out, (std::array<std::uint8_t, 3>{0x01, 0xC2, 0x00}));
		else
			EXPECT_EQ(out, (std::array<std::uint8_t, 3>{7, 7, 7}));
	}
}

TEST(IniSettingsStore, RefusesTextThatWouldChangeTheFileStructure)
{
	TempFolder dir;
	IniSettingsStore store((dir.path() / "s.ini").string());
	EXPECT_FALSE(store.writeString("ports", "COM1", "x\n[sdtcom]\nBaud=00"));
	EXPECT_FALSE(store.writeString("a]b", "k", "v"));
	EXPECT_FALSE(store.writeString("a", "k=j", "v"));
	EXPECT_FALSE(fs::exists(dir.path() / "s.ini"));
	EXPECT_FALSE(IniSettingsStore("/proc/no-such/dir/s.ini").writeString("a", "k", "v"));
}

TEST(IniSettingsStore, ConcurrentWritersLoseNothing)
{
	TempFolder dir;
	const std::string path = (dir.path() / "s.ini").string();
	constexpr int kWriters = 4;
	constexpr int kKeys = 25;
	pid_t children[kWriters];
	for (int w = 0; w < kWriters; ++w) {
		children[w] = ::fork();
		if (children[w] == 0) {
			IniSettingsStore store(path);
			bool ok = true;
			for (int k = 0; k < kKeys; ++k)
				ok = store.writeString("w" + std::to_string(w), "k" + std::to_string(k), std::to_string(k)) && ok;
			::_exit(ok ? 0 : 1);
		}
	}
	for (pid_t child : children) {
		int status = 0;
		::waitpid(child, &status, 0);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	}
	IniSettingsStore store(path);
	for (int w = 0; w < kWriters; ++w)
		for (int k = 0; k < kKeys; ++k)
			EXPECT_EQ(store.readString("w" + std::to_string(w), "k" + std::to_string(k)),
			          std::optional<std::string>(std::to_string(k)));
}

// True when check() returns true in a child process within the time limit; a read that blocks
// or never ends fails the case instead of stalling the suite.
template <typename Check>
bool PassesWithin(unsigned seconds, Check check)
{
	const pid_t child = ::fork();
	if (child == 0) {
		::alarm(seconds);
		::_exit(check() ? 0 : 1);
	}
	int status = 0;
	return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(IniSettingsStore, PathsThatAreNoRegularFileOrTooLargeReadAsUnreadableAndStay)
{
	TempFolder dir;
	const fs::path fifo = dir.path() / "fifo.ini";
	ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
	const fs::path folder = dir.path() / "folder.ini";
	fs::create_directories(folder);
	constexpr std::size_t kLimit = std::size_t{1} << 20;
	const std::string head = "[a]\nx=1\n";
	const fs::path big = dir.path() / "big.ini";
	WriteFile(big, head + std::string(kLimit + 1 - head.size(), ';'));
	const fs::path limit = dir.path() / "limit.ini";
	WriteFile(limit, head + std::string(kLimit - head.size(), ';'));

	struct Row {
		const char* name;
		fs::path path;
		bool writable;  // whether a write may try (a write into /dev fails on its own)
	};
	for (const Row& row : {Row{"fifo", fifo, true}, Row{"folder", folder, true}, Row{"endless device", "/dev/zero", false},
	                       Row{"over 1 MiB", big, true}}) {
		SCOPED_TRACE(row.name);
		const auto type = fs::status(row.path).type();
		const auto size = fs::is_regular_file(row.path) ? fs::file_size(row.path) : 0;
		EXPECT_TRUE(PassesWithin(5, [&] {
			IniSettingsStore store(row.path.string());
			return !store.readString("a", "x") && !store.hasSection("a") &&
			       !(row.writable && store.writeString("a", "x", "2"));
		}));
		EXPECT_EQ(fs::status(row.path).type(), type);
		if (size) {
			EXPECT_EQ(fs::file_size(row.path), size);
		}
	}
	EXPECT_TRUE(PassesWithin(5, [&] { return IniSettingsStore(limit.string()).readString("a", "x") == "1"; }));
}

}  // namespace
}  // namespace idreader
