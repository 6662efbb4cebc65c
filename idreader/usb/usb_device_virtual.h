#pragma once

// Virtual readers: Unix SOCK_SEQPACKET sockets named *.sock in the folder $IDREADER_VIRTUAL_READERS.
// The device path is the socket's full path; opening connects, closing disconnects.
//
// One device-control request is one message each way, numbers little-endian:
//   request  u32 code | u32 out_capacity | input bytes
//   reply    u32 status (0 = succeeded) | at most out_capacity output bytes
// A closed connection, a short or overlong reply and a non-zero status are failed requests.

#include "usb/usb_device.h"

#include <cstddef>
#include <cstdint>

namespace idreader {

struct VirtualReaderRequest {
	std::uint32_t code;
	std::uint32_t outCapacity;
};
static_assert(sizeof(VirtualReaderRequest) == 8);
static_assert(offsetof(VirtualReaderRequest, code) == 0);
static_assert(offsetof(VirtualReaderRequest, outCapacity) == 4);

struct VirtualReaderReply {
	std::uint32_t status;
};
static_assert(sizeof(VirtualReaderReply) == 4);

inline constexpr const char* kVirtualReadersVariable = "IDREADER_VIRTUAL_READERS";
inline constexpr const char* kVirtualReaderSuffix = ".sock";

class VirtualReaders {
public:
	// False when $IDREADER_VIRTUAL_READERS is unset or empty.
	static bool configured();
	// The sockets in byte order of their names; nothing when the folder cannot be read.
	static std::optional<std::vector<std::string>> listReaderPaths();
	static bool owns(const std::string& path);
	// error, when given, receives the errno of a failed open.
	static std::unique_ptr<UsbDeviceChannel> openReader(const std::string& path, int* error = nullptr);
};

}  // namespace idreader
