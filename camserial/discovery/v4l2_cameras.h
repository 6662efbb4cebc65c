#pragma once
// V4L2 capture nodes of USB cameras, found through sysfs. `root` is prepended to every
// path ("" on a live system; a fixture tree in tests).

#include "discovery/device_enumerator.h"

#include <functional>
#include <string>
#include <vector>

namespace camserial {

struct V4l2CaptureNode {
	std::string name;         // "video0"
	std::string devicePath;   // composed device-path text
	std::string devNode;      // root + "/dev/video0"
	std::string usbDeviceDir; // sysfs folder of the USB device (holds `descriptors`)
	int interfaceNumber = 0;
};

// Whether a video node captures pictures (a UVC camera also has a metadata node).
using CaptureNodeTest = std::function<bool(const std::string &devNode)>;
bool IsV4l2CaptureNode(const std::string &devNode);
// False when the system refuses this account the access the registers need.
bool MayOpenV4l2Node(const std::string &devNode);

// Every capture node whose sysfs parent is a USB interface, in order of its number. With
// `mayOpen`, the nodes it refuses are listed too, untested.
std::vector<V4l2CaptureNode> ListV4l2CaptureNodes(const std::string &root, const CaptureNodeTest &isCapture,
						  const CaptureNodeTest &mayOpen = {});

std::unique_ptr<VideoInputDevice> MakeV4l2Device(V4l2CaptureNode node);

} // namespace camserial
