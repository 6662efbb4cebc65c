#pragma once

// Framing of the reader module's byte protocol. Bytes in, bytes out: no I/O, no allocation.
//
// Request on the wire:  AA AA AA 96 69 | len(2, BE) cmd param data... | xor
// Answer on the wire:   preamble       | L(2, BE) SW1 SW2 SW3 data... | xor
// where len and L count the bytes after the length field, check byte included.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace idreader {

inline constexpr int kFrameBufferSize = 3072;
inline constexpr int kFramePreambleSize = 5;
inline constexpr std::uint8_t kFramePreamble[kFramePreambleSize] = {0xAA, 0xAA, 0xAA, 0x96, 0x69};
// A frame adds the preamble and the check byte to the packet.
inline constexpr int kFrameOverhead = kFramePreambleSize + 1;
// Largest declared answer length the serial link keeps: 5 + 2 + 3065 fills the buffer.
inline constexpr std::uint32_t kSerialMaxAnswerLength = 3065;
// Largest answer body the USB link asks for: the buffer less the two length bytes.
inline constexpr std::uint32_t kUsbMaxAnswerBody = 3070;

// AnswerPacket layout, from offset 0 of an answer buffer.
inline constexpr int kAnswerSw1 = 2;
inline constexpr int kAnswerSw2 = 3;
inline constexpr int kAnswerSw3 = 4;
inline constexpr int kAnswerData = 5;

// Turns the CommandPacket of packet_size bytes at the start of buffer into a SamFrame in
// place and returns the frame size (packet_size + 6). buffer must hold packet_size + 6 bytes.
int BuildSamFrame(std::uint8_t* buffer, int packet_size);

// Offset of the first byte behind an accepted answer preamble within bytes[0, count), or
// nothing. The rule is looser than the preamble sent: the first 0xAA, then at least one more
// byte up to the first 0x96, then 0x69. A rejected candidate ends the search.
std::optional<std::size_t> FindAnswerStart(const std::uint8_t* bytes, std::size_t count);

// True when answer[length + 1] equals the exclusive-or of answer[0..length].
// answer must hold length + 2 bytes.
bool CheckAnswer(const std::uint8_t* answer, std::uint32_t length);

// Seconds the serial link waits for an answer to start, by command and parameter code.
int AnswerTimeSeconds(std::uint8_t command, std::uint8_t parameter);

inline std::uint32_t ReadBigEndian16(const std::uint8_t* p)
{
	return static_cast<std::uint32_t>(p[0]) << 8 | p[1];
}

}  // namespace idreader
