#include "discovery/linux_devices.h"
#include "discovery/virtual_cameras_unix.h"
#include "fixtures/uvc_camera_descriptors.h"
#include "registers/get_sn.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace camserial {
namespace {

namespace fs = std::filesystem;

class TempDir {
public:
	TempDir()
	{
		char pattern[] = "/tmp/camserial-linux-XXXXXX";
		path_ = ::mkdtemp(pattern);
	}
	~TempDir()
	{
		std::error_code ec;
		fs::remove_all(path_, ec);
	}
	const fs::path &path() const { return path_; }

private:
	fs::path path_;
};

void writeFile(const fs::path &path, std::string_view text)
{
	fs::create_directories(path.parent_path());
	std::ofstream(path, std::ios::binary) << text;
}

// A socket file at `path` (bound, not listening: enough to be listed).
int makeSocketFile(const fs::path &path)
{
	const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
	sockaddr_un addr{};
	addr.sun_family = AF_UNIX;
	std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
	EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
	return fd;
}

TEST(VirtualCameras, SocketsNamedDotSockInByteOrder)
{
	TempDir dir;
	std::vector<int> fds;
	for (const char *name : {"b.sock", "B.sock", "a.sock", "a.sock.old", "camera"})
		fds.push_back(makeSocketFile(dir.path() / name));
	writeFile(dir.path() / "c.sock", "not a socket");
	fs::create_directory(dir.path() / "d.sock");
	const std::string base = dir.path().string() + "/";
	EXPECT_EQ(ListVirtualCameraSockets(dir.path().string()),
		  (std::vector<std::string>{base + "B.sock", base + "a.sock", base + "b.sock"}));
	EXPECT_TRUE(ListVirtualCameraSockets(base + "missing").empty());
	for (int fd : fds)
		::close(fd);
}

// Hex text of bytes, or bytes of hex text (spaces ignored), for readable wire comparisons.
std::string toHex(std::string_view raw)
{
	static const char digits[] = "0123456789abcdef";
	std::string hex;
	for (unsigned char c : raw)
		hex += {digits[c >> 4], digits[c & 15]};
	return hex;
}
std::string fromHex(std::string_view hex)
{
	std::string raw;
	for (size_t i = 0; i + 1 < hex.size();) {
		if (hex[i] == ' ') {
			++i;
			continue;
		}
		raw.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
		i += 2;
	}
	return raw;
}

// The client's requests byte for byte, against a scripted peer that shares no code with it:
// op numbers, argument order, GUIDs in their in-memory layout, little-endian numbers.
TEST(VirtualCameras, RequestBytesOnTheWire)
{
	const std::string ok = "00000000", fail = "05400080";
	const std::string primary = "1dfccaf1 d6d7 0f40 a7fd96715e0bd958";
	const std::string alternate = "d0322ae0 fcd2 2846 a1dd de079b11dfe1";
	const std::string unit = "7033f028 1163 2e4a ba2c6890eb334016";
	const std::string zeroGuid(32, '0');
	const std::string path = "\\\\?\\usb#vid_2b16&pid_3370#x";
	struct Exchange {
		const char *what;
		std::string request;
		std::string reply;
	} script[] = {
		{"read device path", "01000000", ok + toHex(path)},
		{"bind", "02000000", ok},
		{"vendor set, read 0x1083", "03000000" + primary + "00000000" + zeroGuid + "00000000 02000000 83100000 00000000 0000000000000000", ok},
		{"vendor get", "04000000" + primary + "00000000" + zeroGuid + "00000000 01000000 00000000 00000000 0000000000000000",
		 ok + zeroGuid + "00000000 01000000 00000000 ab000000 0000000000000000"},
		{"vendor set, write 0x1082=0x1f0", "03000000" + primary + "01000000" + zeroGuid + "00000000 02000000 82100000 f0010000 0000000000000000", fail},
		{"same, second set", "03000000" + alternate + "01000000" + zeroGuid + "00000000 02000000 82100000 f0010000 0000000000000000", fail},
		{"node count", "05000000", ok + "01000000"},
		{"node type", "06000000 00000000", ok + "c07a1c94 59c5 d011 8a2b00a0c9255ac1"},
		{"set-support query", "07000000 00000000" + unit + "00000000 00010010 00000000", ok + "00000000"},
		{"probe, set step", "07000000 00000000" + unit + "01000000 02000010 04000000 1f1000ff", ok + "00000000"},
		{"probe, get step", "07000000 00000000" + unit + "01000000 01000010 04000000 00000000", ok + "04000000 1f105a00"},
		{"extension-unit write", "07000000 00000000" + unit + "01000000 02000010 04000000 8210f000", ok + "00000000"},
	};

	TempDir dir;
	const fs::path socketPath = dir.path() / "cam.sock";
	const int listener = makeSocketFile(socketPath);
	ASSERT_EQ(::listen(listener, 1), 0);
	std::vector<std::string> received;
	std::thread peer([&] {
		const int fd = ::accept(listener, nullptr, nullptr);
		char buffer[512];
		for (size_t i = 0;; ++i) {
			const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
			if (got <= 0)
				break;
			received.push_back(toHex({buffer, static_cast<size_t>(got)}));
			if (i < std::size(script)) {
				const std::string reply = fromHex(script[i].reply);
				::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
			}
		}
		::close(fd);
	});

	LinuxDiscoveryConfig config;
	config.virtualCameraFolder = dir.path().string();
	config.root = (dir.path() / "root").string();
	config.deadline = std::chrono::milliseconds(500);
	CameraState state;
	// No early return while the peer thread runs: without a filter every request below fails.
	EXPECT_EQ(FindCamera(MakeLinuxDeviceEnumeratorFactory(config), [](std::string_view) {}, state.cameraFilter), 0);
	RegisterAccess registers(state, [] {});
	uint8_t value = 0;
	EXPECT_TRUE(registers.ReadRegister(0x1083, value));
	EXPECT_EQ(value, 0xAB);
	EXPECT_TRUE(registers.WriteRegister(0x1082, 0x1F0));
	EXPECT_EQ(state.extensionUnitNode, 0u);
	state.cameraFilter.reset();
	peer.join();
	::close(listener);

	ASSERT_EQ(received.size(), std::size(script));
	for (size_t i = 0; i < received.size(); ++i) {
		SCOPED_TRACE(script[i].what);
		EXPECT_EQ(received[i], toHex(fromHex(script[i].request)));
	}
}

// A sysfs tree as the kernel lays it out: /sys/class/video4linux/videoN links to the node
// under its parent device, whose `device` link leads back to that parent.
class SysfsTree {
public:
	explicit SysfsTree(const fs::path &root) : root_(root) {}

