#include "camserial.h"

#include "discovery/linux_devices.h"
#include "registers/get_sn.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// CameraFilter and ExtensionUnitNode: library-wide, unguarded, kept between calls.
camserial::CameraState g_state;

} // namespace

extern "C" CAMSERIAL_API int CAMSERIAL_CALL GetSN(char *out, int size)
{
	try {
		camserial::GetSnPlatform platform;
		platform.createEnumerator = camserial::MakeLinuxDeviceEnumeratorFactory(
			camserial::LinuxDiscoveryFromEnvironment());
		platform.print = [](std::string_view text) {
			std::fwrite(text.data(), 1, text.size(), stdout);
			std::fflush(stdout);
		};
		platform.pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
		return camserial::GetSnWith(g_state, platform, out, size);
	} catch (...) {
		return -1;
	}
}
