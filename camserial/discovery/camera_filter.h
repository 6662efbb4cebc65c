#pragma once
// The bound camera: the object every register request goes through. Each method is one
// platform request and returns its status (see ks_types.h); nothing is retried here.

#include "discovery/ks_types.h"

#include <cstdint>
#include <span>

namespace camserial {

class CameraFilter {
public:
	virtual ~CameraFilter() = default;

	// Whether the filter offers the vendor property interface. Without it the vendor route
	// fails before any request is sent.
	virtual bool offersPropertySet() const = 0;
	// Whether the filter offers node property requests (the extension-unit route).
	virtual bool offersControl() const = 0;

	// Vendor route: set and get of one property of `set`. The block goes out as both instance
	// and property data; a get replaces `block` with the one returned.
	virtual int32_t vendorSet(const Guid &set, uint32_t propertyId, const VendorRegisterBlock &block) = 0;
	virtual int32_t vendorGet(const Guid &set, uint32_t propertyId, VendorRegisterBlock &block) = 0;

	// Topology: the number of nodes and the type of one node.
	virtual int32_t nodeCount(uint32_t &count) = 0;
	virtual int32_t nodeType(uint32_t node, Guid &type) = 0;

	// A node property request. `data` goes out as the property data; on success the reply is
	// copied back into it and `returned` tells how many bytes the reply held (never more than
	// data.size() are copied).
	virtual int32_t nodeProperty(uint32_t node, const Guid &set, uint32_t propertyId, uint32_t flags,
				     std::span<uint8_t> data, size_t &returned) = 0;
};

} // namespace camserial
