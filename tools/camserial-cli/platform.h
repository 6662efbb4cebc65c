#pragma once

// What the camserial tool needs of the operating system beyond the library. The platform
// file (platform_linux.cpp, platform_windows.cpp) chooses the devices and words; the standard
// output capture has one adapter per system (stdout_capture_posix.cpp, stdout_capture_win32.cpp).

#include "discovery/device_enumerator.h"

#include <cstdio>
#include <string>
#include <vector>

// The devices as GetSN's discovery sees them, except that a device the account may not open
// is recorded in refused (discovery would skip it without a word) instead of being examined.
camserial::DeviceEnumeratorFactory ListingDevices(std::vector<std::string>& refused);

// The help's note on where the cameras are looked for.
extern const char kDeviceHelp[];
// What to do about devices in refused.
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
