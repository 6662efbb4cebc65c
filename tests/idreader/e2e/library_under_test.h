#pragma once

// Loads libidreader.so the way a caller does, with a settings file of the test's own, and
// checks on unload that the exchanges left no file descriptor behind.

#include "test_files.h"

#include <filesystem>

namespace e2e {

using OpenPortFn = int (*)(int);
using ClosePortFn = int (*)(int);
using GetSamStatusFn = int (*)(int, int);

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