	void addUsbNode(const std::string &node, const std::string &usbDevice, const std::string &interface,
			std::string_view vendor, std::string_view product, bool devNode = true)
	{
		const fs::path usbDir = root_ / "sys/devices/pci0000:00/0000:00:14.0/usb1" / usbDevice;
		writeFile(usbDir / "idVendor", std::string(vendor) + "\n");
		writeFile(usbDir / "idProduct", std::string(product) + "\n");
		const auto &d = testing::kUvcCameraDescriptors;
		writeFile(usbDir / "descriptors", std::string_view(reinterpret_cast<const char *>(d.data()), d.size()));
		const fs::path interfaceDir = usbDir / (usbDevice + ":1." + interface.substr(1));
		writeFile(interfaceDir / "bInterfaceNumber", interface + "\n");
		link(node, interfaceDir, devNode);
	}

	void addPlatformNode(const std::string &node)
	{
		const fs::path deviceDir = root_ / "sys/devices/platform/capture.0";
		writeFile(deviceDir / "driver_override", "(null)\n");
		link(node, deviceDir, true);
	}

private:
	void link(const std::string &node, const fs::path &parent, bool devNode)
	{
		const fs::path nodeDir = parent / "video4linux" / node;
		fs::create_directories(nodeDir);
		fs::create_directory_symlink("../..", nodeDir / "device");
		fs::create_directories(root_ / "sys/class/video4linux");
		fs::create_directory_symlink(fs::relative(nodeDir, root_ / "sys/class/video4linux"),
					     root_ / "sys/class/video4linux" / node);
		if (devNode)
			writeFile(root_ / "dev" / node, "");
	}

	fs::path root_;
};

struct V4l2Fixture {
	TempDir dir;
	std::set<std::string> captureNodes;

