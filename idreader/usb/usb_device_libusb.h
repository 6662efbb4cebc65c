#pragma once

// Physical readers through libusb: devices whose vendor:product appears in [usb] ids, named
// usb:<bus>-<port>[.<port>...] and listed in byte order of that path. The four requests are
// bulk transfers on the first bulk endpoints of the device's first vendor-specific interface.

#include "usb/usb_device.h"

#include <cstdint>
#include <string_view>

namespace idreader {

struct UsbVendorProduct {
	std::uint16_t vendor = 0;
	std::uint16_t product = 0;
	bool operator==(const UsbVendorProduct&) const = default;
};

// "vvvv:pppp[,vvvv:pppp...]", four hex digits each; malformed items are left out.
std::vector<UsbVendorProduct> ParseUsbIds(std::string_view text);

// "usb:<bus>-<port>[.<port>...]".
std::string ComposeUsbPath(int bus, std::span<const std::uint8_t> ports);

class LibusbReaders {
public:
	// The ids of [usb] ids in the process-wide settings; empty when the key is missing.
	static std::vector<UsbVendorProduct> configuredIds();
	// Nothing when libusb cannot be initialised or the devices cannot be listed.
	static std::optional<std::vector<std::string>> listReaderPaths(const std::vector<UsbVendorProduct>& ids);
	static bool owns(const std::string& path);
	// Opens of one path share one device handle and its claimed interface, so a slot can be
	// reopened and an open reader identified again, as the device's own sharing allows.
	// error, when given, receives libusb's failure as the nearest errno.
	static std::unique_ptr<UsbDeviceChannel> openReader(const std::string& path,
	                                                    const std::vector<UsbVendorProduct>& ids, int* error = nullptr);
};

}  // namespace idreader
