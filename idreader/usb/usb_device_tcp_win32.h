#pragma once

// Virtual readers on Windows, which has no sequenced-packet local sockets: every file named
// *.tcp in the folder $IDREADER_VIRTUAL_READERS holds the decimal number of a TCP port on the
// loopback address where one reader listens. The device path is the file's full path. Each
// message of the virtual-reader protocol (usb_device_virtual.h) travels behind a u32
// little-endian length.

#include "usb/usb_device.h"

namespace idreader {

inline constexpr const char* kTcpReaderSuffix = ".tcp";

class TcpReaders {
public:
	// False when $IDREADER_VIRTUAL_READERS is unset or empty.
	static bool configured();
	// The *.tcp files in byte order of their names; nothing when the folder cannot be read.
	static std::optional<std::vector<std::string>> listReaderPaths();
	static bool owns(const std::string& path);
	// error, when given, receives the system's error of a failed open (WSAGetLastError).
	static std::unique_ptr<UsbDeviceChannel> openReader(const std::string& path, int* error = nullptr);
};

}  // namespace idreader
