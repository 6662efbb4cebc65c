// USB transport for builds without USB support: no reader can be opened.
#include "usb/usb_transport.h"

#include "api/result_codes.h"

namespace idreader {

std::int32_t UsbOpenPort(int)
{
	return kPortError;
}

std::int32_t UsbTransceive(int, std::uint8_t*, int, std::uint8_t*, std::uint32_t*)
{
	return kPortError;
}

void UsbClosePort(int) {}

void UsbStartUp() {}

}  // namespace idreader
