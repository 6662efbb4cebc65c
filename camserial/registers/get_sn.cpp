#include "registers/get_sn.h"

namespace camserial {

int GetSnWith(CameraState &state, const GetSnPlatform &platform, char *out, int size)
{
	if (!out || size < 1)
		return -1;
	// Callers on several threads take turns; each call sees the state whole.
	const std::lock_guard<std::mutex> lock(state.inUse);
	if (FindCamera(platform.createEnumerator, platform.print, state.cameraFilter) != 0)
		return -1;
	RegisterAccess registers(state, platform.pause);
	ReadSerialText(registers, out, size);
	return 1;
}

bool ListCamerasWith(CameraState &state, const DeviceEnumeratorFactory &createEnumerator,
		     std::vector<SeenDevice> &devices)
{
	const std::lock_guard<std::mutex> lock(state.inUse);
	DiscoveryRecord record;
	record.wholeList = true;
	std::unique_ptr<CameraFilter> probe;
	// The two messages are GetSN's own output; the listing reports through its result.
	FindCamera(createEnumerator, [](std::string_view) {}, probe, &record);
	devices = std::move(record.devices);
	return record.listed;
}

} // namespace camserial
