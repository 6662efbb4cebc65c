/*
 * Replaces the library's transceive function with one that plays back a list of steps, so command
 * tests run without a port. Constructing a reader installs the hook and destroying it removes it.
 * In between, each exchange is recorded, compared with the next step and answered with a frame
 * built on the spot. The hook is static and finds its reader through one file-level pointer, so
 * readers must not overlap in time.
 */
#include "scripted_reader.h"

#include "api/dispatch.h"
#include "commands/command_exchange.h"
#include "frame/sam_frame.h"
#include "serial/serial_transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace idreader::test {

namespace {

ScriptedReader* gReader = nullptr;

}  // namespace

ScriptedReader::ScriptedReader(std::vector<Step> steps) : steps_(std::move(steps))
{
	gReader = this;
	SetTransceiveForTesting(&ScriptedReader::transceive);
}

ScriptedReader::~ScriptedReader()
{
	SetTransceiveForTesting(nullptr);
	gReader = nullptr;
}

std::int32_t ScriptedReader::transceive(int port, std::uint8_t* packet, int packet_size, std::uint8_t* answer,
                                        std::uint32_t* answer_length, int open_flag)
{
	ScriptedReader& self = *gReader;
	const Bytes request(packet, packet + packet_size);
	self.requests_.push_back(request);
	self.openFlags_.push_back(open_flag);
	self.rates_.push_back(IsComPort(port) ? SerialBaudRate(port) : 0);
	// Running out of steps fails the test but still returns 2, so the command ends with a
	// transport result instead of reading past the script.
	if (self.next_ == self.steps_.size()) {
		ADD_FAILURE() << "unexpected exchange " << self.requests_.size();
		return 2;
	}
	const Step& step = self.steps_[self.next_++];
	EXPECT_EQ(request, step.request) << "exchange " << self.requests_.size();

	std::fill(answer, answer + kFrameBufferSize, kPoison);
	if (step.failure != 0)
		return step.failure;
	if (step.onlyAtRate != 0 && self.rates_.back() != step.onlyAtRate)
		return 2;
	// The length is the data size plus 4, and the check byte lands at index length + 1: 18 data
	// bytes give 22 (00 16) and a check byte at index 23.
	const std::size_t length = step.data.size() + 4;
	answer[0] = static_cast<std::uint8_t>(length >> 8);
	answer[1] = static_cast<std::uint8_t>(length);
	answer[kAnswerSw1] = 0;
	answer[kAnswerSw2] = 0;
	answer[kAnswerSw3] = step.sw3;
	std::copy(step.data.begin(), step.data.end(), answer + kAnswerData);
	std::uint8_t check = 0;
	for (std::size_t i = 0; i <= length; ++i)
		check ^= answer[i];
	answer[length + 1] = check;
	*answer_length = step.answerLength ? step.answerLength : static_cast<std::uint32_t>(length + 1);
	return 0;
}

Bytes Packet(std::uint8_t command, std::uint8_t parameter, const Bytes& data)
{
	// Three more than the data: 32 data bytes give 35 (00 23) in a packet of 36 bytes.
	const std::size_t length = data.size() + 3;
	Bytes packet{static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), command, parameter};
	packet.insert(packet.end(), data.begin(), data.end());
	return packet;
}

Bytes Repeat(std::uint8_t byte, std::size_t count)
{
	return Bytes(count, byte);
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
	Bytes all;
	for (const Bytes& part : parts)
		all.insert(all.end(), part.begin(), part.end());
	return all;
}

}  // namespace idreader::test
