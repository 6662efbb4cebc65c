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

} // namespace camserial
