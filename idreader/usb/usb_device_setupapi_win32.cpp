/*
 * Lists the present device interfaces of the reader driver's class and opens one by its path with
 * CreateFile. The open handle goes into a channel that passes each request code straight to the
 * driver and closes the handle when destroyed. The code keeps no state between calls, so two opens
 * of one path give two separate handles.
 */
#include "usb/usb_device_setupapi_win32.h"

// windows.h first: setupapi.h builds on its types.
#include <windows.h>
#include <setupapi.h>

#include <vector>

namespace idreader {

namespace {

// {FF646F81-8DEF-11D2-9449-00105A075F6B}: the reader driver's device-interface class.
constexpr GUID kReaderInterfaceGuid{0xFF646F81, 0x8DEF, 0x11D2, {0x94, 0x49, 0x00, 0x10, 0x5A, 0x07, 0x5F, 0x6B}};

class DeviceIoChannel final : public UsbDeviceChannel {
public:
	explicit DeviceIoChannel(HANDLE device) : device_(device) {}
	~DeviceIoChannel() override { ::CloseHandle(device_); }
	DeviceIoChannel(const DeviceIoChannel&) = delete;
	DeviceIoChannel& operator=(const DeviceIoChannel&) = delete;

	std::optional<std::size_t> control(std::uint32_t code, std::span<const std::uint8_t> input,
	                                   std::span<std::uint8_t> output) override
	{
		DWORD returned = 0;
		// The driver reads the input only; the cast is the API's, not a licence to write.
		void* in = input.empty() ? nullptr : const_cast<std::uint8_t*>(input.data());
		void* out = output.empty() ? nullptr : output.data();
		// Without an OVERLAPPED structure the call returns only when the driver has finished, and
		// it then needs a place for the byte count.
		if (!::DeviceIoControl(device_, code, in, static_cast<DWORD>(input.size()), out,
		                       static_cast<DWORD>(output.size()), &returned, nullptr))
			return std::nullopt;
		if (returned > output.size())
			return std::nullopt;
		return static_cast<std::size_t>(returned);
	}

private:
	HANDLE device_;
};

}  // namespace

std::optional<std::vector<std::string>> SetupApiReaders::listReaderPaths()
{
	HDEVINFO list = ::SetupDiGetClassDevsA(&kReaderInterfaceGuid, nullptr, nullptr,
	                                       DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
	if (list == INVALID_HANDLE_VALUE)
		return std::nullopt;
	std::vector<std::string> paths;
	for (DWORD index = 0; paths.size() < kMaxUsbReaders; ++index) {
		SP_DEVICE_INTERFACE_DATA item{};
		item.cbSize = sizeof item;
		// The walk ends after the last interface. Any other failure in the loop ends it too, and
		// the paths found so far are still returned.
		if (!::SetupDiEnumDeviceInterfaces(list, nullptr, &kReaderInterfaceGuid, index, &item))
			break;
		// The first detail call has no buffer and is made only to learn the size. If it reports
		// none, size stays 0 and the check below stops the walk.
		DWORD size = 0;
		::SetupDiGetDeviceInterfaceDetailA(list, &item, nullptr, 0, &size, nullptr);
		if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
			break;
		// The detail is a header followed by the path; its cbSize is the header's own size.
		std::vector<std::uint8_t> buffer(size);
		auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
		detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
		if (!::SetupDiGetDeviceInterfaceDetailA(list, &item, detail, size, nullptr, nullptr))
			break;
		// Bytes left for the path after the header; they bound the search for its terminator to
		// the buffer.
		const std::size_t room = size - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
		paths.emplace_back(detail->DevicePath, strnlen(detail->DevicePath, room));
	}
	::SetupDiDestroyDeviceInfoList(list);
	return paths;
}

std::unique_ptr<UsbDeviceChannel> SetupApiReaders::openReader(const std::string& path, int* error)
{
	// Sharing both ways lets a path be opened again while an earlier handle on it is still open.
	HANDLE device = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
	                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
	if (device == INVALID_HANDLE_VALUE) {
		if (error)
			*error = static_cast<int>(::GetLastError());
		return nullptr;
	}
	return std::make_unique<DeviceIoChannel>(device);
}

}  // namespace idreader
