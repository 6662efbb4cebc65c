#include "registers/register_access.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace camserial {

namespace {

constexpr int kReadyTests = 50;
constexpr uint8_t kFlashReadCommand = 0x03;
constexpr uint8_t kFlashAddressMode = 3;
constexpr int kSendBit = 0;
constexpr int kReceiveBit = 1;

uint8_t bitMask(int bit)
{
	return static_cast<uint8_t>(1u << (bit & 7));
}

} // namespace

RegisterAccess::RegisterAccess(CameraState &state, std::function<void()> pause)
	: state_(state), pause_(std::move(pause))
{
}

// The two vendor property sets are tried in order; the outcome is that of the last try.
int32_t RegisterAccess::vendorSet(const VendorRegisterBlock &block, uint32_t propertyId)
{
	CameraFilter *filter = state_.cameraFilter.get();
	if (!filter || !filter->offersPropertySet())
		return kNoInterface;
	if (filter->vendorSet(kPrimaryRegisterSet, propertyId, block) == kOk)
		return kOk;
	return filter->vendorSet(kAlternateRegisterSet, propertyId, block);
}

int32_t RegisterAccess::vendorGet(VendorRegisterBlock &block, uint32_t propertyId)
{
	CameraFilter *filter = state_.cameraFilter.get();
	if (!filter || !filter->offersPropertySet())
		return kNoInterface;
	VendorRegisterBlock reply = block;
	if (filter->vendorGet(kPrimaryRegisterSet, propertyId, reply) == kOk) {
		block = reply;
		return kOk;
	}
	reply = block;
	const int32_t status = filter->vendorGet(kAlternateRegisterSet, propertyId, reply);
	if (status == kOk)
		block = reply;
	return status;
}

bool RegisterAccess::vendorRead(uint16_t reg, uint8_t &out)
{
	VendorRegisterBlock select;
	select.flags = kVendorFlagsSet;
	select.reg = reg;
	if (vendorSet(select, kVendorPropertyRead) != kOk)
		return false;
	VendorRegisterBlock get;
	get.flags = kVendorFlagsGet;
	if (vendorGet(get, kVendorPropertyRead) != kOk)
		return false;
	out = static_cast<uint8_t>(get.value);
	return true;
}

bool RegisterAccess::vendorWrite(uint16_t reg, uint32_t value)
{
	VendorRegisterBlock block;
	block.flags = kVendorFlagsSet;
	block.reg = reg;
	block.value = value;
	return vendorSet(block, kVendorPropertyWrite) == kOk;
}

int32_t RegisterAccess::extensionUnitRequest(uint32_t flags, std::span<uint8_t, kExtensionUnitDataSize> data,
					     size_t &returned)
{
	returned = 0;
	return state_.cameraFilter->nodeProperty(*state_.extensionUnitNode, kExtensionUnitSet, kExtensionUnitSelector,
						 flags, data, returned);
}

// Steps after the node is known: select the register, fetch its value, and fall back to the
// vendor route when the select is refused.
bool RegisterAccess::extensionUnitRead(uint16_t reg, uint8_t &out)
{
	CameraFilter *filter = state_.cameraFilter.get();
	if (!filter || !filter->offersControl())
		return false;
	// register low, register high, unused, 0xFF marks a read
	std::array<uint8_t, kExtensionUnitDataSize> select{static_cast<uint8_t>(reg), static_cast<uint8_t>(reg >> 8),
							   0x00, 0xFF};
	size_t returned = 0;
	if (extensionUnitRequest(kNodeFlagsSet, select, returned) == kOk) {
		std::array<uint8_t, kExtensionUnitDataSize> reply{};
		// A reply too short to hold the value byte counts as a failed read.
		if (extensionUnitRequest(kNodeFlagsGet, reply, returned) != kOk || returned < 3)
			return false;
		out = reply[2];
		return true;
	}
	return vendorRead(reg, out);
}

bool RegisterAccess::ReadRegister(uint16_t reg, uint8_t &out)
{
	const bool read = readRegister(reg, out);
	failedRequests_ += read ? 0 : 1;
	return read;
}

bool RegisterAccess::WriteRegister(uint16_t reg, uint32_t value)
{
	const bool written = writeRegister(reg, value);
	failedRequests_ += written ? 0 : 1;
	return written;
}

bool RegisterAccess::readRegister(uint16_t reg, uint8_t &out)
{
	VendorRegisterBlock select;
	select.flags = kVendorFlagsSet;
	select.reg = reg;
	if (vendorSet(select, kVendorPropertyRead) == kOk) {
		VendorRegisterBlock get;
		get.flags = kVendorFlagsGet;
		if (vendorGet(get, kVendorPropertyRead) != kOk)
			return false;
		out = static_cast<uint8_t>(get.value);
		return true;
	}
	if (!state_.cameraFilter)
		return false;
	if (!state_.extensionUnitNode)
		resolveExtensionUnitNode();
	return extensionUnitRead(reg, out);
}

bool RegisterAccess::writeRegister(uint16_t reg, uint32_t value)
{
	if (vendorWrite(reg, value))
		return true;
	CameraFilter *filter = state_.cameraFilter.get();
	if (!filter)
		return false;
	if (!state_.extensionUnitNode)
		resolveExtensionUnitNode();
	if (!filter->offersControl())
		return false;
	// register low, register high, value, unused
	std::array<uint8_t, kExtensionUnitDataSize> data{static_cast<uint8_t>(reg), static_cast<uint8_t>(reg >> 8),
							 static_cast<uint8_t>(value), 0x00};
	size_t returned = 0;
	if (extensionUnitRequest(kNodeFlagsSet, data, returned) == kOk)
		return true;
	return vendorWrite(reg, value & 0xFF);
}

