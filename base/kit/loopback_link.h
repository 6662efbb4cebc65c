#pragma once

// Messages over a loopback TCP connection, the way the Windows builds reach virtual readers
// and cameras (Windows has no local sequenced-packet sockets): every message travels behind
// its length as a u32 little-endian number. The TCP port of a virtual device is the decimal
// number in its port file.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kit {

// A connected byte stream. Each call moves all the bytes or fails; a stream that failed once
// is out of step and only fit to be closed.
class ByteStream {
public:
	virtual ~ByteStream() = default;
	virtual bool sendAll(std::span<const std::uint8_t> bytes) = 0;
	virtual bool receiveAll(std::span<std::uint8_t> bytes) = 0;
};

void StoreLe32(std::uint8_t* p, std::uint32_t value);
std::uint32_t LoadLe32(const std::uint8_t* p);

// message behind its length, in one write.
bool SendFramedMessage(ByteStream& stream, std::span<const std::uint8_t> message);
// One whole message. False when the stream fails or the announced length exceeds maxLength.
bool ReceiveFramedMessage(ByteStream& stream, std::size_t maxLength, std::vector<std::uint8_t>& message);

// The port number a port file holds: decimal digits, white space around them allowed.
std::optional<std::uint16_t> ReadPortFile(const std::string& path);

// Connects to 127.0.0.1:port; nullptr when nothing accepts, with the system's error in *error
// when error is given. Every later send or receive fails once timeout has passed without
// progress, so a dead peer cannot hold the caller. Windows only: the Linux builds reach
// virtual devices through local sockets.
std::unique_ptr<ByteStream> ConnectLoopback(std::uint16_t port, std::chrono::milliseconds timeout,
                                            int* error = nullptr);

}  // namespace kit
