#pragma once
// The units of a UVC camera's video-control interface, read from the raw descriptors the
// kernel exposes in sysfs (`descriptors`: the device descriptor followed by every
// configuration descriptor with its interfaces and class-specific descriptors).

#include "discovery/ks_types.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace camserial {

enum class UvcUnitKind : uint8_t {
	Selector = 0x04,
	Processing = 0x05,
	Extension = 0x06,
	Encoding = 0x07,
};

struct UvcUnit {
	uint8_t id = 0;
	UvcUnitKind kind = UvcUnitKind::Processing;
	Guid extensionCode; // extension units only
};

// The units of video-control interface `interfaceNumber`, in descriptor order; nullopt when
// the descriptors hold no such interface. Malformed or truncated descriptors end the walk;
// nothing past the end of `descriptors` is read.
std::optional<std::vector<UvcUnit>> ParseVideoControlUnits(std::span<const uint8_t> descriptors, int interfaceNumber);

} // namespace camserial
