// The camserial tool on Linux: virtual cameras on Unix sockets, then the V4L2 capture nodes,
// with the nodes this account may not open set aside; the kit's udev rule as the remedy.
#include "platform.h"

#include "discovery/linux_devices.h"
#include "discovery/v4l2_cameras.h"

#include <cerrno>
#include <unistd.h>

const char kDeviceHelp[] =
    "Environment: CAMSERIAL_VIRTUAL_CAMERAS names a folder of virtual cameras (*.sock), which\n"
    "are examined before the V4L2 devices.\n";

const char kAccessHint[] =
    "The kit's udev rule (lib/udev/rules.d/70-orvik-camera.rules under its prefix, copied to\n"
    "/etc/udev/rules.d) gives the logged-in user access to the camera.";

camserial::DeviceEnumeratorFactory ListingDevices(std::vector<std::string>& refused)
{
	camserial::LinuxDiscoveryConfig config = camserial::LinuxDiscoveryFromEnvironment();
	config.isCaptureNode = [&refused](const std::string& node) {
		if (::access(node.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM)) {
			refused.push_back(node);
			return false;
		}
		return camserial::IsV4l2CaptureNode(node);
	};
	return camserial::MakeLinuxDeviceEnumeratorFactory(config);
}
