// Finding and changing a serial reader's line speed.

#include "idreader.h"

#include "api/dispatch.h"
#include "core/result_codes.h"
#include "commands/command_exchange.h"
#include "commands/text_forms.h"
#include "serial/serial_transport.h"

#include <cstddef>
#include <iterator>

using namespace idreader;

namespace {

constexpr std::uint8_t kCmdBaud = 0x60;
constexpr int kOpenForExchange = 1;

// The rates a reader runs at, in the order they are tried, and the reader's code for each.
struct BaudCode {
	std::int32_t rate;
	std::uint8_t code;
};
constexpr BaudCode kBaudCodes[] = {
	{115200, 0}, {57600, 1}, {38400, 2}, {19200, 3}, {9600, 4},
};
constexpr std::size_t kCandidates = std::size(kBaudCodes);

}  // namespace

extern "C" {

int IDREADER_CALL SDT_GetCOMBaud(int port, unsigned int* baud_rate) noexcept
{
	StartUpBeforeExport();
	if (port > kLastComPort)
		return kPortError;
	if (port < kFirstComPort)
		return kNoBaudAnswered;
	if (baud_rate == nullptr)
		return kArgumentRefused;

	// The probes change the record's rate and restore it: no other call on the port between.
	const auto lock = LockPort(port);
	const std::int32_t saved = SerialBaudRate(port);
	bool tried[kCandidates] = {};
	for (std::size_t i = 0; i < kCandidates; ++i)
		tried[i] = kBaudCodes[i].rate == saved;

	// The first probe runs at the port's own rate, then each untried candidate once: five
	// probes at most.
	std::uint8_t samId[kSamIdSize];
	std::int32_t result = SDT_GetSAMID(port, samId, kOpenForExchange);
	for (std::size_t attempts = 1; result != kSuccess; ++attempts) {
		if (attempts == kCandidates) {
			SetSerialBaudRate(port, saved);
			return kNoBaudAnswered;
		}
		for (std::size_t i = 0; i < kCandidates; ++i) {
			if (!tried[i]) {
				tried[i] = true;
				SetSerialBaudRate(port, kBaudCodes[i].rate);
				break;
			}
		}
		result = SDT_GetSAMID(port, samId, kOpenForExchange);
	}
	*baud_rate = static_cast<unsigned>(SerialBaudRate(port));
	SetSerialBaudRate(port, saved);
	return kSuccess;
}

int IDREADER_CALL SDT_SetCOMBaud(int port, unsigned int current_rate, unsigned int new_rate) noexcept
{
	StartUpBeforeExport();
	if (port > kLastComPort)
		return kPortError;
	const BaudCode* target = nullptr;
	for (const BaudCode& entry : kBaudCodes)
		if (static_cast<unsigned>(entry.rate) == new_rate)
			target = &entry;
	if (target == nullptr)
		return kArgumentRefused;
	if (port < kFirstComPort)
		return kPortError;

	const auto lock = LockPort(port);
	const std::int32_t saved = SerialBaudRate(port);
	SetSerialBaudRate(port, static_cast<std::int32_t>(current_rate));
	CommandExchange exchange(kCmdBaud, target->code);
	const std::int32_t result = exchange.run(port, kOpenForExchange);
	if (!exchange.answered()) {
		SetSerialBaudRate(port, saved);
		return result;
	}
	// The reader switches once it has answered; its status is passed on as it stands.
	SetSerialBaudRate(port, static_cast<std::int32_t>(new_rate));
	try {
		StoreBaudRate(port, static_cast<std::int32_t>(new_rate));
	} catch (...) {
		// As with a store that cannot be written: the rate lives in the record only.
	}
	return result;
}

}  // extern "C"
