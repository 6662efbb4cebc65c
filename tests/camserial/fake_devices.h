/*
 * Plays the platform's device enumeration in memory, with statuses set by the test. The factory
 * creates a device enumerator, which creates a walk over the configured devices, which hands them
 * out one by one. Devices write to the log in their FakeSystem, and the other stages refer back to
 * that system, so it must outlive them and stay where it is.
 */
#pragma once
// In-process stand-ins for the platform's device enumeration.

#include "discovery/device_enumerator.h"

#include <memory>
#include <string>
#include <vector>

namespace camserial::testing {

// A filter that answers nothing; its id tells which device it came from.
struct TaggedFilter final : CameraFilter {
	explicit TaggedFilter(std::string name) : tag(std::move(name)) {}
	bool offersPropertySet() const override { return false; }
	bool offersControl() const override { return false; }
	int32_t vendorSet(const Guid &, uint32_t, const VendorRegisterBlock &) override { return kFail; }
	int32_t vendorGet(const Guid &, uint32_t, VendorRegisterBlock &) override { return kFail; }
	int32_t nodeCount(uint32_t &) override { return kFail; }
	int32_t nodeType(uint32_t, Guid &) override { return kFail; }
	int32_t nodeProperty(uint32_t, const Guid &, uint32_t, uint32_t, std::span<uint8_t>, size_t &) override
	{
		return kFail;
	}
	std::string tag;
};

struct FakeDevice {
	// Also becomes the tag of the filter bound from this device.
	std::string path;
	int32_t pathStatus = kOk;
	int32_t bindStatus = kOk;
};

// Records which devices were asked for their path and which were bound.
struct EnumerationLog {
	std::vector<std::string> pathsRead;
	std::vector<std::string> bindsTried;
};

class FakeVideoInputDevice final : public VideoInputDevice {
public:
	FakeVideoInputDevice(FakeDevice device, EnumerationLog &log) : device_(std::move(device)), log_(log) {}
	int32_t readDevicePath(std::string &path) override
	{
		// Logged before the status is examined, so failed reads count too.
		log_.pathsRead.push_back(device_.path);
		if (device_.pathStatus < 0)
			return device_.pathStatus;
		path = device_.path;
		return device_.pathStatus;
	}
	int32_t bindFilter(std::unique_ptr<CameraFilter> &filter) override
	{
		log_.bindsTried.push_back(device_.path);
		// With any other status, kFalse included, the caller's filter is left as it was.
		if (device_.bindStatus == kOk)
			filter = std::make_unique<TaggedFilter>(device_.path);
		return device_.bindStatus;
	}

private:
	FakeDevice device_;
	EnumerationLog &log_;
};

// The platform's enumeration: factory status, category status, the devices and the status
// the fetch answers after the last device.
struct FakeSystem {
	int32_t factoryStatus = kOk;
	int32_t categoryStatus = kOk;
	std::vector<FakeDevice> devices;
	// kFalse is the ordinary end; a failure status makes the walk break off after the last device.
	int32_t endStatus = kFalse;
	EnumerationLog log;

	DeviceEnumeratorFactory factory();
};

class FakeEnumerator final : public VideoInputEnumerator {
public:
	explicit FakeEnumerator(FakeSystem &system) : system_(system) {}
	int32_t next(std::unique_ptr<VideoInputDevice> &device) override
	{
		if (next_ >= system_.devices.size())
			return system_.endStatus;
		device = std::make_unique<FakeVideoInputDevice>(system_.devices[next_++], system_.log);
		return kOk;
	}

private:
	FakeSystem &system_;
	// Belongs to one walk: a new enumerator starts again at the first device, while the log keeps
	// growing.
	size_t next_ = 0;
};

class FakeDeviceEnumerator final : public DeviceEnumerator {
public:
	explicit FakeDeviceEnumerator(FakeSystem &system) : system_(system) {}
	int32_t createClassEnumerator(std::unique_ptr<VideoInputEnumerator> &enumerator) override
	{
		if (system_.categoryStatus == kOk)
			enumerator = std::make_unique<FakeEnumerator>(system_);
		return system_.categoryStatus;
	}

private:
	FakeSystem &system_;
};

// Defined down here because it needs the complete FakeDeviceEnumerator, and inline because the
// header may be included by several sources.
inline DeviceEnumeratorFactory FakeSystem::factory()
{
	// Captures the system by pointer, so statuses changed after this call still take effect.
	return [this](std::unique_ptr<DeviceEnumerator> &out) {
		if (factoryStatus == kOk)
			out = std::make_unique<FakeDeviceEnumerator>(*this);
		return factoryStatus;
	};
}

} // namespace camserial::testing
