// Which adapters make up camserial on Windows: virtual cameras over loopback TCP, then the
// DirectShow video-input devices; messages to standard output; Sleep(1) between ready tests.
#include "platform/platform.h"

#include "discovery/directshow_cameras_win32.h"
#include "discovery/virtual_cameras_tcp_win32.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace camserial {

namespace {

constexpr std::chrono::milliseconds kVirtualCameraDeadline{2000};

// The virtual cameras, then whatever the system's enumerator yields.
class ChainedEnumerator final : public VideoInputEnumerator {
public:
	ChainedEnumerator(std::vector<std::unique_ptr<VideoInputDevice>> first, std::unique_ptr<VideoInputEnumerator> rest)
		: first_(std::move(first)), rest_(std::move(rest))
	{
	}

	int32_t next(std::unique_ptr<VideoInputDevice> &device) override
	{
		if (next_ < first_.size()) {
			device = std::move(first_[next_++]);
			return kOk;
		}
		return rest_ ? rest_->next(device) : kFalse;
	}

private:
	std::vector<std::unique_ptr<VideoInputDevice>> first_;
	size_t next_ = 0;
	std::unique_ptr<VideoInputEnumerator> rest_;
};

class WindowsDeviceEnumerator final : public DeviceEnumerator {
public:
	WindowsDeviceEnumerator(std::vector<std::string> portFiles, std::unique_ptr<DeviceEnumerator> system)
		: portFiles_(std::move(portFiles)), system_(std::move(system))
	{
	}

	int32_t createClassEnumerator(std::unique_ptr<VideoInputEnumerator> &enumerator) override
	{
		std::vector<std::unique_ptr<VideoInputDevice>> virtualCameras;
		for (std::string &file : portFiles_)
			virtualCameras.push_back(MakeTcpCameraDevice(std::move(file), kVirtualCameraDeadline));
		std::unique_ptr<VideoInputEnumerator> system;
		const int32_t status = system_ ? system_->createClassEnumerator(system) : kFalse;
		if (virtualCameras.empty() && (status != kOk || !system))
			return status == kOk ? kFalse : status;
		enumerator = std::make_unique<ChainedEnumerator>(std::move(virtualCameras),
								 status == kOk ? std::move(system) : nullptr);
		return kOk;
	}

private:
	std::vector<std::string> portFiles_;
	std::unique_ptr<DeviceEnumerator> system_;
};

int32_t CreateDeviceEnumerator(std::unique_ptr<DeviceEnumerator> &out)
{
	std::vector<std::string> portFiles;
	if (const char *folder = std::getenv("CAMSERIAL_VIRTUAL_CAMERAS"); folder && *folder)
		portFiles = ListVirtualCameraPortFiles(folder);
	std::unique_ptr<DeviceEnumerator> system;
	const int32_t status = CreateDirectShowDeviceEnumerator(system);
	if (status != kOk && portFiles.empty())
		return status;
	out = std::make_unique<WindowsDeviceEnumerator>(std::move(portFiles), status == kOk ? std::move(system) : nullptr);
	return kOk;
}

} // namespace

GetSnPlatform PlatformGetSn()
{
	GetSnPlatform platform;
	platform.createEnumerator = CreateDeviceEnumerator;
	platform.print = [](std::string_view text) {
		std::fwrite(text.data(), 1, text.size(), stdout);
		std::fflush(stdout);
	};
	platform.pause = [] { ::Sleep(1); };
	return platform;
}

// DirectShow lists every device whatever the account may open; a refusal shows in the bind.
DeviceEnumeratorFactory PlatformListingDevices()
{
	return CreateDeviceEnumerator;
}

} // namespace camserial
