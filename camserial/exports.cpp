#include "camserial.h"

#include "platform/platform.h"
#include "registers/get_sn.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace {

// CameraFilter and ExtensionUnitNode: library-wide, unguarded, kept between calls.
camserial::CameraState g_state;

using camserial::Verdict;
static_assert(CAMSERIAL_SERIAL_LENGTH == camserial::kSerialLength);
static_assert(CAMSERIAL_VERDICT_USED == static_cast<int>(Verdict::Used) &&
	      CAMSERIAL_VERDICT_NOT_USED == static_cast<int>(Verdict::NotUsed) &&
	      CAMSERIAL_VERDICT_PATH_UNREADABLE == static_cast<int>(Verdict::PathUnreadable) &&
	      CAMSERIAL_VERDICT_OTHER_VENDOR == static_cast<int>(Verdict::OtherVendor) &&
	      CAMSERIAL_VERDICT_OTHER_PRODUCT == static_cast<int>(Verdict::OtherProduct) &&
	      CAMSERIAL_VERDICT_BIND_REFUSED == static_cast<int>(Verdict::BindRefused) &&
	      CAMSERIAL_VERDICT_ACCESS_DENIED == static_cast<int>(Verdict::AccessDenied));

} // namespace

extern "C" CAMSERIAL_API int CAMSERIAL_CALL GetSN(char *out, int size)
{
	try {
		return camserial::GetSnWith(g_state, camserial::PlatformGetSn(), out, size);
	} catch (...) {
		return -1;
	}
}

extern "C" CAMSERIAL_API int CAMSERIAL_CALL camserial_list_cameras(camserial_camera *cameras, int capacity)
{
	try {
		std::vector<camserial::SeenDevice> devices;
		if (!camserial::ListCamerasWith(g_state, camserial::PlatformListingDevices(), devices))
			return -1;
		const size_t room = cameras && capacity > 0 ? static_cast<size_t>(capacity) : 0;
		for (size_t i = 0; i < std::min(room, devices.size()); ++i) {
			camserial_camera &entry = cameras[i];
			std::memset(&entry, 0, sizeof entry);
			entry.verdict = static_cast<int>(devices[i].verdict);
			entry.status = devices[i].status;
			std::memcpy(entry.path, devices[i].path.data(), std::min(devices[i].path.size(), sizeof entry.path - 1));
		}
		return static_cast<int>(std::min<size_t>(devices.size(), INT_MAX));
	} catch (...) {
		return -1;
	}
}

extern "C" CAMSERIAL_API const char *CAMSERIAL_CALL camserial_verdict_text(int verdict)
{
	// The texts are literals: zero-terminated, static.
	return camserial::VerdictText(verdict).data();
}
