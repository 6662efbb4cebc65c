#pragma once

// What the camserial tool needs of the operating system beyond the library. The platform
// file (platform_linux.cpp, platform_windows.cpp) chooses the words; the standard output
// capture has one adapter per system (stdout_capture_posix.cpp, stdout_capture_win32.cpp).

#include <cstdio>
#include <string>

// The help's note on where the cameras are looked for.
extern const char kDeviceHelp[];
// What to do about a camera this account may not open; "" where that cannot happen.
extern const char kAccessHint[];

// While it lives, what the process writes to standard output is kept aside (the library
// prints its two discovery messages there); text() hands it over.
class CaptureStdout {
public:
	CaptureStdout();
	~CaptureStdout();
	CaptureStdout(const CaptureStdout&) = delete;
	CaptureStdout& operator=(const CaptureStdout&) = delete;
	// What was written so far; standard output is restored by then.
	std::string text();

private:
	void restore();
	int saved_ = -1;
	std::FILE* file_ = nullptr;
};
