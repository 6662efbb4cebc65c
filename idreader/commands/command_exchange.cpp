#include "commands/command_exchange.h"

#include "api/dispatch.h"
#include "core/result_codes.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace idreader {

namespace {

TransceiveFunction gTransceive = nullptr;

// A plain memset before the buffer dies may be dropped by the optimiser.
void Wipe(std::uint8_t* bytes, std::size_t count)
{
	volatile std::uint8_t* p = bytes;
	for (std::size_t i = 0; i < count; ++i)
		p[i] = 0;
}

}  // namespace

TransceiveFunction SetTransceiveForTesting(TransceiveFunction transceive)
{
	return std::exchange(gTransceive, transceive);
}

CommandExchange::CommandExchange(std::uint8_t command, std::uint8_t parameter)
{
	buffer_[2] = command;
	buffer_[3] = parameter;
	setRequestDataLength(0);
}

CommandExchange::~CommandExchange()
{
	Wipe(buffer_.data(), buffer_.size());
}

void CommandExchange::setRequestDataLength(std::size_t n)
{
	// The length field counts command, parameter, data and the check byte the frame adds.
	const std::size_t length = n + 3;
	buffer_[0] = static_cast<std::uint8_t>(length >> 8);
	buffer_[1] = static_cast<std::uint8_t>(length);
	packetSize_ = n + 4;
}

std::int32_t CommandExchange::run(int port, int open_flag)
{
	dataLength_ = 0;
	answered_ = false;
	std::uint32_t answerLength = 0;
	const TransceiveFunction transceive = gTransceive ? gTransceive : &PortTransceive;
	std::int32_t result;
	try {
		if (!gTransceive)
			StartUpBeforeExport();
		result = transceive(port, buffer_.data(), static_cast<int>(packetSize_), buffer_.data(), &answerLength,
		                    open_flag);
	} catch (...) {
		// Opening a port builds its device path and may list USB readers: out of memory there
		// fails the open like any other cause, and never ends the caller's process.
		return kPortError;
	}
	if (result != kAnswerReceived)
		return result;
	answered_ = true;
	if (answerLength > static_cast<std::uint32_t>(kAnswerData))
		dataLength_ = std::min<std::size_t>(answerLength - kAnswerData, kMaxAnswerData);
	return buffer_[kAnswerSw3];
}

std::size_t CommandExchange::carried(std::size_t offset, std::size_t count) const
{
	if (offset >= dataLength_)
		return 0;
	return std::min(count, dataLength_ - offset);
}

void CommandExchange::copyData(std::size_t offset, std::uint8_t* out, std::size_t count) const
{
	const std::size_t have = carried(offset, count);
	if (have > 0)
		std::memcpy(out, data() + offset, have);
	std::memset(out + have, 0, count - have);
}

}  // namespace idreader
