#include "api/dispatch.h"

#include "core/result_codes.h"
#include "idreader.h"
#include "serial/serial_line.h"
#include "serial/serial_transport.h"
#include "usb/usb_binding.h"
#include "usb/usb_transport.h"

#include <array>

namespace idreader {

namespace {

std::array<std::recursive_mutex, kLastComPort - kFirstComPort + 1> g_comLocks;
std::array<std::recursive_mutex, kLastUsbPort - kFirstUsbPort + 1> g_usbLocks;

}  // namespace

std::unique_lock<std::recursive_mutex> LockPort(int port)
{
	if (IsComPort(port))
		return std::unique_lock(g_comLocks[static_cast<std::size_t>(port - kFirstComPort)]);
	if (IsUsbPort(port))
		return std::unique_lock(g_usbLocks[static_cast<std::size_t>(port - kFirstUsbPort)]);
	return {};
}

std::int32_t PortTransceive(int port, std::uint8_t* packet, int packet_size, std::uint8_t* answer,
                            std::uint32_t* answer_length, int open_flag)
{
	const auto lock = LockPort(port);
	if (IsComPort(port)) {
		if (!open_flag)
			return SerialTransceive(port, packet, packet_size, answer, answer_length);
		if (SerialOpenPort(port) != 0)
			return kPortError;
		const std::int32_t result = SerialTransceive(port, packet, packet_size, answer, answer_length);
		SerialClosePort(port);
		return result;
	}
	if (IsUsbPort(port)) {
		const int slot = port - kUsbPortBase;
		if (!open_flag)
			return UsbTransceive(slot, packet, packet_size, answer, answer_length);
		if (const std::int32_t opened = UsbOpenPort(slot); opened != 0)
			return opened;
		const std::int32_t result = UsbTransceive(slot, packet, packet_size, answer, answer_length);
		UsbClosePort(slot);
		return result;
	}
	return kPortError;
}

std::int32_t OpenPort(int port)
{
	const auto lock = LockPort(port);
	if (IsComPort(port))
		return SerialOpenPort(port) == 0 ? kSuccess : kPortError;
	if (IsUsbPort(port)) {
		const std::int32_t opened = UsbOpenPort(port - kUsbPortBase);
		return opened == 0 ? kSuccess : opened;
	}
	return kPortError;
}

std::int32_t ClosePort(int port)
{
	const auto lock = LockPort(port);
	if (IsComPort(port))
		return SerialClosePort(port);
	if (IsUsbPort(port)) {
		UsbClosePort(port - kUsbPortBase);
		return kSuccess;
	}
	return port < kFirstComPort ? kSuccess : kPortError;
}

std::vector<PresentReader> ListPresentReaders()
{
	std::vector<PresentReader> readers;
	for (int port : PlatformSerialPorts())
		if (IsComPort(port))
			readers.push_back({port, IDREADER_SERIAL, IDREADER_BINDING_FIXED, PlatformSerialDevicePath(port)});
	UsbTransport& usb = GlobalUsbTransport();
	const int binding =
	    usb.mode() == UsbEnumerationMode::kRegistry ? IDREADER_BINDING_IDENTITY : IDREADER_BINDING_ORDER;
	if (const std::optional<std::vector<UsbReaderListing>> attached = usb.listReaders())
		for (const UsbReaderListing& reader : *attached)
			readers.push_back({reader.slot == 0 ? 0 : kUsbPortBase + reader.slot, IDREADER_USB, binding, reader.path});
	return readers;
}

int PortOpenError(int port)
{
	if (IsComPort(port))
		return SerialOpenError(port);
	if (IsUsbPort(port))
		return GlobalUsbTransport().openError(port - kUsbPortBase);
	return 0;
}

void LibraryStartUp()
{
	LoadBaudTable();
	UsbStartUp();
}

}  // namespace idreader
