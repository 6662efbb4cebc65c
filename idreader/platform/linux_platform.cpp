// Which adapters make up the reader library on Linux: termios serial lines named by [ports],
// the INI settings file, virtual readers on Unix sockets beside libusb readers, and start-up
// when the library is loaded.
#include "api/dispatch.h"
#include "kit/settings_path.h"
#include "serial/serial_line_termios.h"
#include "settings/ini_settings_store.h"
#include "usb/usb_device_libusb.h"
#include "usb/usb_sources.h"
#include "usb/usb_device_virtual.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace idreader {

namespace {

class VirtualSource final : public UsbReaderSource {
public:
	Listing listReaders() override
	{
		if (!VirtualReaders::configured())
			return {};
		return {true, VirtualReaders::listReaderPaths()};
	}
	std::unique_ptr<UsbDeviceChannel> openReader(const std::string& path, int& error) override
	{
		return VirtualReaders::openReader(path, &error);
	}
};

// Readers whose vendor:product [usb] ids lists; not set up while that list is empty.
class LibusbSource final : public UsbReaderSource {
public:
	Listing listReaders() override
	{
		const std::vector<UsbVendorProduct> ids = LibusbReaders::configuredIds();
		if (ids.empty())
			return {};
		return {true, LibusbReaders::listReaderPaths(ids)};
	}
	std::unique_ptr<UsbDeviceChannel> openReader(const std::string& path, int& error) override
	{
		return LibusbReaders::openReader(path, LibusbReaders::configuredIds(), &error);
	}
};

}  // namespace

SerialLineOpener& PlatformSerialLines()
{
	return TermiosSerialLines();
}

Clock& PlatformClock()
{
	return MonotonicMsClock();
}

// Key "COMn" of section [ports] when set, else /dev/ttyS<n-1>.
std::string PlatformSerialDevicePath(int com_number)
{
	const std::string key = "COM" + std::to_string(com_number);
	if (std::optional<std::string> path = Settings().readString("ports", key); path && !path->empty())
		return *path;
	return "/dev/ttyS" + std::to_string(com_number - 1);
}

// The ports [ports] names; the default devices /dev/ttyS<n-1> exist on nearly every machine
// and say nothing about a reader.
std::vector<int> PlatformSerialPorts()
{
	std::vector<int> ports;
	for (int n = 1; n <= kLastComPort; ++n)
		if (std::optional<std::string> path = Settings().readString("ports", "COM" + std::to_string(n)); path && !path->empty())
			ports.push_back(n);
	return ports;
}

std::string PlatformErrorText(int error)
{
	char buffer[256];
	// The GNU strerror_r, which may return a static text instead of filling the buffer.
	return ::strerror_r(error, buffer, sizeof buffer);
}

SettingsStore& PlatformSettings()
{
	// Built on first use, which is the library's start-up, so the path is the one of load time.
	static IniSettingsStore store(kit::DefaultSettingsPath());
	return store;
}

UsbDeviceLayer& PlatformUsbDevices()
{
	static VirtualSource virtualReaders;
	static LibusbSource physicalReaders;
	static CombinedUsbDevices devices(virtualReaders, &VirtualReaders::owns, physicalReaders);
	return devices;
}

void StartUpAtLoad() noexcept
{
	try {
		LibraryStartUp();
	} catch (...) {
	}
}

void StartUpBeforeExport() noexcept
{
}

}  // namespace idreader
