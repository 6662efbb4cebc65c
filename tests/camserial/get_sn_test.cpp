#include "registers/get_sn.h"
#include "sim_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace camserial {
namespace {

using camsim::CameraConfig;
using camsim::Topology;
using camsim::VendorRoute;
using testing::SimFolder;

using Lines = std::vector<std::string>;

std::string hex2(unsigned value)
{
	char text[4];
	std::snprintf(text, sizeof text, "%02x", value & 0xFF);
	return text;
}

// The register accesses of one serial read, step by step, as the controller sees them.
Lines expectedFlashRead(const std::vector<uint8_t> &flashBytes)
{
	const Lines setSend{"R 1081=00", "W 1081=01"};
	const Lines ready{"R 1084=01"};
	Lines steps{"R 1080=00", "W 1080=01", // set bit 0 of 0x1080
		    "R 1091=01", "W 1091=00", // clear bit 0 of 0x1091
		    "W 1088=03",              // address mode
		    "W 1082=03"};             // read command, sent without a ready wait
	steps.insert(steps.end(), setSend.begin(), setSend.end());
	for (const char *addressByte : {"W 1082=00", "W 1082=f0", "W 1082=c2"}) {
		steps.push_back(addressByte);
		steps.insert(steps.end(), setSend.begin(), setSend.end());
		steps.insert(steps.end(), ready.begin(), ready.end());
	}
	for (uint8_t byte : flashBytes)
		steps.insert(steps.end(), {"W 1083=00", "R 1081=00", "W 1081=02", "R 1084=01", "R 1083=" + hex2(byte)});
	steps.insert(steps.end(), {"R 1091=00", "W 1091=01", "R 1080=01", "W 1080=00"});
	return steps;
}

std::vector<uint8_t> serialBytes(std::string_view text)
{
	std::vector<uint8_t> bytes(text.begin(), text.end());
	bytes.resize(20, 0);
	return bytes;
}

TEST(GetSN, FullSerialReadSequenceOnBothRoutes)
{
	const std::string serial = "ORV3370A24120001XY7Q";
	struct Case {
		const char *name;
		VendorRoute route;
		Lines probe;
	} cases[] = {
		{"extension unit", VendorRoute::Absent, {"R 101f=5a"}},
		{"vendor route", VendorRoute::Present, {}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		SimFolder folder;
		CameraConfig config;
		config.vendorRoute = c.route;
		config.serial = serialBytes(serial);
		camsim::VirtualCamera &camera = folder.add("cam.sock", config);
		CameraState state;
		char out[32];
		ASSERT_EQ(GetSnWith(state, folder.platform(), out, sizeof out), 1);
		EXPECT_EQ(std::string(out), serial);

		Lines expected = c.probe;
		const Lines flash = expectedFlashRead(serialBytes(serial));
		expected.insert(expected.end(), flash.begin(), flash.end());
		EXPECT_EQ(camera.registerAccesses(), expected);

		// The second address byte travels whole on the vendor route, cut to 8 bits on the
		// extension unit; discovery opens with the path and the bind.
		const Lines requests = camera.describedRequests();
		ASSERT_GE(requests.size(), 2u);
		EXPECT_EQ(Lines(requests.begin(), requests.begin() + 2), (Lines{"path", "bind"}));
		const std::string addressWrite =
			c.route == VendorRoute::Present ? "vset P write 1082=1f0" : "node 4 set 82 10 f0 00";
		EXPECT_NE(std::find(requests.begin(), requests.end(), addressWrite), requests.end());
		EXPECT_EQ(state.extensionUnitNode.has_value(), c.route == VendorRoute::Absent);
	}
}

TEST(GetSN, ExtensionUnitRouteOpensWithTheNodeSearch)
{
	SimFolder folder;
	camsim::VirtualCamera &camera = folder.add("cam.sock");
	CameraState state;
	char out[21];
	ASSERT_EQ(GetSnWith(state, folder.platform(), out, sizeof out), 1);
	const Lines requests = camera.describedRequests();
	const Lines opening{"path", "bind", "vset P read 1080 !", "vset A read 1080 !", "count", "type 0", "type 1", "type 2",
			    "type 3", "type 4", "node 4 support", "node 4 set 1f 10 00 ff", "node 4 get 00 00 00 00",
			    "node 4 set 80 10 00 ff", "node 4 get 00 00 00 00", "vset P write 1080=01 !",
			    "vset A write 1080=01 !", "node 4 set 80 10 01 00"};
	ASSERT_GE(requests.size(), opening.size());
	EXPECT_EQ(Lines(requests.begin(), requests.begin() + static_cast<ptrdiff_t>(opening.size())), opening);
	// The flash sees the read command and the address bytes 00 f0 c2.
	Lines sent;
	for (const std::string &r : requests)
		if (r.starts_with("node 4 set 82 10 "))
			sent.push_back(r.substr(17, 2));
	EXPECT_EQ(sent, (Lines{"03", "00", "f0", "c2"}));

	// The node stays resolved: a second call searches no more.
	camera.clearLog();
	ASSERT_EQ(GetSnWith(state, folder.platform(), out, sizeof out), 1);
	for (const std::string &r : camera.describedRequests())
		EXPECT_FALSE(r == "count" || r.starts_with("type ") || r.ends_with("support")) << r;
}

TEST(GetSN, TextAssembly)
{
	const std::string full = "ORV3370A24120001XY7Q";
	std::vector<uint8_t> zeroAt5 = serialBytes(full);
	zeroAt5[5] = 0;
	std::vector<uint8_t> high = serialBytes("AB");
	high[2] = 0x80;
	high[3] = 0xFF;
	high[4] = 'C';
	struct Case {
		const char *name;
		std::vector<uint8_t> flash;
		int size;
		std::string out; // all `size` bytes
	} cases[] = {
		{"size 1", serialBytes(full), 1, std::string(1, '\0')},
		{"size 8 keeps seven characters", serialBytes(full), 8, "ORV3370" + std::string(1, '\0')},
		{"size 21 holds all twenty", serialBytes(full), 21, full + std::string(1, '\0')},
		{"larger buffers are zero-filled", serialBytes(full), 24, full + std::string(4, '\0')},
		{"16 characters then zeros", serialBytes("ORV3370A24120001"), 21, "ORV3370A24120001" + std::string(5, '\0')},
		{"zero in position 5 closes up", zeroAt5, 21, "ORV33" + full.substr(6) + std::string(2, '\0')},
		{"bytes 0x80 to 0xFF kept", high, 8, std::string("AB\x80\xff" "C", 5) + std::string(3, '\0')},
		{"all zeros", std::vector<uint8_t>(20, 0), 4, std::string(4, '\0')},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		SimFolder folder;
		CameraConfig config;
		config.vendorRoute = VendorRoute::Present;
		config.serial = c.flash;
		folder.add("cam.sock", config);
		CameraState state;
		std::vector<char> out(static_cast<size_t>(c.size) + 4, '#');
		ASSERT_EQ(GetSnWith(state, folder.platform(), out.data(), c.size), 1);
		EXPECT_EQ(std::string(out.data(), static_cast<size_t>(c.size)), c.out);
		EXPECT_EQ(std::string(out.data() + c.size, 4), "####") << "nothing written past size";
	}
}

TEST(GetSN, BadArgumentsTouchNothing)
{
	SimFolder folder;
	camsim::VirtualCamera &camera = folder.add("cam.sock");
	CameraState state;
	std::string printed;
	char out[4] = "abc";
	EXPECT_EQ(GetSnWith(state, folder.platform(&printed), nullptr, 21), -1);
	EXPECT_EQ(GetSnWith(state, folder.platform(&printed), out, 0), -1);
	EXPECT_EQ(GetSnWith(state, folder.platform(&printed), out, -8), -1);
	EXPECT_STREQ(out, "abc");
	EXPECT_TRUE(camera.describedRequests().empty()) << "no discovery, no request";
	EXPECT_EQ(printed, "");
}

TEST(GetSN, CameraChoiceAmongVirtualCameras)
{
	SimFolder folder;
	CameraConfig other, refuses, first, second;
	other.devicePath = R"(\\?\usb#vid_2b16&pid_3371&mi_00#x)";
	refuses.bindStatus = static_cast<int32_t>(0x80004005u);
	first.serial = serialBytes("FIRST");
	second.serial = serialBytes("SECOND");
	camsim::VirtualCamera &a = folder.add("a.sock", other);
	camsim::VirtualCamera &b = folder.add("b.sock", refuses);
	folder.add("c.sock", first);
	camsim::VirtualCamera &d = folder.add("d.sock", second);
	CameraState state;
	char out[21];
	ASSERT_EQ(GetSnWith(state, folder.platform(), out, sizeof out), 1);
	EXPECT_STREQ(out, "FIRST");
	EXPECT_EQ(a.describedRequests(), (Lines{"path"}));
	EXPECT_EQ(b.describedRequests(), (Lines{"path", "bind !"}));
	EXPECT_TRUE(d.describedRequests().empty()) << "later devices are not examined";
}

TEST(GetSN, NoCameraLeavesTheBufferAlone)
{
	SimFolder folder;
	CameraConfig other, unreadable;
	other.devicePath = R"(\\?\usb#vid_0ac9&pid_3370&mi_00#x)";
	unreadable.pathStatus = static_cast<int32_t>(0x80070002u);
	folder.add("a.sock", other);
	folder.add("b.sock", unreadable);
	CameraState state;
	std::string printed;
	char out[8] = "keepme";
	EXPECT_EQ(GetSnWith(state, folder.platform(&printed), out, sizeof out), -1);
	EXPECT_STREQ(out, "keepme");
	EXPECT_EQ(printed, "");
}

TEST(GetSN, CameraThatAnswersNothingGivesAnEmptyText)
{
	SimFolder folder;
	CameraConfig config;
	config.topology = Topology::None;
	config.extensionUnitNode = 9;
	folder.add("cam.sock", config);
	CameraState state;
	int pauses = 0;
	char out[6] = "12345";
	ASSERT_EQ(GetSnWith(state, folder.platform(nullptr, &pauses), out, sizeof out), 1);
	EXPECT_EQ(std::string(out, sizeof out), std::string(6, '\0'));
	EXPECT_EQ(pauses, 23 * 50) << "every ready wait gives up after 50 tests and goes on";
}

// After an unanswered request the connection is given up: a late reply must not pass for the
// answer to a later request, and a silent camera must not cost one deadline per request.
TEST(GetSN, SilentCameraCostsOneDeadline)
{
	SimFolder folder;
	folder.deadline = std::chrono::milliseconds(50);
	CameraConfig config;
	config.answerLimit = 3; // path, bind, the first register request
	camsim::VirtualCamera &camera = folder.add("cam.sock", config);
	CameraState state;
	char out[21];
	ASSERT_EQ(GetSnWith(state, folder.platform(), out, sizeof out), 1);
	EXPECT_STREQ(out, "");
	EXPECT_EQ(camera.describedRequests(), (Lines{"path", "bind", "vset P read 1080 !", "vset A read 1080 !"}));
}

// A read cut short by a camera that stopped answering leaves the flash selected in the middle
// of its read command. The next GetSN must not take the rest of that read for the serial: it
// ends the old command before it starts its own.
TEST(GetSN, ReadCutShortDoesNotShiftTheNextSerial)
{
	SimFolder folder;
	folder.deadline = std::chrono::milliseconds(50);
	CameraConfig config;
	config.vendorRoute = VendorRoute::Present;
	camsim::VirtualCamera &camera = folder.add("cam.sock", config);
	CameraState state;
	char out[21];
	// Path, bind, the whole command and address, then six serial bytes: then silence.
	const int answered = static_cast<int>(camera.requestCount()) + 60;
	camera.reconfigure([answered](CameraConfig &c) { c.answerLimit = answered; });
	ASSERT_EQ(GetSnWith(state, folder.platform(), out, sizeof out), 1);
	const std::string serial = "ORV3370A24120001XY7Q";
	EXPECT_STREQ(out, "") << "a read cut short gives no part of the serial";
	ASSERT_EQ(camera.registerValue(0x1091) & 0x01, 0) << "the cut read left the flash selected";

	camera.reconfigure([](CameraConfig &c) { c.answerLimit = -1; });
	ASSERT_EQ(GetSnWith(state, folder.platform(), out, sizeof out), 1);
	EXPECT_EQ(out, serial);
}

// A camera that falls silent anywhere in the flash read gives no text, never a part of the
// serial; the read still runs to its end, every later ready wait making its 50 tests.
TEST(GetSN, CameraFallingSilentMidReadGivesNoText)
{
	struct Case {
		const char *name;
		VendorRoute route;
		std::string silentAt; // the first request left unanswered
		int occurrence;       // which one of its kind
		int waitsAfter;       // ready waits still ahead of it
	} cases[] = {
		{"at the read command", VendorRoute::Present, "vset P write 1082=03", 1, 23},
		{"at the second address byte", VendorRoute::Present, "vset P write 1082=1f0", 1, 22},
		{"at the tenth byte's select", VendorRoute::Present, "vset P read 1083", 10, 10},
		{"at the tenth byte's fetch", VendorRoute::Present, "vget P read", 0, 10},
		{"at the fifth byte, extension unit", VendorRoute::Absent, "node 4 set 83 10 00 ff", 5, 15},
		{"at the chip-select release", VendorRoute::Present, "vset P write 1091=01", 1, 0},
		{"at the last step", VendorRoute::Absent, "node 4 set 80 10 00 00", 1, 0},
	};
	const std::string serial = "ORV3370A24120001XY7Q";
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		SimFolder folder;
		folder.deadline = std::chrono::milliseconds(50);
		CameraConfig config;
		config.vendorRoute = c.route;
		camsim::VirtualCamera &camera = folder.add("cam.sock", config);
		CameraState state;
		char out[21];
		// A whole read first, so the node is resolved and the reference read below is the
		// one the silence will cut.
		ASSERT_EQ(GetSnWith(state, folder.platform(), out, sizeof out), 1);
		camera.clearLog();
		ASSERT_EQ(GetSnWith(state, folder.platform(), out, sizeof out), 1);
		ASSERT_EQ(out, serial);
		const Lines reference = camera.describedRequests();
		long silentIndex = -1;
		if (c.occurrence == 0) {
			// The fetch that follows the tenth select of 0x1083.
			int selects = 0;
			for (size_t i = 0; i < reference.size() && silentIndex < 0; ++i)
				if (reference[i] == "vset P read 1083" && ++selects == 10)
					silentIndex = static_cast<long>(i) + 1;
		} else {
			int seen = 0;
			for (size_t i = 0; i < reference.size() && silentIndex < 0; ++i)
				if (reference[i] == c.silentAt && ++seen == c.occurrence)
					silentIndex = static_cast<long>(i);
		}
		ASSERT_GE(silentIndex, 0);
		ASSERT_EQ(reference[static_cast<size_t>(silentIndex)], c.silentAt);

		camera.clearLog();
		camera.reconfigure([silentIndex](CameraConfig &cc) { cc.answerLimit = static_cast<int>(silentIndex); });
		int pauses = 0;
		std::memset(out, '#', sizeof out);
		ASSERT_EQ(GetSnWith(state, folder.platform(nullptr, &pauses), out, sizeof out), 1);
		EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, '\0'));
		EXPECT_EQ(pauses, c.waitsAfter * 50);

