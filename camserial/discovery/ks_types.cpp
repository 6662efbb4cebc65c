#include "discovery/ks_types.h"

#include <algorithm>

namespace camserial {

void encodeGuid(const Guid &guid, std::span<uint8_t, kGuidSize> out)
{
	StoreLe32(out.data(), guid.data1);
	StoreLe16(out.data() + 4, guid.data2);
	StoreLe16(out.data() + 6, guid.data3);
	std::copy(guid.data4.begin(), guid.data4.end(), out.begin() + 8);
}

Guid decodeGuid(std::span<const uint8_t, kGuidSize> in)
{
	Guid guid;
	guid.data1 = LoadLe32(in.data());
	guid.data2 = LoadLe16(in.data() + 4);
	guid.data3 = LoadLe16(in.data() + 6);
	std::copy(in.begin() + 8, in.end(), guid.data4.begin());
	return guid;
}

void encodeVendorBlock(const VendorRegisterBlock &block, std::span<uint8_t, kVendorBlockSize> out)
{
	encodeGuid(block.set, out.first<kGuidSize>());
	uint8_t *p = out.data();
	StoreLe32(p + 16, block.propertyId);
	StoreLe32(p + 20, block.flags);
	StoreLe32(p + 24, block.reg);
	StoreLe32(p + 28, block.value);
	StoreLe32(p + 32, block.reserved1);
	StoreLe32(p + 36, block.reserved2);
}

VendorRegisterBlock decodeVendorBlock(std::span<const uint8_t, kVendorBlockSize> in)
{
	VendorRegisterBlock block;
	block.set = decodeGuid(in.first<kGuidSize>());
	const uint8_t *p = in.data();
	block.propertyId = LoadLe32(p + 16);
	block.flags = LoadLe32(p + 20);
	block.reg = LoadLe32(p + 24);
	block.value = LoadLe32(p + 28);
	block.reserved1 = LoadLe32(p + 32);
	block.reserved2 = LoadLe32(p + 36);
	return block;
}

} // namespace camserial