std::optional<uint32_t> RegisterAccess::FindExtensionUnitNode()
{
	CameraFilter *filter = state_.cameraFilter.get();
	uint32_t count = 0;
	if (!filter || filter->nodeCount(count) < 0)
		return std::nullopt;
	// Unit ids are one byte, so no camera has more nodes; a larger count is a broken answer,
	// and walking up to it one request at a time could keep the caller for hours.
	count = std::min(count, kMaxTopologyNodes);
	for (uint32_t node = 0; node < count; ++node) {
		Guid type;
		if (filter->nodeType(node, type) < 0 || type != kNodeTypeDevSpecific)
			continue;
		size_t returned = 0;
		if (filter->nodeProperty(node, kExtensionUnitSet, 0, kNodeFlagsSetSupport, {}, returned) >= 0)
			return node;
	}
	return std::nullopt;
}

// Candidates 1 and 2 stand in when the topology names no extension unit; a probe read of
// 0x101F decides between them. After candidate 2 the node stays whatever its probe gave.
void RegisterAccess::resolveExtensionUnitNode()
{
	for (uint32_t candidate : {1u, 2u}) {
		state_.extensionUnitNode = FindExtensionUnitNode().value_or(candidate);
		uint8_t discarded = 0;
		if (extensionUnitRead(reg::kNodeProbe, discarded))
			return;
	}
}

// A byte built from a failed read would overwrite the register with a guess, so a bit
// operation whose read fails writes nothing.
void RegisterAccess::SetRegisterBit(uint16_t reg, int bit)
{
	uint8_t value = 0;
	if (ReadRegister(reg, value))
		WriteRegister(reg, static_cast<uint8_t>(value | bitMask(bit)));
}

void RegisterAccess::ClearRegisterBit(uint16_t reg, int bit)
{
	uint8_t value = 0;
	if (ReadRegister(reg, value))
		WriteRegister(reg, static_cast<uint8_t>(value & ~bitMask(bit)));
}

int RegisterAccess::TestRegisterBit(uint16_t reg, int bit)
{
	uint8_t value = 0;
	ReadRegister(reg, value);
	return value & bitMask(bit);
}

bool RegisterAccess::WaitControllerReady()
{
	for (int test = 0; test < kReadyTests; ++test) {
		if (TestRegisterBit(reg::kControllerStatus, 0))
			return true;
		pause_();
	}
	return false;
}

// The serial-flash read command with a three-byte address. The first address byte is always
// sent as zero, so the flash sees only the low 16 bits of `address`.
int RegisterAccess::ReadFlash(uint32_t address, std::span<uint8_t> data)
{
	SetRegisterBit(reg::kFlashTransfer, 0);
	// A read cut short earlier (the camera stopped answering) can leave the flash selected in
	// the middle of its read command, which only a deselect ends; selecting it again without
	// one would take the new command and address for more data and shift the serial.
	uint8_t chipSelect = 0;
	if (ReadRegister(reg::kFlashChipSelect, chipSelect)) {
		if (!(chipSelect & bitMask(0)))
			WriteRegister(reg::kFlashChipSelect, static_cast<uint8_t>(chipSelect | bitMask(0)));
		WriteRegister(reg::kFlashChipSelect, static_cast<uint8_t>(chipSelect & ~bitMask(0)));
	}
	WriteRegister(reg::kFlashMode, kFlashAddressMode);
	WriteRegister(reg::kFlashTxData, kFlashReadCommand);
	SetRegisterBit(reg::kFlashCommand, kSendBit);
	WriteRegister(reg::kFlashTxData, 0);
	SetRegisterBit(reg::kFlashCommand, kSendBit);
	WaitControllerReady();
	WriteRegister(reg::kFlashTxData, address >> 8);
	SetRegisterBit(reg::kFlashCommand, kSendBit);
	WaitControllerReady();
	WriteRegister(reg::kFlashTxData, address & 0xFF);
	SetRegisterBit(reg::kFlashCommand, kSendBit);
	WaitControllerReady();
	for (uint8_t &byte : data) {
		WriteRegister(reg::kFlashRxData, 0);
		SetRegisterBit(reg::kFlashCommand, kReceiveBit);
		WaitControllerReady();
		ReadRegister(reg::kFlashRxData, byte);
	}
	SetRegisterBit(reg::kFlashChipSelect, 0);
	ClearRegisterBit(reg::kFlashTransfer, 0);
	return 0;
}

void ReadSerialText(RegisterAccess &registers, char *out, int size)
{
	std::array<uint8_t, kSerialLength> serial{};
	const int failedBefore = registers.FailedRequests();
	registers.ReadFlash(kSerialFlashAddress, serial);
	// Bytes clocked in after a lost command, address or clock pulse are not the serial, and
	// a prefix cut short is not one either: a read that lost any request gives no text.
	if (registers.FailedRequests() != failedBefore)
		serial.fill(0);
	std::string text;
	for (uint8_t byte : serial)
		if (byte != 0)
			text.push_back(static_cast<char>(byte));
	std::memset(out, 0, static_cast<size_t>(size));
	std::memcpy(out, text.data(), std::min(text.size(), static_cast<size_t>(size - 1)));
}

} // namespace camserial
