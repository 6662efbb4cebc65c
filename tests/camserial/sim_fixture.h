#pragma once
// Virtual cameras served in-process from a temporary folder, found through the Linux
// discovery with an empty sysfs root so that no real device is ever touched.

#include "cam_sim.h"
#include "discovery/linux_devices.h"
#include "registers/get_sn.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace camserial::testing {

class SimFolder {
public:
	SimFolder()
	{
		char pattern[] = "/tmp/camserial-test-XXXXXX";
		const char *made = ::mkdtemp(pattern);
		EXPECT_NE(made, nullptr);
		dir_ = made ? made : "";
		std::filesystem::create_directory(dir_ + "/cameras");
		std::filesystem::create_directory(dir_ + "/root");
	}
	~SimFolder()
	{
		cameras_.clear();
		std::error_code ec;
		std::filesystem::remove_all(dir_, ec);
	}

	camsim::VirtualCamera &add(const std::string &name, camsim::CameraConfig config = {})
	{
		cameras_.push_back(std::make_unique<camsim::VirtualCamera>(dir_ + "/cameras/" + name, std::move(config)));
		EXPECT_TRUE(cameras_.back()->start());
		return *cameras_.back();
	}

	LinuxDiscoveryConfig discovery() const
	{
		LinuxDiscoveryConfig config;
		config.virtualCameraFolder = dir_ + "/cameras";
		config.root = dir_ + "/root";
		config.isCaptureNode = [](const std::string &) { return false; };
		config.deadline = deadline;
		return config;
	}

	GetSnPlatform platform(std::string *printed = nullptr, int *pauses = nullptr) const
	{
		GetSnPlatform platform;
		platform.createEnumerator = MakeLinuxDeviceEnumeratorFactory(discovery());
		platform.print = [printed](std::string_view text) {
			if (printed)
				*printed += text;
		};
		platform.pause = [pauses] {
			if (pauses)
				++*pauses;
		};
		return platform;
	}

	// Binds the first accepted camera into `state`; true on success.
	bool bind(CameraState &state) const
	{
		return FindCamera(platform().createEnumerator, [](std::string_view) {}, state.cameraFilter) == 0;
	}

	const std::string &dir() const { return dir_; }

	std::chrono::milliseconds deadline{2000};

private:
	std::string dir_;
	std::vector<std::unique_ptr<camsim::VirtualCamera>> cameras_;
};

inline std::vector<std::string> withoutDiscovery(std::vector<std::string> requests)
{
	std::erase_if(requests, [](const std::string &r) { return r == "path" || r == "bind"; });
	return requests;
}

} // namespace camserial::testing
