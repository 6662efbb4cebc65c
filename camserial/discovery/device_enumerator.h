#pragma once
// The system's list of video-input devices, in the shape of the platform's device
// enumeration: an enumerator of the category, then one device at a time.

#include "discovery/camera_filter.h"

#include <functional>
#include <memory>
#include <string>

namespace camserial {

class VideoInputDevice {
public:
	virtual ~VideoInputDevice() = default;
	// The "DevicePath" property as 8-bit text. Negative when the property cannot be read.
	virtual int32_t readDevicePath(std::string &path) = 0;
	// Binds the device to its filter. Exactly kOk with a filter counts as bound.
	virtual int32_t bindFilter(std::unique_ptr<CameraFilter> &filter) = 0;
};

class VideoInputEnumerator {
public:
	virtual ~VideoInputEnumerator() = default;
	// kOk and the next device while devices remain; kFalse at the end; negative on failure.
	virtual int32_t next(std::unique_ptr<VideoInputDevice> &device) = 0;
};

class DeviceEnumerator {
public:
	virtual ~DeviceEnumerator() = default;
	// kOk and an enumerator of the video-input category; kFalse when the category is empty;
	// negative when it is not available.
	virtual int32_t createClassEnumerator(std::unique_ptr<VideoInputEnumerator> &enumerator) = 0;
};

// Creates the system device enumerator: kOk and an enumerator, or a failure status.
using DeviceEnumeratorFactory = std::function<int32_t(std::unique_ptr<DeviceEnumerator> &)>;

} // namespace camserial
