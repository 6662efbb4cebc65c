// The camserial tool on Windows: the devices exactly as the library composes them (virtual
// cameras over loopback TCP, then DirectShow's video-input devices). DirectShow lists only
// devices it may use, so nothing is set aside as refused.
#include "platform.h"

#include "platform/platform.h"

const char kDeviceHelp[] =
    "Environment: CAMSERIAL_VIRTUAL_CAMERAS names a folder of virtual cameras (*.tcp, each\n"
    "holding a loopback port), which are examined before the DirectShow video-input devices.\n";

const char kAccessHint[] = "";

camserial::DeviceEnumeratorFactory ListingDevices(std::vector<std::string>& /*refused*/)
{
	return camserial::PlatformGetSn().createEnumerator;
}
