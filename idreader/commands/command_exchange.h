#pragma once

// The one way every reader command runs: build a CommandPacket in a buffer of its own, hand it
// to PortTransceive, and read the AnswerPacket back out of the same buffer.

#include "frame/sam_frame.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace idreader {

// Same contract as PortTransceive.
using TransceiveFunction = std::int32_t (*)(int port, std::uint8_t* packet, int packet_size,
                                            std::uint8_t* answer, std::uint32_t* answer_length,
                                            int open_flag);

// Replaces the exchange every command uses; nullptr restores PortTransceive. For tests.
// Returns the function that was in place.
TransceiveFunction SetTransceiveForTesting(TransceiveFunction transceive);

// Request data that still leaves room for the frame around it in kFrameBufferSize bytes.
inline constexpr std::size_t kMaxRequestData = kFrameBufferSize - 4 - kFrameOverhead;  // 3062
// Most answer data a command can be handed.
inline constexpr std::size_t kMaxAnswerData = kFrameBufferSize - kAnswerData;  // 3067

class CommandExchange {
public:
	CommandExchange(std::uint8_t command, std::uint8_t parameter);
	// Request and answer may hold passwords: nothing is left behind in the buffer.
	~CommandExchange();
	CommandExchange(const CommandExchange&) = delete;
	CommandExchange& operator=(const CommandExchange&) = delete;

	// Where the request data goes; room for kMaxRequestData bytes.
	std::uint8_t* requestData() { return buffer_.data() + 4; }
	// Sets the length field for n bytes of request data (n <= kMaxRequestData).
	void setRequestDataLength(std::size_t n);

	// Runs the exchange: a non-zero result of the transport unchanged, else the answer's SW3.
	// Never throws: an exception out of the transport reads as a port that cannot be opened.
	std::int32_t run(int port, int open_flag);

	// True when the last run() got a checked answer, its result then being SW3.
	bool answered() const { return answered_; }

	// After run() returned SW3: the answer data, none when AnswerLength is 5 or less.
	bool hasData() const { return dataLength_ > 0; }
	std::size_t dataLength() const { return dataLength_; }
	const std::uint8_t* data() const { return buffer_.data() + kAnswerData; }

	// Copies count bytes of answer data from offset on; what the answer does not carry is
	// written as zeros, never taken from whatever the buffer held before.
	void copyData(std::size_t offset, std::uint8_t* out, std::size_t count) const;
	// How many of count bytes from offset on the answer actually carries.
	std::size_t carried(std::size_t offset, std::size_t count) const;

private:
	std::array<std::uint8_t, kFrameBufferSize> buffer_{};
	std::size_t packetSize_ = 4;
	std::size_t dataLength_ = 0;
	bool answered_ = false;
};

}  // namespace idreader
