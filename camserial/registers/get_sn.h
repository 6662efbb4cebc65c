#pragma once

#include "discovery/find_camera.h"
#include "registers/register_access.h"

namespace camserial {

// What GetSN needs from the platform.
struct GetSnPlatform {
	DeviceEnumeratorFactory createEnumerator;
	MessageSink print;
	std::function<void()> pause;
};

// GetSN over `state`: -1 when `out` is null, `size` is below 1 or no camera was found (the
// buffer is untouched); 1 when `out` holds the serial text, possibly empty.
int GetSnWith(CameraState &state, const GetSnPlatform &platform, char *out, int size);

// GetSN's discovery walk over the whole list, with the verdict on every device: no message is
// printed, and the camera GetSN would read is bound only to prove it can be, then let go, so
// the filter GetSN keeps stays as it was. False when the devices cannot be listed.
bool ListCamerasWith(CameraState &state, const DeviceEnumeratorFactory &createEnumerator,
		     std::vector<SeenDevice> &devices);

} // namespace camserial
