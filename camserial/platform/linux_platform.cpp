// Which adapters make up camserial on Linux: virtual cameras on Unix sockets, then V4L2
// capture nodes (for the listing also those this account may not open); messages to standard
// output; a one-millisecond sleep between ready tests.
#include "platform/platform.h"

#include "discovery/linux_devices.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace camserial {

GetSnPlatform PlatformGetSn()
{
	GetSnPlatform platform;
	platform.createEnumerator = MakeLinuxDeviceEnumeratorFactory(LinuxDiscoveryFromEnvironment());
	platform.print = [](std::string_view text) {
		std::fwrite(text.data(), 1, text.size(), stdout);
		std::fflush(stdout);
	};
	platform.pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
	return platform;
}

DeviceEnumeratorFactory PlatformListingDevices()
{
	LinuxDiscoveryConfig config = LinuxDiscoveryFromEnvironment();
	config.mayOpen = MayOpenV4l2Node;
	return MakeLinuxDeviceEnumeratorFactory(std::move(config));
}

} // namespace camserial
