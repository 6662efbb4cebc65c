#include "discovery/v4l2_cameras.h"

#include "discovery/linux_uvc_filter.h"
#include "discovery/uvc_descriptors.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace camserial {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxAttribute = 256;
constexpr size_t kMaxDescriptors = 65536;

std::string readFile(const fs::path &path, size_t limit)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		return {};
	std::string text(limit, '\0');
	in.read(text.data(), static_cast<std::streamsize>(limit));
	text.resize(static_cast<size_t>(in.gcount()));
	return text;
}

// A sysfs attribute without its trailing newline.
std::string readAttribute(const fs::path &path)
{
	std::string text = readFile(path, kMaxAttribute);
	while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
		text.pop_back();
	return text;
}

std::optional<int> nodeNumber(std::string_view name)
{
	constexpr std::string_view prefix = "video";
	if (!name.starts_with(prefix) || name.size() == prefix.size())
		return std::nullopt;
	int number = 0;
	const auto [end, ec] = std::from_chars(name.data() + prefix.size(), name.data() + name.size(), number);
	if (ec != std::errc() || end != name.data() + name.size())
		return std::nullopt;
	return number;
}

class V4l2Device final : public VideoInputDevice {
public:
	explicit V4l2Device(V4l2CaptureNode node) : node_(std::move(node)) {}

	int32_t readDevicePath(std::string &path) override
	{
		path = node_.devicePath;
		return kOk;
	}

	int32_t bindFilter(std::unique_ptr<CameraFilter> &filter) override
	{
		const std::string raw = readFile(fs::path(node_.usbDeviceDir) / "descriptors", kMaxDescriptors);
		auto units = ParseVideoControlUnits(
			std::span(reinterpret_cast<const uint8_t *>(raw.data()), raw.size()), node_.interfaceNumber);
		if (!units)
			return kNotFound;
		const int fd = ::open(node_.devNode.c_str(), O_RDWR | O_CLOEXEC);
		if (fd < 0)
			return errno == EACCES || errno == EPERM ? kAccessDenied : kFail;
		filter = std::make_unique<LinuxUvcFilter>(std::move(*units), MakeUvcIoctl(fd));
		return kOk;
	}

private:
	V4l2CaptureNode node_;
};

} // namespace

bool IsV4l2CaptureNode(const std::string &devNode)
{
	const int fd = ::open(devNode.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return false;
	v4l2_capability caps{};
	const bool ok = ::ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0;
	::close(fd);
	if (!ok)
		return false;
	const uint32_t effective = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
	return (effective & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) != 0;
}

bool MayOpenV4l2Node(const std::string &devNode)
{
	return ::access(devNode.c_str(), R_OK | W_OK) == 0 || (errno != EACCES && errno != EPERM);
}

// Device path text, composed so that the markers read as on the original platform:
//   \\?\usb#vid_<vvvv>&pid_<pppp>&mi_<ii>#<bus>-<ports>#<node>
// e.g. \\?\usb#vid_2b16&pid_3370&mi_00#1-2.4#video0 for video0 on interface 0 of the device
// at sysfs name "1-2.4" (bus 1, hub port 2, port 4).
std::vector<V4l2CaptureNode> ListV4l2CaptureNodes(const std::string &root, const CaptureNodeTest &isCapture,
						  const CaptureNodeTest &mayOpen)
{
	std::vector<std::pair<int, V4l2CaptureNode>> found;
	std::error_code ec;
	const fs::path classDir = fs::path(root + "/sys/class/video4linux");
	for (const fs::directory_entry &entry : fs::directory_iterator(classDir, ec)) {
		const std::string name = entry.path().filename().string();
		const std::optional<int> number = nodeNumber(name);
		if (!number)
			continue;
		std::error_code linkError;
		const fs::path interfaceDir = fs::canonical(entry.path() / "device", linkError);
		if (linkError)
			continue;
		const fs::path usbDeviceDir = interfaceDir.parent_path();
		const std::string interfaceNumber = readAttribute(interfaceDir / "bInterfaceNumber");
		const std::string vendor = readAttribute(usbDeviceDir / "idVendor");
		const std::string product = readAttribute(usbDeviceDir / "idProduct");
		if (interfaceNumber.empty() || vendor.empty() || product.empty())
			continue;
		int interface = 0;
		const auto parsed = std::from_chars(interfaceNumber.data(), interfaceNumber.data() + interfaceNumber.size(),
						    interface, 16);
		if (parsed.ec != std::errc())
			continue;
		V4l2CaptureNode node;
		node.name = name;
		node.devNode = root + "/dev/" + name;
		node.usbDeviceDir = usbDeviceDir.string();
		node.interfaceNumber = interface;
		node.devicePath = "\\\\?\\usb#vid_" + vendor + "&pid_" + product + "&mi_" + interfaceNumber + "#" +
				  usbDeviceDir.filename().string() + "#" + name;
		if ((!mayOpen || mayOpen(node.devNode)) && !isCapture(node.devNode))
			continue;
		found.emplace_back(*number, std::move(node));
	}
	std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
	std::vector<V4l2CaptureNode> nodes;
	for (auto &entry : found)
		nodes.push_back(std::move(entry.second));
	return nodes;
}

std::unique_ptr<VideoInputDevice> MakeV4l2Device(V4l2CaptureNode node)
{
	return std::make_unique<V4l2Device>(std::move(node));
}

} // namespace camserial
