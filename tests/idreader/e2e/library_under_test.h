#pragma once

// Loads libidreader.so the way a caller does, with a settings file of the test's own, and
// checks on unload that the exchanges left no file descriptor behind.

#include "test_files.h"

#include <filesystem>
#include <map>
#include <string>
#include <sys/types.h>

namespace e2e {

using OpenPortFn = int (*)(int);
using ClosePortFn = int (*)(int);
using GetSamStatusFn = int (*)(int, int);

// The descriptors of this process, each with what it refers to ("/dev/pts/3", "socket:[4711]").
// Identity is the file itself: a name can change under a descriptor (an inherited log file
// that its owner renames), the file it refers to cannot.
struct OpenFd {
	std::string target;
	dev_t device = 0;
	ino_t inode = 0;
};
using FdTable = std::map<int, OpenFd>;
FdTable OpenFds();
// The descriptors of now that before did not hold (or held on something else), one
// "fd -> target" a line; empty when there are none.
std::string NewFds(const FdTable& before, const FdTable& now);
// How many descriptors of this process refer to path.
int CountFdsTo(const std::filesystem::path& path);

class LibraryUnderTest {
public:
	// Points $IDREADER_CONFIG at settings and loads the library (its start-up runs now).
	explicit LibraryUnderTest(const std::filesystem::path& settings);
	~LibraryUnderTest();

	bool loaded() const { return handle_ != nullptr; }
	// Any SDT_* function by name; nullptr when the library does not export it.
	void* symbol(const char* name) const;

	OpenPortFn openPort = nullptr;
	ClosePortFn closePort = nullptr;
	GetSamStatusFn getSamStatus = nullptr;

private:
	void* handle_ = nullptr;
};

}  // namespace e2e
