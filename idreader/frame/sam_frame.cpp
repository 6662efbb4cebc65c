#include "frame/sam_frame.h"

#include <cstring>

namespace idreader {

namespace {

std::uint8_t XorOf(const std::uint8_t* bytes, std::size_t count)
{
	std::uint8_t x = 0;
	for (std::size_t i = 0; i < count; ++i)
		x ^= bytes[i];
	return x;
}

}  // namespace

int BuildSamFrame(std::uint8_t* buffer, int packet_size)
{
	const auto size = static_cast<std::size_t>(packet_size);
	const std::uint8_t check = XorOf(buffer, size);
	std::memmove(buffer + kFramePreambleSize, buffer, size);
	std::memcpy(buffer, kFramePreamble, kFramePreambleSize);
	buffer[size + kFramePreambleSize] = check;
	return packet_size + kFrameOverhead;
}

std::optional<std::size_t> FindAnswerStart(const std::uint8_t* bytes, std::size_t count)
{
	std::size_t first = 0;
	while (first < count && bytes[first] != 0xAA)
		++first;
	if (first == count)
		return std::nullopt;

	std::size_t sync = first;
	while (sync < count && bytes[sync] != 0x96)
		++sync;
	if (sync == count)
		return std::nullopt;

	// The 0xAA and at least one byte more must precede the 0x96.
	if (sync - first < 2 || sync + 1 >= count || bytes[sync + 1] != 0x69)
		return std::nullopt;
	return sync + 2;
}

bool CheckAnswer(const std::uint8_t* answer, std::uint32_t length)
{
	return XorOf(answer, std::size_t{length} + 1) == answer[std::size_t{length} + 1];
}

int AnswerTimeSeconds(std::uint8_t command, std::uint8_t parameter)
{
	switch (command) {
	case 0x10: case 0x11: case 0x12: case 0x14: case 0x60: case 0x61: case 0xF3:
		return 2;
	case 0x13: case 0x20: case 0xF1: case 0xFE:
		return 5;
	case 0x1F:
		return parameter == 0x08 ? 2 : 15;
	case 0x30:
		return parameter == 0x03 || parameter == 0x05 || parameter == 0x06 ? 5 : 15;
	case 0x41:
		return parameter == 0xFF ? 2 : parameter == 0x02 ? 5 : 15;
	case 0xF0:
		return parameter == 0x00 ? 2 : 15;
	default:
		return 15;
	}
}

}  // namespace idreader
