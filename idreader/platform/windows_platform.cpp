// Which adapters make up the reader library on Windows: \\.\COMn lines with overlapped I/O,
// the profile functions on WIN.INI, virtual readers over loopback TCP beside the SetupAPI
// readers, and start-up on the first export call, never in DllMain (the loader lock).
#include "api/dispatch.h"
#include "serial/serial_line_win32.h"
#include "settings/profile_settings_store_win32.h"
#include "usb/usb_device_setupapi_win32.h"
#include "usb/usb_device_tcp_win32.h"
#include "usb/usb_sources.h"

#include <windows.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace idreader {

namespace {

class TcpSource final : public UsbReaderSource {
public:
	Listing listReaders() override
	{
		if (!TcpReaders::configured())
			return {};
		return {true, TcpReaders::listReaderPaths()};
	}
	std::unique_ptr<UsbDeviceChannel> openReader(const std::string& path, int& error) override
	{
		return TcpReaders::openReader(path, &error);
	}
};

// The readers of the device-interface class; always asked.
class SetupApiSource final : public UsbReaderSource {
public:
	Listing listReaders() override { return {true, SetupApiReaders::listReaderPaths()}; }
	std::unique_ptr<UsbDeviceChannel> openReader(const std::string& path, int& error) override
	{
		return SetupApiReaders::openReader(path, &error);
	}
};

}  // namespace

SerialLineOpener& PlatformSerialLines()
{
	return Win32SerialLines();
}

Clock& PlatformClock()
{
	return TickCountClock();
}

std::string PlatformSerialDevicePath(int com_number)
{
	return ComDevicePath(com_number);
}

std::vector<int> PlatformSerialPorts()
{
	return PresentComPorts();
}

std::string PlatformErrorText(int error)
{
	wchar_t* text = nullptr;
	const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
	                                          FORMAT_MESSAGE_IGNORE_INSERTS,
	                                      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
	std::string utf8;
	if (length > 0 && text) {
		const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
		utf8.resize(static_cast<std::size_t>(size > 0 ? size : 0));
		if (size > 0)
			::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), utf8.data(), size, nullptr, nullptr);
	}
	if (text)
		::LocalFree(text);
	while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r' || utf8.back() == ' ' || utf8.back() == '.'))
		utf8.pop_back();
	return utf8.empty() ? "error " + std::to_string(error) : utf8;
}

SettingsStore& PlatformSettings()
{
	static ProfileSettingsStore store;
	return store;
}

UsbDeviceLayer& PlatformUsbDevices()
{
	static TcpSource virtualReaders;
	static SetupApiSource physicalReaders;
	static CombinedUsbDevices devices(virtualReaders, &TcpReaders::owns, physicalReaders);
	return devices;
}

void StartUpAtLoad() noexcept
{
}

void StartUpBeforeExport() noexcept
{
	static std::once_flag once;
	try {
		std::call_once(once, [] {
			try {
				LibraryStartUp();
			} catch (...) {
				// As at load on Linux: what start-up cannot do leaves ports that fail to open.
			}
		});
	} catch (...) {
	}
}

}  // namespace idreader
