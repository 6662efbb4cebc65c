/*
 * Frames messages on a ByteStream with a four-byte little-endian length, and reads port numbers
 * from text files.
 */
#include "kit/loopback_link.h"

#include <algorithm>
#include <fstream>

namespace kit {

void StoreLe32(std::uint8_t* p, std::uint32_t value)
{
	for (int i = 0; i < 4; ++i)
		p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t LoadLe32(const std::uint8_t* p)
{
	return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
	       static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool SendFramedMessage(ByteStream& stream, std::span<const std::uint8_t> message)
{
	if (message.size() > UINT32_MAX)
		return false;
	// One write: a prefix sent apart would wait for the peer's acknowledgement on some stacks.
	std::vector<std::uint8_t> bytes(4 + message.size());
	// A message of 300 bytes starts with 2C 01 00 00.
	StoreLe32(bytes.data(), static_cast<std::uint32_t>(message.size()));
	std::copy(message.begin(), message.end(), bytes.begin() + 4);
	return stream.sendAll(bytes);
}

bool ReceiveFramedMessage(ByteStream& stream, std::size_t maxLength, std::vector<std::uint8_t>& message)
{
	std::uint8_t prefix[4];
	if (!stream.receiveAll(prefix))
		return false;
	const std::uint32_t length = LoadLe32(prefix);
	// Checked before resize, so the peer's number cannot force a huge allocation. The body stays
	// unread, which leaves the stream out of step.
	if (length > maxLength)
		return false;
	message.resize(length);
	return stream.receiveAll(message);
}

std::optional<std::uint16_t> ReadPortFile(const std::string& path)
{
	std::ifstream file(path);
	long port = 0;
	// Read as long so that 65536 is refused here instead of wrapping to 0 in the cast.
	if (!(file >> port) || port < 1 || port > 65535)
		return std::nullopt;
	return static_cast<std::uint16_t>(port);
}

}  // namespace kit
