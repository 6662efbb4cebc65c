#include "discovery/uvc_descriptors.h"

#include <algorithm>

namespace camserial {

namespace {

constexpr uint8_t kInterfaceDescriptor = 0x04;
constexpr uint8_t kClassSpecificInterface = 0x24;
constexpr uint8_t kVideoClass = 0x0E;
constexpr uint8_t kVideoControlSubclass = 0x01;
constexpr size_t kInterfaceDescriptorSize = 9;
// bLength, bDescriptorType, bDescriptorSubtype, bUnitID, guidExtensionCode[16], ...
constexpr size_t kExtensionCodeOffset = 4;
constexpr size_t kMinExtensionUnitSize = kExtensionCodeOffset + kGuidSize;

bool isUnit(uint8_t subtype)
{
	return subtype >= static_cast<uint8_t>(UvcUnitKind::Selector) &&
	       subtype <= static_cast<uint8_t>(UvcUnitKind::Encoding);
}

} // namespace

std::optional<std::vector<UvcUnit>> ParseVideoControlUnits(std::span<const uint8_t> descriptors, int interfaceNumber)
{
	std::optional<std::vector<UvcUnit>> units;
	bool inControlInterface = false;
	bool controlInterfaceDone = false;
	size_t pos = 0;
	while (pos + 2 <= descriptors.size()) {
		const size_t length = descriptors[pos];
		if (length < 2 || length > descriptors.size() - pos)
			break;
		const std::span<const uint8_t> d = descriptors.subspan(pos, length);
		pos += length;
		const uint8_t type = d[1];
		if (type == kInterfaceDescriptor) {
			if (inControlInterface)
				controlInterfaceDone = true;
			inControlInterface = !controlInterfaceDone && length >= kInterfaceDescriptorSize &&
					     d[2] == interfaceNumber && d[5] == kVideoClass && d[6] == kVideoControlSubclass;
			if (inControlInterface && !units)
				units.emplace();
			continue;
		}
		if (!inControlInterface || type != kClassSpecificInterface || length < 4 || !isUnit(d[2]))
			continue;
		UvcUnit unit;
		unit.id = d[3];
		unit.kind = static_cast<UvcUnitKind>(d[2]);
		if (unit.kind == UvcUnitKind::Extension) {
			if (length < kMinExtensionUnitSize)
				continue;
			unit.extensionCode =
				decodeGuid(std::span<const uint8_t, kGuidSize>(d.data() + kExtensionCodeOffset, kGuidSize));
		}
		const bool known = std::any_of(units->begin(), units->end(),
					       [&](const UvcUnit &u) { return u.id == unit.id; });
		if (!known && unit.id != 0)
			units->push_back(unit);
	}
	return units;
}

} // namespace camserial
