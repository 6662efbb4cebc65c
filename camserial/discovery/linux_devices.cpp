#include "discovery/linux_devices.h"

#include "discovery/virtual_cameras_unix.h"

#include <cstdlib>
#include <vector>

namespace camserial {

namespace {

class ListEnumerator final : public VideoInputEnumerator {
public:
	explicit ListEnumerator(std::vector<std::unique_ptr<VideoInputDevice>> devices) : devices_(std::move(devices)) {}

	int32_t next(std::unique_ptr<VideoInputDevice> &device) override
	{
		if (next_ >= devices_.size())
			return kFalse;
		device = std::move(devices_[next_++]);
		return kOk;
	}

private:
	std::vector<std::unique_ptr<VideoInputDevice>> devices_;
	size_t next_ = 0;
};

class LinuxDeviceEnumerator final : public DeviceEnumerator {
public:
	explicit LinuxDeviceEnumerator(const LinuxDiscoveryConfig &config) : config_(config) {}

	int32_t createClassEnumerator(std::unique_ptr<VideoInputEnumerator> &enumerator) override
	{
		std::vector<std::unique_ptr<VideoInputDevice>> devices;
		if (config_.virtualCameraFolder)
			for (std::string &socket : ListVirtualCameraSockets(*config_.virtualCameraFolder))
				devices.push_back(MakeVirtualCameraDevice(std::move(socket), config_.deadline));
		for (V4l2CaptureNode &node : ListV4l2CaptureNodes(config_.root, config_.isCaptureNode, config_.mayOpen))
			devices.push_back(MakeV4l2Device(std::move(node)));
		if (devices.empty())
			return kFalse;
		enumerator = std::make_unique<ListEnumerator>(std::move(devices));
		return kOk;
	}

private:
	LinuxDiscoveryConfig config_;
};

} // namespace

LinuxDiscoveryConfig LinuxDiscoveryFromEnvironment()
{
	LinuxDiscoveryConfig config;
	if (const char *folder = std::getenv("CAMSERIAL_VIRTUAL_CAMERAS"); folder && *folder)
		config.virtualCameraFolder = folder;
	return config;
}

DeviceEnumeratorFactory MakeLinuxDeviceEnumeratorFactory(LinuxDiscoveryConfig config)
{
	return [config = std::move(config)](std::unique_ptr<DeviceEnumerator> &out) -> int32_t {
		out = std::make_unique<LinuxDeviceEnumerator>(config);
		return kOk;
	};
}

} // namespace camserial
