// The module's own requests: status, identity, reset.
#include "module.h"

namespace samsim {

namespace {

// Both 0x10 and 0x11 read the status byte when the request arrives, so a status changed while the
// simulator runs shows in the next answer.
void AddSamHandlers(Module& module)
{
	module.setHandler(0x11, 0xFF, [](Module& m, const Request&) { return Reply{0, 0, m.status, {}}; });
	module.setHandler(0x10, 0xFF, [](Module& m, const Request&) { return Reply{0, 0, m.status, {}}; });
	module.setHandler(0x12, 0xFF, [](Module& m, const Request&) {
		return Reply{0, 0, kStatusOk, Bytes(m.samId.begin(), m.samId.end())};
	});
}

const Installer kInstall(&AddSamHandlers);

}  // namespace

}  // namespace samsim
