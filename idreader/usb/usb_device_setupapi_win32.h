#pragma once

// USB readers on Windows: the present interfaces of the reader class listed through SetupAPI,
// opened by device path, and the four requests as synchronous DeviceIoControl calls.

#include "usb/usb_device.h"

namespace idreader {

class SetupApiReaders {
public:
	// Nothing when the device-information list cannot be created.
	static std::optional<std::vector<std::string>> listReaderPaths();
	// error, when given, receives GetLastError() of a failed open.
	static std::unique_ptr<UsbDeviceChannel> openReader(const std::string& path, int* error = nullptr);
};

}  // namespace idreader
