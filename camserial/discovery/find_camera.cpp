#include "discovery/find_camera.h"

#include <array>
#include <cctype>
#include <optional>

namespace camserial {

namespace {

constexpr size_t kCodeLength = 4;

} // namespace

std::string ExtractCode(std::string_view path, std::string_view marker)
{
	// The markers are matched case-sensitively; only the code itself is lower-cased.
	const size_t at = path.find(marker);
	if (at == std::string_view::npos)
		return {};
	std::string code(path.substr(at + marker.size(), kCodeLength));
	for (char &c : code)
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	return code;
}

namespace {

// The path checks in the order discovery makes them: the vendor code, then the product code.
// Empty when the path names an accepted model.
std::optional<Verdict> pathRefusal(std::string_view path)
{
	const std::string vendor = ExtractCode(path, "vid_");
	bool vendorAccepted = false;
	for (std::string_view accepted : kAcceptedVendors)
		vendorAccepted = vendorAccepted || vendor == accepted;
	if (!vendorAccepted)
		return Verdict::OtherVendor;
	if (ExtractCode(path, "pid_") != kAcceptedProduct)
		return Verdict::OtherProduct;
	return std::nullopt;
}

constexpr std::array<std::string_view, kVerdictCount> kVerdictTexts{
	"accepted: GetSN reads this camera",
	"accepted, but not used: GetSN uses the first accepted camera",
	"passed over: its device path cannot be read",
	"passed over: not the camera's vendor code (the camera is vendor 2b16 or 0ac8, product 3370)",
	"passed over: not the camera's product code (the camera is vendor 2b16 or 0ac8, product 3370)",
	"passed over: accepted, but it cannot be opened for its registers",
	"passed over: accepted, but this account may not open it",
};

} // namespace

std::string_view VerdictText(int verdict)
{
	if (verdict < 0 || verdict >= kVerdictCount)
		return "unknown verdict";
	return kVerdictTexts[static_cast<size_t>(verdict)];
}

bool IsAcceptedCameraPath(std::string_view path)
{
	return !pathRefusal(path);
}

int FindCamera(const DeviceEnumeratorFactory &createEnumerator, const MessageSink &print,
	       std::unique_ptr<CameraFilter> &cameraFilter, DiscoveryRecord *record)
{
	std::unique_ptr<DeviceEnumerator> deviceEnumerator;
	if (createEnumerator(deviceEnumerator) != kOk || !deviceEnumerator) {
		print(kNoDeviceListMessage);
		if (record)
			record->listed = false;
		return 1;
	}
	std::unique_ptr<VideoInputEnumerator> devices;
	if (const int32_t category = deviceEnumerator->createClassEnumerator(devices); category != kOk || !devices) {
		print(kNoVideoInputMessage);
		// An empty category lists no device; anything else is a failure.
		if (record)
			record->listed = category == kFalse;
		return 1;
	}
	deviceEnumerator.reset();

	bool bound = false;
	for (;;) {
		std::unique_ptr<VideoInputDevice> device;
		const int32_t status = devices->next(device);
		if (status != kOk || !device) {
			const int32_t end = status != kOk ? status : kFail;
			if (record)
				record->listed = end >= 0;
			return bound ? 0 : end;
		}
		SeenDevice seen;
		if (const int32_t read = device->readDevicePath(seen.path); read < 0) {
			seen.path.clear();
			seen.status = read;
		} else if (const std::optional<Verdict> refusal = pathRefusal(seen.path)) {
			seen.verdict = *refusal;
		} else if (bound) {
			seen.verdict = Verdict::NotUsed;
		} else {
			std::unique_ptr<CameraFilter> filter;
			const int32_t bind = device->bindFilter(filter);
			if (bind == kOk && filter) {
				cameraFilter = std::move(filter);
				bound = true;
				seen.verdict = Verdict::Used;
			} else {
				seen.verdict = bind == kAccessDenied ? Verdict::AccessDenied : Verdict::BindRefused;
				seen.status = bind;
			}
		}
		if (record)
			record->devices.push_back(std::move(seen));
		if (bound && !(record && record->wholeList))
			return 0;
	}
}

} // namespace camserial
