#pragma once
// The controller's 8-bit registers and the serial flash behind them, reached through the
// bound camera filter: the vendor route first, the extension unit as fallback.

#include "discovery/camera_filter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

namespace camserial {

// Library-wide state that lives between GetSN calls.
struct CameraState {
	// The bound filter of the accepted camera; rebound by every discovery.
	std::unique_ptr<CameraFilter> cameraFilter;
	// The extension unit's node id: resolved once, then kept for the life of the process.
	std::optional<uint32_t> extensionUnitNode;
	// Held by GetSN for its whole run: discovery rebinds the filter that register requests use.
	std::mutex inUse;
};

constexpr uint32_t kSerialFlashAddress = 0x1F0C2;
// The topology search looks at no more nodes than a camera can have.
constexpr uint32_t kMaxTopologyNodes = 256;
constexpr int kSerialLength = 20;

namespace reg {
constexpr uint16_t kFlashTransfer = 0x1080;
constexpr uint16_t kFlashCommand = 0x1081;
constexpr uint16_t kFlashTxData = 0x1082;
constexpr uint16_t kFlashRxData = 0x1083;
constexpr uint16_t kControllerStatus = 0x1084;
constexpr uint16_t kFlashMode = 0x1088;
constexpr uint16_t kFlashChipSelect = 0x1091;
constexpr uint16_t kNodeProbe = 0x101F;
} // namespace reg

class RegisterAccess {
public:
	// `pause` sleeps one millisecond between ready tests.
	RegisterAccess(CameraState &state, std::function<void()> pause);

	bool ReadRegister(uint16_t reg, uint8_t &out);
	bool WriteRegister(uint16_t reg, uint32_t value);
	void SetRegisterBit(uint16_t reg, int bit);
	void ClearRegisterBit(uint16_t reg, int bit);
	int TestRegisterBit(uint16_t reg, int bit);
	bool WaitControllerReady();
	int ReadFlash(uint32_t address, std::span<uint8_t> data);

	// The topology search: the first device-specific node that answers the set-support query.
	std::optional<uint32_t> FindExtensionUnitNode();

	// Register reads that no route answered and writes that no route accepted, so far. The
	// node probe's reads are the resolution's own business and do not count.
	int FailedRequests() const { return failedRequests_; }

private:
	int32_t vendorSet(const VendorRegisterBlock &block, uint32_t propertyId);
	int32_t vendorGet(VendorRegisterBlock &block, uint32_t propertyId);
	bool vendorRead(uint16_t reg, uint8_t &out);
	bool vendorWrite(uint16_t reg, uint32_t value);
	bool extensionUnitRead(uint16_t reg, uint8_t &out);
	int32_t extensionUnitRequest(uint32_t flags, std::span<uint8_t, kExtensionUnitDataSize> data, size_t &returned);
	void resolveExtensionUnitNode();

	bool readRegister(uint16_t reg, uint8_t &out);
	bool writeRegister(uint16_t reg, uint32_t value);

	CameraState &state_;
	std::function<void()> pause_;
	int failedRequests_ = 0;
};

// Reads the serial out of the flash and writes it into `out` as text: zero bytes dropped, at
// most size - 1 characters, zero-filled to `size`. `size` must be at least 1. When any register
// request of the read failed the text is empty, as for a camera that answers nothing.
void ReadSerialText(RegisterAccess &registers, char *out, int size);

} // namespace camserial
