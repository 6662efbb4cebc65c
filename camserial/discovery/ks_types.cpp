#include "discovery/ks_types.h"

#include <algorithm>

namespace camserial {

void encodeGuid(const Guid &guid, std::span<uint8_t, kGuidSize> out)
{
	putLe32(out.data(), guid.data1);
	putLe16(out.data() + 4, guid.data2);
	putLe16(out.data() + 6, guid.data3);
	std::copy(guid.data4.begin(), guid.data4.end(), out.begin() + 8);
}

Guid decodeGuid(std::span<const uint8_t, kGuidSize> in)
{
	Guid guid;
	guid.data1 = getLe32(in.data());
	guid.data2 = getLe16(in.data() + 4);
	guid.data3 = getLe16(in.data() + 6);
	std::copy(in.begin() + 8, in.end(), guid.data4.begin());
	return guid;
}

void encodeVendorBlock(const VendorRegisterBlock &block, std::span<uint8_t, kVendorBlockSize> out)
{
	encodeGuid(block.set, out.first<kGuidSize>());
	uint8_t *p = out.data();
	putLe32(p + 16, block.propertyId);
	putLe32(p + 20, block.flags);
	putLe32(p + 24, block.reg);
	putLe32(p + 28, block.value);
	putLe32(p + 32, block.reserved1);
	putLe32(p + 36, block.reserved2);
}

VendorRegisterBlock decodeVendorBlock(std::span<const uint8_t, kVendorBlockSize> in)
{
	VendorRegisterBlock block;
	block.set = decodeGuid(in.first<kGuidSize>());
	const uint8_t *p = in.data();
	block.propertyId = getLe32(p + 16);
	block.flags = getLe32(p + 20);
	block.reg = getLe32(p + 24);
	block.value = getLe32(p + 28);
	block.reserved1 = getLe32(p + 32);
	block.reserved2 = getLe32(p + 36);
	return block;
}

} // namespace camserial
