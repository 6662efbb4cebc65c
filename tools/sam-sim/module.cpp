/*
 * Collects the handler families' install functions before main, runs them on each newly
 * constructed Module, and dispatches packets through the resulting table, exact parameter first
 * and the command's catch-all second.
 */
#include "module.h"

namespace samsim {

namespace {

std::vector<void (*)(Module&)>& Installers()
{
	// A function-local static is created on first use, so Installers in other source files can
	// register in any initialisation order.
	static std::vector<void (*)(Module&)> installers;
	return installers;
}

}  // namespace

Installer::Installer(void (*install)(Module&))
{
	Installers().push_back(install);
}

Module::Module()
{
	for (auto install : Installers())
		install(*this);
}

Reply Module::handle(std::span<const std::uint8_t> packet)
{
	if (packet.size() < 4)
		return Reply{0, 0, kStatusWrongCommand, {}};
	const Request request{packet[2], packet[3], packet.subspan(4)};
	seen.emplace_back(request.command, request.parameter);
	auto it = handlers_.find({request.command, request.parameter});
	if (it == handlers_.end())
		it = handlers_.find({request.command, kAnyParameter});
	if (it == handlers_.end())
		return Reply{0, 0, kStatusWrongCommand, {}};
	return it->second(*this, request);
}

void Module::setHandler(std::uint8_t command, int parameter, Handler handler)
{
	handlers_[{command, parameter}] = std::move(handler);
}

}  // namespace samsim
