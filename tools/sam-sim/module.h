#pragma once

// The simulated reader module: a CommandPacket in, a reply out. It knows nothing of links.
// Requests are served by a handler table keyed by (command, parameter); each family of
// requests lives in its own file and adds its handlers to every new Module through a
// static Installer, so a new family needs a new file and nothing else.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <typeindex>
#include <utility>
#include <vector>

namespace samsim {

using Bytes = std::vector<std::uint8_t>;

struct Request {
	std::uint8_t command = 0;
	std::uint8_t parameter = 0;
	std::span<const std::uint8_t> data;
};

struct Reply {
	std::uint8_t sw1 = 0x00;
	std::uint8_t sw2 = 0x00;
	std::uint8_t sw3 = 0x90;
	Bytes data;
};

// The usual reply: status byte sw3 (the first two zero) and the answer's data.
inline Reply StatusReply(std::uint8_t sw3, Bytes data = {})
{
	return Reply{0, 0, sw3, std::move(data)};
}

// Module status bytes the simulator itself uses.
inline constexpr std::uint8_t kStatusOk = 0x90;
inline constexpr std::uint8_t kStatusChecksum = 0x10;
inline constexpr std::uint8_t kStatusWrongCommand = 0x21;

inline constexpr int kAnyParameter = -1;

class Module;
using Handler = std::function<Reply(Module&, const Request&)>;

class Module {
public:
	// A module with every installed family of handlers.
	Module();

	// packet: the CommandPacket (length field, command, parameter, data), check byte excluded.
	// Requests no handler serves get status 0x21.
	Reply handle(std::span<const std::uint8_t> packet);

	// An exact (command, parameter) handler wins over the command's kAnyParameter handler.
	void setHandler(std::uint8_t command, int parameter, Handler handler);

	// The module's identity (answer of 0x12 0xFF) and the status it reports to 0x11 0xFF.
	std::array<std::uint8_t, 16> samId = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
	                                      0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};
	std::uint8_t status = kStatusOk;

	// State of one family of handlers, created on first use: module.extension<CardState>().
	template <class T>
	T& extension()
	{
		auto& slot = extensions_[std::type_index(typeid(T))];
		if (!slot)
			slot = std::make_shared<T>();
		return *static_cast<T*>(slot.get());
	}

	// Requests handled so far, by (command, parameter).
	std::vector<std::pair<std::uint8_t, std::uint8_t>> seen;

private:
	std::map<std::pair<std::uint8_t, int>, Handler> handlers_;
	std::map<std::type_index, std::shared_ptr<void>> extensions_;
};

// Declare one at namespace scope in a handler file: static const Installer kInstall(&AddMine);
class Installer {
public:
	explicit Installer(void (*install)(Module&));
};

}  // namespace samsim
