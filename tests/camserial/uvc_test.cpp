#include "discovery/linux_uvc_filter.h"
#include "discovery/uvc_descriptors.h"
#include "fixtures/uvc_camera_descriptors.h"
#include "registers/register_access.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace camserial {
namespace {

using testing::kUvcCameraDescriptors;

std::vector<uint8_t> fixture()
{
	return {kUvcCameraDescriptors.begin(), kUvcCameraDescriptors.end()};
}

// Each parse gets a fresh exact-size heap copy so that any read past the end shows under ASan.
std::optional<std::vector<UvcUnit>> parseCopy(const std::vector<uint8_t> &bytes, int interfaceNumber)
{
	std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
	std::copy(bytes.begin(), bytes.end(), copy.get());
	return ParseVideoControlUnits(std::span<const uint8_t>(copy.get(), bytes.size()), interfaceNumber);
}

TEST(UvcDescriptors, UnitsOfTheVideoControlInterface)
{
	const auto units = parseCopy(fixture(), 0);
	ASSERT_TRUE(units.has_value());
	ASSERT_EQ(units->size(), 3u) << "terminals are not units";
	EXPECT_EQ((*units)[0].id, 2);
	EXPECT_EQ((*units)[0].kind, UvcUnitKind::Processing);
	EXPECT_EQ((*units)[1].id, testing::kForeignUnitId);
	EXPECT_EQ((*units)[1].kind, UvcUnitKind::Extension);
	EXPECT_NE((*units)[1].extensionCode, kExtensionUnitSet);
	EXPECT_EQ((*units)[2].id, testing::kCameraUnitId);
	EXPECT_EQ((*units)[2].kind, UvcUnitKind::Extension);
	EXPECT_EQ((*units)[2].extensionCode, kExtensionUnitSet);

	EXPECT_FALSE(parseCopy(fixture(), 1).has_value()) << "the streaming interface is not a control interface";
	EXPECT_FALSE(parseCopy(fixture(), 2).has_value());
	EXPECT_FALSE(parseCopy({}, 0).has_value());
}

TEST(UvcDescriptors, TruncatedDescriptorsYieldAPrefixOfTheUnits)
{
	const auto full = parseCopy(fixture(), 0);
	for (size_t length = 0; length <= kUvcCameraDescriptors.size(); ++length) {
		SCOPED_TRACE(length);
		std::vector<uint8_t> bytes = fixture();
		bytes.resize(length);
		const auto units = parseCopy(bytes, 0);
		if (!units)
			continue;
		ASSERT_LE(units->size(), full->size());
		for (size_t i = 0; i < units->size(); ++i)
			EXPECT_EQ((*units)[i].id, (*full)[i].id);
	}
}

TEST(UvcDescriptors, GarbageNeverReadsPastTheEnd)
{
	std::mt19937 random(3370);
	for (int round = 0; round < 4000; ++round) {
		std::vector<uint8_t> bytes = fixture();
		if (round % 4 == 3) {
			bytes.resize(random() % 300);
			for (uint8_t &b : bytes)
				b = static_cast<uint8_t>(random());
		} else {
			for (int flips = 1 + round % 3; flips > 0; --flips)
				bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
			bytes.resize(random() % (bytes.size() + 1));
		}
		const auto units = parseCopy(bytes, static_cast<int>(random() % 2));
		if (units) {
			EXPECT_LE(units->size(), bytes.size() / 4);
		}
	}
	// A zero length ends the walk instead of spinning on one descriptor.
	std::vector<uint8_t> stuck = fixture();
	stuck[18 + 9 + 8 + 9 + 13] = 0;
	const auto units = parseCopy(stuck, 0);
	ASSERT_TRUE(units.has_value());
	EXPECT_TRUE(units->empty());
}

// Records the control queries the filter makes; answers from a register file behind unit 4.
class FakeUvcIo final : public UvcControlIo {
public:
	explicit FakeUvcIo(std::vector<std::string> &log) : log_(log) {}
	int query(uint8_t unit, uint8_t selector, uint8_t request, std::span<uint8_t> data) override
	{
		std::string text = std::to_string(unit) + "/" + std::to_string(selector) + " ";
		text += request == kUvcGetInfo ? "info" : request == kUvcSetCur ? "set" : request == kUvcGetCur ? "get" : "?";
		text += ":" + std::to_string(data.size());
		if (request == kUvcSetCur)
			for (uint8_t b : data)
				text += " " + std::to_string(b);
		log_.push_back(text);
		if (failInfo && request == kUvcGetInfo)
			return -EIO;
		if (request == kUvcGetInfo)
			data[0] = 0x03;
		if (request == kUvcSetCur) {
			selected_ = static_cast<uint16_t>(data[0] | data[1] << 8);
			if (data[3] != 0xFF)
				regs_[selected_] = data[2];
		}
		if (request == kUvcGetCur)
			data[2] = regs_[selected_];
		return 0;
	}
	bool failInfo = false;

private:
	std::vector<std::string> &log_;
	std::vector<uint8_t> regs_ = std::vector<uint8_t>(0x10000, 0);
	uint16_t selected_ = 0;
};

struct UvcCamera {
	std::vector<std::string> log;
	CameraState state;
	FakeUvcIo *io;
	RegisterAccess registers{state, [] {}};
	explicit UvcCamera(bool failInfo = false)
	{
		auto fakeIo = std::make_unique<FakeUvcIo>(log);
		fakeIo->failInfo = failInfo;
		io = fakeIo.get();
		state.cameraFilter = std::make_unique<LinuxUvcFilter>(*parseCopy(fixture(), 0), std::move(fakeIo));
	}
};

TEST(LinuxUvcFilter, TopologyFromTheDescriptors)
{
	UvcCamera camera;
	CameraFilter &filter = *camera.state.cameraFilter;
	EXPECT_FALSE(filter.offersPropertySet());
	uint32_t count = 0;
	ASSERT_EQ(filter.nodeCount(count), kOk);
	EXPECT_EQ(count, 5u) << "node ids are unit ids";
	struct Case {
		uint32_t node;
		int32_t status;
		bool devSpecific;
	} cases[] = {{0, kNotFound, false}, {1, kNotFound, false}, {2, kOk, false}, {3, kOk, true}, {4, kOk, true},
		     {5, kNotFound, false}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.node);
		Guid type;
		EXPECT_EQ(filter.nodeType(c.node, type), c.status);
		if (c.status == kOk) {
			EXPECT_EQ(type == kNodeTypeDevSpecific, c.devSpecific);
		}
	}
}