	V4l2Fixture()
	{
		SysfsTree tree(dir.path());
		tree.addUsbNode("video0", "1-2", "00", "2b16", "3370", false); // no device node: bind fails
		tree.addUsbNode("video1", "1-2", "00", "2b16", "3370");        // its metadata node
		tree.addPlatformNode("video2");
		tree.addUsbNode("video9", "1-3.4", "00", "0ac8", "3370");
		tree.addUsbNode("video10", "1-4", "02", "2b17", "3370");
		for (const char *node : {"video0", "video2", "video9", "video10"})
			captureNodes.insert((dir.path() / "dev" / node).string());
	}

	LinuxDiscoveryConfig config() const
	{
		LinuxDiscoveryConfig config;
		config.root = dir.path().string();
		config.isCaptureNode = [this](const std::string &node) { return captureNodes.count(node) > 0; };
		return config;
	}
};

TEST(V4l2Cameras, CaptureNodesOfUsbInterfacesInNumberOrder)
{
	V4l2Fixture fixture;
	const auto nodes = ListV4l2CaptureNodes(fixture.dir.path().string(), fixture.config().isCaptureNode);
	std::vector<std::string> paths;
	for (const V4l2CaptureNode &node : nodes)
		paths.push_back(node.devicePath);
	EXPECT_EQ(paths, (std::vector<std::string>{R"(\\?\usb#vid_2b16&pid_3370&mi_00#1-2#video0)",
						   R"(\\?\usb#vid_0ac8&pid_3370&mi_00#1-3.4#video9)",
						   R"(\\?\usb#vid_2b17&pid_3370&mi_02#1-4#video10)"}));
	ASSERT_EQ(nodes.size(), 3u);
	EXPECT_EQ(nodes[2].interfaceNumber, 2);
	EXPECT_TRUE(ListV4l2CaptureNodes((fixture.dir.path() / "none").string(), fixture.config().isCaptureNode).empty());

	// For the listing, a node this account may not open is listed untested, in its place.
	const std::string closed = (fixture.dir.path() / "dev" / "video1").string();
	paths.clear();
	for (const V4l2CaptureNode &node : ListV4l2CaptureNodes(fixture.dir.path().string(), fixture.config().isCaptureNode,
								 [&](const std::string &devNode) { return devNode != closed; }))
		paths.push_back(node.devicePath);
	EXPECT_EQ(paths, (std::vector<std::string>{R"(\\?\usb#vid_2b16&pid_3370&mi_00#1-2#video0)",
						   R"(\\?\usb#vid_2b16&pid_3370&mi_00#1-2#video1)",
						   R"(\\?\usb#vid_0ac8&pid_3370&mi_00#1-3.4#video9)",
						   R"(\\?\usb#vid_2b17&pid_3370&mi_02#1-4#video10)"}));
}

// The first accepted node cannot be opened, so discovery falls through to the next accepted
// one; a regular file stands in for its device node, so every control query fails and the
// serial reads empty.
TEST(V4l2Cameras, FailedBindFallsThroughToTheNextCamera)
{
	V4l2Fixture fixture;
	CameraState state;
	std::string printed;
	GetSnPlatform platform{MakeLinuxDeviceEnumeratorFactory(fixture.config()),
			       [&](std::string_view text) { printed += text; }, [] {}};
	char out[8] = "xxxxxxx";
	EXPECT_EQ(GetSnWith(state, platform, out, sizeof out), 1);
	EXPECT_EQ(std::string(out, sizeof out), std::string(8, '\0'));
	EXPECT_EQ(printed, "");
	EXPECT_EQ(state.extensionUnitNode, 2u) << "no control query answered";
}

TEST(LinuxDiscovery, NoDevicesAtAll)
{
	TempDir dir;
	LinuxDiscoveryConfig config;
	config.root = dir.path().string();
	config.virtualCameraFolder = (dir.path() / "cameras").string();
	CameraState state;
	std::string printed;
	GetSnPlatform platform{MakeLinuxDeviceEnumeratorFactory(config), [&](std::string_view text) { printed += text; },
			       [] {}};
	char out[4] = "abc";
	EXPECT_EQ(GetSnWith(state, platform, out, sizeof out), -1);
	EXPECT_STREQ(out, "abc");
	EXPECT_EQ(printed, "There are no VideoInputDevice devices available");
}

} // namespace
} // namespace camserial
