#pragma once

// The USB device layer every platform composes from two sources of readers: the virtual ones
// (test and demo readers) and the physical ones of the platform. Only the sources differ
// between platforms; how they are merged is here once.

#include "usb/usb_device.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace idreader {

class UsbReaderSource {
public:
	virtual ~UsbReaderSource() = default;

	struct Listing {
		// False when the source is not set up at all: its silence does not make the listing fail.
		bool configured = false;
		// Paths in the source's own order; nothing when the source cannot list.
		std::optional<std::vector<std::string>> paths;
	};

	// One look at the settings and the devices, so a listing reads each once.
	virtual Listing listReaders() = 0;
	virtual std::unique_ptr<UsbDeviceChannel> openReader(const std::string& path, int& error) = 0;
};

// Virtual readers first, then physical ones, at most kMaxUsbReaders in all. The listing fails
// only when every configured source fails. A path goes to the virtual source when it owns it.
class CombinedUsbDevices final : public UsbDeviceLayer {
public:
	using Owns = bool (*)(const std::string& path);

	CombinedUsbDevices(UsbReaderSource& virtualReaders, Owns virtualOwns, UsbReaderSource& physicalReaders)
	    : virtual_(virtualReaders), virtualOwns_(virtualOwns), physical_(physicalReaders)
	{
	}

	std::optional<std::vector<std::string>> listReaderPaths() override;
	std::unique_ptr<UsbDeviceChannel> openReader(const std::string& path, int& error) override;

private:
	UsbReaderSource& virtual_;
	Owns virtualOwns_;
	UsbReaderSource& physical_;
};

}  // namespace idreader
