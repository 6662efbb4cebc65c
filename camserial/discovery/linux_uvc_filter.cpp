#include "discovery/linux_uvc_filter.h"

#include <cerrno>
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace camserial {

namespace {

static_assert(kUvcSetCur == UVC_SET_CUR && kUvcGetCur == UVC_GET_CUR && kUvcGetInfo == UVC_GET_INFO);

class UvcIoctl final : public UvcControlIo {
public:
	explicit UvcIoctl(int fd) : fd_(fd) {}
	~UvcIoctl() override { ::close(fd_); }
	UvcIoctl(const UvcIoctl &) = delete;
	UvcIoctl &operator=(const UvcIoctl &) = delete;

	int query(uint8_t unit, uint8_t selector, uint8_t request, std::span<uint8_t> data) override
	{
		uvc_xu_control_query q{};
		q.unit = unit;
		q.selector = selector;
		q.query = request;
		q.size = static_cast<uint16_t>(data.size());
		q.data = data.data();
		int result;
		do
			result = ::ioctl(fd_, UVCIOC_CTRL_QUERY, &q);
		while (result < 0 && errno == EINTR);
		return result < 0 ? -errno : 0;
	}

private:
	int fd_;
};

// Node types of the units that are not extension units: any type but the device-specific one.
constexpr Guid kOtherUnitType{};

} // namespace

std::unique_ptr<UvcControlIo> MakeUvcIoctl(int fd)
{
	return std::make_unique<UvcIoctl>(fd);
}

LinuxUvcFilter::LinuxUvcFilter(std::vector<UvcUnit> units, std::unique_ptr<UvcControlIo> io)
	: units_(std::move(units)), io_(std::move(io))
{
}

const UvcUnit *LinuxUvcFilter::findUnit(uint32_t node) const
{
	for (const UvcUnit &unit : units_)
		if (unit.id == node)
			return &unit;
	return nullptr;
}

// Node ids are unit ids, so the count spans up to the highest id; ids without a unit answer
// "not found" to a type query.
int32_t LinuxUvcFilter::nodeCount(uint32_t &count)
{
	count = 0;
	for (const UvcUnit &unit : units_)
		count = std::max<uint32_t>(count, unit.id + 1u);
	return kOk;
}

int32_t LinuxUvcFilter::nodeType(uint32_t node, Guid &type)
{
	const UvcUnit *unit = findUnit(node);
	if (!unit)
		return kNotFound;
	type = unit->kind == UvcUnitKind::Extension ? kNodeTypeDevSpecific : kOtherUnitType;
	return kOk;
}

int32_t LinuxUvcFilter::nodeProperty(uint32_t node, const Guid &set, uint32_t propertyId, uint32_t flags,
				     std::span<uint8_t> data, size_t &returned)
{
	returned = 0;
	const UvcUnit *unit = findUnit(node);
	// Only the camera's own extension unit takes these requests; no other unit ever sees them.
	if (!unit || unit->kind != UvcUnitKind::Extension || unit->extensionCode != kExtensionUnitSet ||
	    set != kExtensionUnitSet)
		return kNotFound;
	if (flags == kNodeFlagsSetSupport && propertyId == 0 && data.empty()) {
		uint8_t info = 0;
		return io_->query(unit->id, kExtensionUnitSelector, kUvcGetInfo, {&info, 1}) == 0 ? kOk : kFail;
	}
	if (propertyId != kExtensionUnitSelector || data.size() != kExtensionUnitDataSize)
		return kNotImplemented;
	if (flags == kNodeFlagsSet)
		return io_->query(unit->id, kExtensionUnitSelector, kUvcSetCur, data) == 0 ? kOk : kFail;
	if (flags == kNodeFlagsGet) {
		if (io_->query(unit->id, kExtensionUnitSelector, kUvcGetCur, data) != 0)
			return kFail;
		returned = data.size();
		return kOk;
	}
	return kNotImplemented;
}

} // namespace camserial
