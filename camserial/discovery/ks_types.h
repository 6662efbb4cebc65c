#pragma once
// Identifiers, status values and request layouts shared by the camera's register routes.
// Status values are HRESULTs: zero or positive succeeded, negative failed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace camserial {

constexpr int32_t kOk = 0;                                       // S_OK
constexpr int32_t kFalse = 1;                                    // S_FALSE
constexpr int32_t kNotImplemented = static_cast<int32_t>(0x80004001u); // E_NOTIMPL
constexpr int32_t kNoInterface = static_cast<int32_t>(0x80004002u);    // E_NOINTERFACE
constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);           // E_FAIL
constexpr int32_t kAccessDenied = static_cast<int32_t>(0x80070005u);   // E_ACCESSDENIED
constexpr int32_t kNotFound = static_cast<int32_t>(0x80070490u);       // HRESULT_FROM_WIN32(ERROR_NOT_FOUND)

// A GUID with the fields of the Windows structure. On the wire it travels in the Windows
// in-memory layout: Data1, Data2, Data3 little-endian, then Data4 as it stands.
struct Guid {
	uint32_t data1 = 0;
	uint16_t data2 = 0;
	uint16_t data3 = 0;
	std::array<uint8_t, 8> data4{};

	friend bool operator==(const Guid &, const Guid &) = default;
};
static_assert(sizeof(Guid) == 16);
static_assert(offsetof(Guid, data1) == 0 && offsetof(Guid, data2) == 4 && offsetof(Guid, data3) == 6 &&
	      offsetof(Guid, data4) == 8);

constexpr size_t kGuidSize = 16;
void encodeGuid(const Guid &guid, std::span<uint8_t, kGuidSize> out);
Guid decodeGuid(std::span<const uint8_t, kGuidSize> in);

// {F1CAFC1D-D7D6-400F-A7FD-96715E0BD958}: register property set of the camera's capture driver.
constexpr Guid kPrimaryRegisterSet{0xF1CAFC1D, 0xD7D6, 0x400F, {0xA7, 0xFD, 0x96, 0x71, 0x5E, 0x0B, 0xD9, 0x58}};
// {E02A32D0-D2FC-4628-A1DD-DE079B11DFE1}: the same set under its second identifier.
constexpr Guid kAlternateRegisterSet{0xE02A32D0, 0xD2FC, 0x4628, {0xA1, 0xDD, 0xDE, 0x07, 0x9B, 0x11, 0xDF, 0xE1}};
// {28F03370-6311-4A2E-BA2C-6890EB334016}: the firmware's extension unit.
constexpr Guid kExtensionUnitSet{0x28F03370, 0x6311, 0x4A2E, {0xBA, 0x2C, 0x68, 0x90, 0xEB, 0x33, 0x40, 0x16}};
// {941C7AC0-C559-11D0-8A2B-00A0C9255AC1}: KSNODETYPE_DEV_SPECIFIC.
constexpr Guid kNodeTypeDevSpecific{0x941C7AC0, 0xC559, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};

// Vendor-route property ids and block flags.
constexpr uint32_t kVendorPropertyRead = 0;
constexpr uint32_t kVendorPropertyWrite = 1;
constexpr uint32_t kVendorFlagsGet = 1;
constexpr uint32_t kVendorFlagsSet = 2;

// Extension-unit requests (KSP_NODE): control selector, and the flags of a get, a set and a
// set-support query, each combined with KSPROPERTY_TYPE_TOPOLOGY.
constexpr uint32_t kExtensionUnitSelector = 1;
constexpr uint32_t kNodeFlagsGet = 0x10000001;
constexpr uint32_t kNodeFlagsSet = 0x10000002;
constexpr uint32_t kNodeFlagsSetSupport = 0x10000100;
constexpr size_t kExtensionUnitDataSize = 4;

// The 40-byte block sent as both instance data and property data of a vendor-route request.
struct VendorRegisterBlock {
	Guid set;               // zero
	uint32_t propertyId = 0; // zero
	uint32_t flags = 0;     // kVendorFlagsSet or kVendorFlagsGet
	uint32_t reg = 0;       // register number in a set request
	uint32_t value = 0;     // value written, or the value read on return
	uint32_t reserved1 = 0;
	uint32_t reserved2 = 0;
};
static_assert(sizeof(VendorRegisterBlock) == 40);
static_assert(offsetof(VendorRegisterBlock, propertyId) == 16 && offsetof(VendorRegisterBlock, flags) == 20 &&
	      offsetof(VendorRegisterBlock, reg) == 24 && offsetof(VendorRegisterBlock, value) == 28 &&
	      offsetof(VendorRegisterBlock, reserved1) == 32 && offsetof(VendorRegisterBlock, reserved2) == 36);

constexpr size_t kVendorBlockSize = 40;
void encodeVendorBlock(const VendorRegisterBlock &block, std::span<uint8_t, kVendorBlockSize> out);
VendorRegisterBlock decodeVendorBlock(std::span<const uint8_t, kVendorBlockSize> in);

// Little-endian helpers for the wire.
inline void putLe32(uint8_t *p, uint32_t v)
{
	p[0] = static_cast<uint8_t>(v);
	p[1] = static_cast<uint8_t>(v >> 8);
	p[2] = static_cast<uint8_t>(v >> 16);
	p[3] = static_cast<uint8_t>(v >> 24);
}
inline uint32_t getLe32(const uint8_t *p)
{
	return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
	       static_cast<uint32_t>(p[3]) << 24;
}
inline void putLe16(uint8_t *p, uint16_t v)
{
	p[0] = static_cast<uint8_t>(v);
	p[1] = static_cast<uint8_t>(v >> 8);
}
inline uint16_t getLe16(const uint8_t *p)
{
	return static_cast<uint16_t>(p[0] | p[1] << 8);
}

} // namespace camserial
