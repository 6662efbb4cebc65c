// The reader's line: baud-rate switch (0x60) and the maximum RF byte count (0x61).
#include "module_state.h"

namespace samsim {

namespace {

constexpr std::int32_t kRates[] = {115200, 57600, 38400, 19200, 9600};

void AddLineHandlers(Module& module)
{
	module.setHandler(0x60, kAnyParameter, [](Module& m, const Request& request) {
		if (request.parameter >= std::size(kRates))
			return Reply{0, 0, kStatusWrongCommand, {}};
		// The answer still goes out at the old rate; the link switches after it.
		m.extension<LineState>().pendingBaud = kRates[request.parameter];
		return Reply{0, 0, kStatusOk, {}};
	});
	module.setHandler(0x61, 0xFF, [](Module& m, const Request& request) {
		if (request.data.size() != 1)
			return Reply{0, 0, kStatusWrongCommand, {}};
		m.extension<LineState>().maxRfByte = request.data[0];
		return Reply{0, 0, kStatusOk, {}};
	});
}

const Installer kInstall(&AddLineHandlers);

}  // namespace

}  // namespace samsim
