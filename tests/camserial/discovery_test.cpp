/*
 * Runs camera discovery against in-process fakes and checks which device ends up bound, what is
 * returned and printed, and which verdict is recorded per device. A test fills a FakeSystem,
 * passes its factory to FindCamera or ListCamerasWith, then inspects the held filter, the record
 * or the system's log. A bound fake filter carries the path of its device as its tag, so comparing
 * tags tells which camera was chosen.
 */
#include "discovery/find_camera.h"
#include "fake_devices.h"
#include "registers/get_sn.h"

#include <gtest/gtest.h>

#include <tuple>

namespace camserial {
namespace {

using testing::FakeDevice;
using testing::FakeSystem;
using testing::TaggedFilter;

constexpr const char *kCamera = R"(\\?\usb#vid_2b16&pid_3370&mi_00#6&2f1a0c4&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\global)";

struct Outcome {
	// 0 when a camera was bound, 1 when none was, or the error status that ended the enumeration.
	int result;
	std::string printed;
	std::string bound; // tag of the filter held afterwards, "" when none
};

// Owns the held filter for the length of one discovery. The filter dies on return, so its tag is
// copied into the Outcome for the test to check.
Outcome find(FakeSystem &system, std::unique_ptr<CameraFilter> held = nullptr)
{
	Outcome run{};
	run.result = FindCamera(system.factory(), [&](std::string_view text) { run.printed += text; }, held);
	// The cast gives null for an empty pointer, so bound then stays "".
	if (auto *tagged = dynamic_cast<TaggedFilter *>(held.get()))
		run.bound = tagged->tag;
	return run;
}

// The four digits after a marker match in either case, but the markers themselves must be lower
// case. Only the first marker of a kind counts: in vid_2b17&pid_3370&vid_2b16 the vendor is 2b17,
// so the path is rejected.
TEST(FindCamera, DevicePathRules)
{
	struct Case {
		const char *name;
		const char *path;
		bool accepted;
	} cases[] = {
		{"first model", R"(\\?\usb#vid_2b16&pid_3370&mi_00#x)", true},
		{"second model", R"(\\?\usb#vid_0ac8&pid_3370#x)", true},
		{"upper-case codes are lowered", R"(\\?\usb#vid_2B16&pid_3370#x)", true},
		{"upper-case second vendor", R"(\\?\USB#vid_0AC8&pid_3370#x)", true},
		{"upper-case markers are not markers", R"(\\?\USB#VID_2B16&PID_3370#x)", false},
		{"upper-case product marker", R"(\\?\usb#vid_2b16&PID_3370#x)", false},
		{"other product", R"(\\?\usb#vid_2b16&pid_3371#x)", false},
		{"other vendor", R"(\\?\usb#vid_2b17&pid_3370#x)", false},
		{"vendor code cut short by the end", R"(\\?\usb#pid_3370#vid_2b1)", false},
		{"product code cut short by the end", R"(\\?\usb#vid_2b16#pid_337)", false},
		{"no vendor marker", R"(\\?\usb#pid_3370)", false},
		{"empty path", "", false},
		{"first marker counts", R"(vid_2b17&pid_3370&vid_2b16)", false},
		{"product before vendor", R"(pid_3370&vid_0ac8)", true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		FakeSystem system;
		// A single device whose statuses default to kOk, so only its path can cause a rejection.
		system.devices = {{c.path}};
		const Outcome run = find(system);
		EXPECT_EQ(run.result, c.accepted ? 0 : 1);
		EXPECT_EQ(run.bound, c.accepted ? c.path : "");
		// A rejected path must not reach the bind at all, which the result alone would not show.
		EXPECT_EQ(system.log.bindsTried.size(), c.accepted ? 1u : 0u);
		EXPECT_EQ(run.printed, "");
	}
}

// The first device fails its path read, the second has the wrong product, the third passes but
// fails to bind, and the fourth binds and ends the walk. That makes two binds tried and four of
// five paths read.
TEST(FindCamera, FirstAcceptedBindableDeviceWins)
{
	FakeSystem system;
	const std::string other = R"(\\?\usb#vid_2b16&pid_3371#a)";
	const std::string failing = std::string(kCamera) + "#b";
	const std::string second = R"(\\?\usb#vid_0ac8&pid_3370#c)";
	const std::string third = R"(\\?\usb#vid_2b16&pid_3370#d)";
	system.devices = {{"unreadable", kFail}, {other}, {failing, kOk, kFail}, {second}, {third}};
	const Outcome run = find(system);
	EXPECT_EQ(run.result, 0);
	EXPECT_EQ(run.bound, second);
	EXPECT_EQ(system.log.bindsTried, (std::vector<std::string>{failing, second}));
	// Later devices are not examined.
	EXPECT_EQ(system.log.pathsRead.size(), 4u);
}

// kFalse is not an error code in the enumeration, where it marks the ordinary end, yet as a bind
// answer it must count as no camera.
TEST(FindCamera, BindMustAnswerExactlyOk)
{
	FakeSystem system;
	system.devices = {{kCamera, kOk, kFalse}};
	const Outcome run = find(system, std::make_unique<TaggedFilter>("before"));
	EXPECT_EQ(run.result, 1);
	// A failed discovery leaves the filter held before alone; a success replaces it.
	EXPECT_EQ(run.bound, "before");
	system.devices = {{kCamera}};
	EXPECT_EQ(find(system, std::make_unique<TaggedFilter>("before")).bound, kCamera);
}

// The walk keeps a verdict per device it examines: GetSN's walk ends at the bound camera, the
// listing's goes on and judges later cameras without binding them.
TEST(FindCamera, RecordsAVerdictPerDevice)
{
	const std::string otherVendor = R"(\\?\usb#vid_046d&pid_0825#a)";
	const std::string otherProduct = R"(\\?\usb#vid_2b16&pid_3371#b)";
	const std::string failing = std::string(kCamera) + "#c";
	const std::string denied = std::string(kCamera) + "#d";
	const std::string first = R"(\\?\usb#vid_0ac8&pid_3370#e)";
	const std::string later = R"(\\?\usb#vid_2b16&pid_3370#f)";
	const std::vector<FakeDevice> devices{{"unreadable", kFail}, {otherVendor}, {"no markers"}, {otherProduct},
					      {failing, kOk, kFalse}, {denied, kOk, kAccessDenied}, {first}, {later}};
	// The status comes from the step that decided the verdict: the path read for the first row,
	// the bind for kFalse and kAccessDenied. A path without markers is judged as another vendor,
	// and an unreadable one is recorded as empty.
	const std::vector<std::tuple<std::string, Verdict, int32_t>> expected{
		{"", Verdict::PathUnreadable, kFail},
		{otherVendor, Verdict::OtherVendor, kOk},
		{"no markers", Verdict::OtherVendor, kOk},
		{otherProduct, Verdict::OtherProduct, kOk},
		{failing, Verdict::BindRefused, kFalse},
		{denied, Verdict::AccessDenied, kAccessDenied},
		{first, Verdict::Used, kOk},
		{later, Verdict::NotUsed, kOk},
	};
	for (bool wholeList : {false, true}) {
		SCOPED_TRACE(wholeList ? "whole list" : "GetSN's walk");
		FakeSystem system;
		system.devices = devices;
		DiscoveryRecord record;
		record.wholeList = wholeList;
		std::unique_ptr<CameraFilter> held;
		EXPECT_EQ(FindCamera(system.factory(), [](std::string_view) {}, held, &record), 0);
		// Ends the test on a null or foreign filter, because the next line dereferences the same
		// cast.
		ASSERT_NE(dynamic_cast<TaggedFilter *>(held.get()), nullptr);
		EXPECT_EQ(dynamic_cast<TaggedFilter *>(held.get())->tag, first);
		EXPECT_TRUE(record.listed);
		std::vector<std::tuple<std::string, Verdict, int32_t>> seen;
		for (const SeenDevice &device : record.devices)
			seen.emplace_back(device.path, device.verdict, device.status);
		// Without wholeList the walk stops at the camera it binds, so the last row, NotUsed, is
		// left out: seven records instead of eight.
		EXPECT_EQ(seen, std::vector(expected.begin(), expected.end() - (wholeList ? 0 : 1)));
		EXPECT_EQ(system.log.bindsTried, (std::vector<std::string>{failing, denied, first}));
	}
}

// An empty category (kFalse) is a successful list of nothing, while kFail there is a failed list.
// An error at the end of the walk also reports failure, but the two devices already seen stay in
// the result.
TEST(ListCameras, LeavesGetSNsCameraAndSaysWhenTheListFailed)
{
	struct Case {
		const char *name;
		int32_t factoryStatus;
		int32_t categoryStatus;
		int32_t endStatus;
		bool listed;
		size_t devices;
	} cases[] = {
		{"no device enumerator", kFail, kOk, kFalse, false, 0},
		{"empty category", kOk, kFalse, kFalse, true, 0},
		{"category not available", kOk, kFail, kFalse, false, 0},
		{"list of two", kOk, kOk, kFalse, true, 2},
		{"enumeration ends with an error", kOk, kOk, kFail, false, 2},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		FakeSystem system;
		system.factoryStatus = c.factoryStatus;
		system.categoryStatus = c.categoryStatus;
		system.endStatus = c.endStatus;
		// The same path twice must give two entries: the listing does not merge duplicates.
		system.devices = {{kCamera}, {kCamera}};
		CameraState state;
		// This tag matches no device path, so a filter replaced by the listing would show up in
		// the last check.
		state.cameraFilter = std::make_unique<TaggedFilter>("GetSN's");
		std::vector<SeenDevice> seen;
		EXPECT_EQ(ListCamerasWith(state, system.factory(), seen), c.listed);
		EXPECT_EQ(seen.size(), c.devices);
		EXPECT_EQ(dynamic_cast<TaggedFilter &>(*state.cameraFilter).tag, "GetSN's");
	}
}

// A category that answers kFalse and one that fails print the same message, and both return 1.
// Devices that are merely rejected print nothing. If the walk itself breaks off, its status kFail
// is returned in place of 1.
TEST(FindCamera, MessagesAndResults)
{
	struct Case {
		const char *name;
		int32_t factoryStatus;
		int32_t categoryStatus;
		std::vector<FakeDevice> devices;
		int32_t endStatus;
		int result;
		std::string printed;
	} cases[] = {
		{"no device enumerator", kFail, kOk, {}, kFalse, 1, "No devices found in the device list."},
		{"empty category", kOk, kFalse, {}, kFalse, 1, "There are no VideoInputDevice devices available"},
		{"category not available", kOk, kFail, {}, kFalse, 1, "There are no VideoInputDevice devices available"},
		{"devices but none accepted", kOk, kOk, {{"\\\\?\\usb#vid_0ac9&pid_3370"}}, kFalse, 1, ""},
		{"enumeration ends with an error", kOk, kOk, {{"x"}}, kFail, kFail, ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		FakeSystem system;
		system.factoryStatus = c.factoryStatus;
		system.categoryStatus = c.categoryStatus;
		system.devices = c.devices;
		system.endStatus = c.endStatus;
		const Outcome run = find(system);
		EXPECT_EQ(run.result, c.result);
		EXPECT_EQ(run.printed, c.printed);
	}
}

} // namespace
} // namespace camserial
