#pragma once
// The register channel of a UVC camera on Linux. The vendor route does not exist here; the
// extension unit is reached through the UVC driver's control queries, and the topology is
// the list of units of the video-control interface (node id = unit id).

#include "discovery/camera_filter.h"
#include "discovery/uvc_descriptors.h"

#include <memory>
#include <vector>

namespace camserial {

// UVC class-specific requests used on the extension unit.
constexpr uint8_t kUvcSetCur = 0x01;
constexpr uint8_t kUvcGetCur = 0x81;
constexpr uint8_t kUvcGetInfo = 0x86;

// One control query to the camera. Returns 0 or a negative errno.
class UvcControlIo {
public:
	virtual ~UvcControlIo() = default;
	virtual int query(uint8_t unit, uint8_t selector, uint8_t request, std::span<uint8_t> data) = 0;
};

// Control queries through UVCIOC_CTRL_QUERY on an open video node; takes ownership of `fd`.
std::unique_ptr<UvcControlIo> MakeUvcIoctl(int fd);

class LinuxUvcFilter final : public CameraFilter {
public:
	LinuxUvcFilter(std::vector<UvcUnit> units, std::unique_ptr<UvcControlIo> io);

	bool offersPropertySet() const override { return false; }
	bool offersControl() const override { return true; }
	int32_t vendorSet(const Guid &, uint32_t, const VendorRegisterBlock &) override { return kNoInterface; }
	int32_t vendorGet(const Guid &, uint32_t, VendorRegisterBlock &) override { return kNoInterface; }
	int32_t nodeCount(uint32_t &count) override;
	int32_t nodeType(uint32_t node, Guid &type) override;
	int32_t nodeProperty(uint32_t node, const Guid &set, uint32_t propertyId, uint32_t flags,
			     std::span<uint8_t> data, size_t &returned) override;

private:
	const UvcUnit *findUnit(uint32_t node) const;

	std::vector<UvcUnit> units_;
	std::unique_ptr<UvcControlIo> io_;
};

} // namespace camserial