		camera.reconfigure([](CameraConfig &cc) { cc.answerLimit = -1; });
		ASSERT_EQ(GetSnWith(state, folder.platform(), out, sizeof out), 1);
		EXPECT_EQ(out, serial) << "the camera answering again reads the serial whole";
	}
}

// One register request that no route takes, with the camera answering before and after: the
// flash then sees a wrong address and clocks out other bytes, which must not pass for the
// serial; every later step is still sent.
TEST(GetSN, OneLostRequestSpoilsTheTextNotTheSequence)
{
	// Forwards every request except the writes of one byte to one register, which it refuses
	// on both routes.
	struct RefusingFilter final : CameraFilter {
		RefusingFilter(std::unique_ptr<CameraFilter> forwardTo, uint32_t refusedReg, uint32_t refusedValue)
			: inner(std::move(forwardTo)), reg(refusedReg), value(refusedValue)
		{
		}
		bool offersPropertySet() const override { return inner->offersPropertySet(); }
		bool offersControl() const override { return inner->offersControl(); }
		int32_t vendorSet(const Guid &set, uint32_t id, const VendorRegisterBlock &block) override
		{
			if (id == kVendorPropertyWrite && block.reg == reg && (block.value & 0xFF) == value)
				return kFail;
			return inner->vendorSet(set, id, block);
		}
		int32_t vendorGet(const Guid &set, uint32_t id, VendorRegisterBlock &block) override
		{
			return inner->vendorGet(set, id, block);
		}
		int32_t nodeCount(uint32_t &count) override { return inner->nodeCount(count); }
		int32_t nodeType(uint32_t node, Guid &type) override { return inner->nodeType(node, type); }
		int32_t nodeProperty(uint32_t node, const Guid &set, uint32_t id, uint32_t flags, std::span<uint8_t> data,
				     size_t &returned) override
		{
			if (flags == kNodeFlagsSet && data.size() == 4 && static_cast<uint32_t>(data[0] | data[1] << 8) == reg && data[2] == (value & 0xFF) &&
			    data[3] == 0)
				return kFail;
			return inner->nodeProperty(node, set, id, flags, data, returned);
		}
		std::unique_ptr<CameraFilter> inner;
		uint32_t reg, value;
	};
	for (VendorRoute route : {VendorRoute::Present, VendorRoute::Absent}) {
		SCOPED_TRACE(route == VendorRoute::Present ? "vendor route" : "extension unit");
		SimFolder folder;
		CameraConfig config;
		config.vendorRoute = route;
		camsim::VirtualCamera &camera = folder.add("cam.sock", config);
		CameraState state;
		ASSERT_TRUE(folder.bind(state));
		state.cameraFilter = std::make_unique<RefusingFilter>(std::move(state.cameraFilter), 0x1082, 0xF0);
		RegisterAccess registers(state, [] {});
		char out[21];
		std::memset(out, '#', sizeof out);
		ReadSerialText(registers, out, sizeof out);
		EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, '\0'));
		const Lines accesses = camera.registerAccesses();
		EXPECT_EQ(std::count(accesses.begin(), accesses.end(), "W 1081=02"), 20) << "every byte is still clocked";
		ASSERT_GE(accesses.size(), 4u);
		EXPECT_EQ(Lines(accesses.end() - 4, accesses.end()), (Lines{"R 1091=00", "W 1091=01", "R 1080=01", "W 1080=00"}));
	}
}

TEST(GetSN, SlowControllerStillReads)
{
	SimFolder folder;
	CameraConfig config;
	config.busyTests = 4;
	config.serial = serialBytes("SLOW-3370");
	folder.add("cam.sock", config);
	CameraState state;
	int pauses = 0;
	char out[21];
	ASSERT_EQ(GetSnWith(state, folder.platform(nullptr, &pauses), out, sizeof out), 1);
	EXPECT_STREQ(out, "SLOW-3370");
	EXPECT_EQ(pauses, 23 * 4);
}

} // namespace
} // namespace camserial
