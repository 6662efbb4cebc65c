#pragma once

#include "discovery/device_enumerator.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace camserial {

// Receives the discovery's two messages, as they stand and without a line end.
using MessageSink = std::function<void(std::string_view)>;

inline constexpr std::string_view kNoDeviceListMessage = "No devices found in the device list.";
inline constexpr std::string_view kNoVideoInputMessage = "There are no VideoInputDevice devices available";

// The camera models accepted: either vendor code with the product code, lower-case hexadecimal.
inline constexpr std::array<std::string_view, 2> kAcceptedVendors{"2b16", "0ac8"};
inline constexpr std::string_view kAcceptedProduct = "3370";

// The code that follows the first occurrence of `marker` in `path`: up to four characters,
// lower-cased. Empty when the marker is missing.
std::string ExtractCode(std::string_view path, std::string_view marker);

// Whether a device path names an accepted camera model.
bool IsAcceptedCameraPath(std::string_view path);

// What discovery made of one device. The values are those of the public header's verdicts.
enum class Verdict {
	Used = 0,           // accepted and bound: the camera GetSN reads
	NotUsed = 1,        // accepted, but an earlier camera is used; not bound
	PathUnreadable = 2, // its device path cannot be read
	OtherVendor = 3,    // its path names no accepted vendor code
	OtherProduct = 4,   // its vendor is accepted, its product code is not
	BindRefused = 5,    // accepted, but it cannot be bound
	AccessDenied = 6,   // accepted, but the system refuses this account access to it
};
inline constexpr int kVerdictCount = 7;

// Short English text of a verdict; never empty.
std::string_view VerdictText(int verdict);

struct SeenDevice {
	std::string path;     // "" when it cannot be read
	Verdict verdict = Verdict::PathUnreadable;
	int32_t status = kOk; // the platform's status behind PathUnreadable, BindRefused, AccessDenied
};

// What a walk keeps of the devices it examined, in their order.
struct DiscoveryRecord {
	// Go on past the bound camera to the end of the list; later devices are read and judged
	// but never bound.
	bool wholeList = false;
	// False when the devices could not be listed: no device enumerator, a category that failed
	// (an empty one lists nothing), or a fetch that ended in a failure.
	bool listed = true;
	std::vector<SeenDevice> devices;
};

// Finds the first accepted, bindable camera and stores its filter in `cameraFilter`
// (replacing the one held before). Returns 0 on success; 1 when the device enumerator or the
// video-input category is not available (after printing the matching message); otherwise the
// status that ended the enumeration (1 when every device was examined). With `record`, the
// verdict on every device examined is added to it.
int FindCamera(const DeviceEnumeratorFactory &createEnumerator, const MessageSink &print,
	       std::unique_ptr<CameraFilter> &cameraFilter, DiscoveryRecord *record = nullptr);

} // namespace camserial
