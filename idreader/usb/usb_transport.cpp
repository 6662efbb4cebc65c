#include "usb/usb_transport.h"

#include "usb/usb_binding.h"
#include "usb/usb_device_libusb.h"
#include "usb/usb_device_virtual.h"

namespace idreader {

namespace {

// Virtual readers first, then libusb readers, at most kMaxUsbReaders in all. The listing
// fails only when every configured source fails.
class LinuxUsbDevices final : public UsbDeviceLayer {
public:
	std::optional<std::vector<std::string>> listReaderPaths() override
	{
		std::vector<std::string> paths;
		bool listed = false;
		bool configured = false;
		if (VirtualReaders::configured()) {
			configured = true;
			if (std::optional<std::vector<std::string>> found = VirtualReaders::listReaderPaths()) {
				listed = true;
				paths = std::move(*found);
			}
		}
		const std::vector<UsbVendorProduct> ids = LibusbReaders::configuredIds();
		if (!ids.empty() && paths.size() < kMaxUsbReaders) {
			configured = true;
			if (std::optional<std::vector<std::string>> found = LibusbReaders::listReaderPaths(ids)) {
				listed = true;
				paths.insert(paths.end(), found->begin(), found->end());
			}
		}
		if (configured && !listed)
			return std::nullopt;
		if (paths.size() > kMaxUsbReaders)
			paths.resize(kMaxUsbReaders);
		return paths;
	}

	std::unique_ptr<UsbDeviceChannel> openReader(const std::string& path) override
	{
		if (LibusbReaders::owns(path))
			return LibusbReaders::openReader(path, LibusbReaders::configuredIds());
		return VirtualReaders::openReader(path);
	}
};

UsbDeviceLayer* g_devices_for_testing = nullptr;

}  // namespace

UsbDeviceLayer& UsbDevices()
{
	static LinuxUsbDevices devices;
	return g_devices_for_testing ? *g_devices_for_testing : devices;
}

void SetUsbDevicesForTesting(UsbDeviceLayer* layer)
{
	g_devices_for_testing = layer;
}

UsbTransport& GlobalUsbTransport()
{
	static UsbTransport transport;
	return transport;
}

std::int32_t UsbOpenPort(int slot)
{
	return GlobalUsbTransport().openPort(slot);
}

std::int32_t UsbTransceive(int slot, std::uint8_t* packet, int /*packet_size: the length field rules*/,
                           std::uint8_t* answer, std::uint32_t* answer_length)
{
	return GlobalUsbTransport().transceive(slot, packet, answer, answer_length);
}

void UsbClosePort(int slot)
{
	GlobalUsbTransport().closePort(slot);
}

void UsbStartUp()
{
	GlobalUsbTransport().startUp();
}

}  // namespace idreader
