#pragma once
// The video-input devices of a Linux system: virtual cameras first, then V4L2 capture nodes.

#include "discovery/device_enumerator.h"
#include "discovery/v4l2_cameras.h"

#include <chrono>
#include <optional>
#include <string>

namespace camserial {

struct LinuxDiscoveryConfig {
	std::optional<std::string> virtualCameraFolder; // $CAMSERIAL_VIRTUAL_CAMERAS
	std::string root;                               // prefix of /sys and /dev
	CaptureNodeTest isCaptureNode = IsV4l2CaptureNode;
	// When set, a node it refuses is listed without the capture test it could not pass: its
	// bind then fails with kAccessDenied. Unset, such a node is left out as the test leaves it.
	CaptureNodeTest mayOpen;
	std::chrono::milliseconds deadline{2000};       // per virtual-camera exchange
};

LinuxDiscoveryConfig LinuxDiscoveryFromEnvironment();
DeviceEnumeratorFactory MakeLinuxDeviceEnumeratorFactory(LinuxDiscoveryConfig config);

} // namespace camserial
