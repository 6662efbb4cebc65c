#pragma once

// The USB readers as the transport sees them: a listing of device paths, an open by path and a
// channel that carries the reader driver's four device-control requests. The transport's slot
// binding never touches the OS; platform backends and test fakes supply this.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace idreader {

// The reader driver's device-control codes (device type 0x22, functions 0x808 to 0x80B).
inline constexpr std::uint32_t kIoctlSendHeader = 0x222020;
inline constexpr std::uint32_t kIoctlSendBody = 0x222024;
inline constexpr std::uint32_t kIoctlReadHeader = 0x222028;
inline constexpr std::uint32_t kIoctlReadBody = 0x22202C;

inline constexpr std::size_t kUsbHeaderSize = 7;  // preamble and the two length bytes
inline constexpr std::size_t kMaxUsbReaders = 16;
// Bound on one device-control request, above the longest answer time of the module (15 s), so
// a dead reader cannot hold a caller forever.
inline constexpr int kUsbRequestTimeoutMs = 20000;

// An open reader. Destroying it closes the device.
class UsbDeviceChannel {
public:
	virtual ~UsbDeviceChannel() = default;

	// One synchronous device-control request: sends input, receives at most output.size() bytes
	// into output. The number of bytes received, or nothing when the request failed.
	virtual std::optional<std::size_t> control(std::uint32_t code, std::span<const std::uint8_t> input,
	                                           std::span<std::uint8_t> output) = 0;
};

class UsbDeviceLayer {
public:
	virtual ~UsbDeviceLayer() = default;

	// Paths of the attached readers in listing order, at most kMaxUsbReaders; nothing when the
	// readers cannot be listed at all.
	virtual std::optional<std::vector<std::string>> listReaderPaths() = 0;
	// The reader at path opened, or nullptr when it cannot be opened, with error set to the
	// system's error number of the step that failed (left alone when there is none).
	virtual std::unique_ptr<UsbDeviceChannel> openReader(const std::string& path, int& error) = 0;
};

// The process-wide device layer: the platform's own unless replaced.
UsbDeviceLayer& UsbDevices();
// The platform's device layer, chosen in the library's platform file.
UsbDeviceLayer& PlatformUsbDevices();
// Replaces the process-wide layer, for tests; nullptr restores the default.
void SetUsbDevicesForTesting(UsbDeviceLayer* layer);

}  // namespace idreader