TEST(LinuxUvcFilter, ExtensionUnitRouteGoesThroughControlQueries)
{
	UvcCamera camera;
	ASSERT_TRUE(camera.registers.WriteRegister(0x1083, 0xA5));
	EXPECT_EQ(camera.state.extensionUnitNode, 4u);
	uint8_t value = 0;
	ASSERT_TRUE(camera.registers.ReadRegister(0x1083, value));
	EXPECT_EQ(value, 0xA5);
	// The foreign extension unit is never sent a query; the vendor route sends nothing.
	EXPECT_EQ(camera.log, (std::vector<std::string>{"4/1 info:1", "4/1 set:4 31 16 0 255", "4/1 get:4",
						       "4/1 set:4 131 16 165 0", "4/1 set:4 131 16 0 255", "4/1 get:4"}));
}

TEST(LinuxUvcFilter, WithoutSetSupportTheCandidatesAreRefusedUnsent)
{
	UvcCamera camera(true);
	uint8_t value = 0x11;
	EXPECT_FALSE(camera.registers.ReadRegister(0x1083, value));
	EXPECT_EQ(value, 0x11);
	EXPECT_EQ(camera.state.extensionUnitNode, 2u);
	EXPECT_EQ(camera.log, (std::vector<std::string>{"4/1 info:1", "4/1 info:1"}));
}

} // namespace
} // namespace camserial
