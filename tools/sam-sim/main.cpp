// sam-sim: a reader module on a pseudo-terminal, or as a virtual USB reader.
//
//   sam-sim [--baud N] [--paced] [--any-baud] [--status HEX] [--samid HEX32] [--fault FAULT]...
//           [--usb SOCKET [--usb-fault FAULT]... [--usb-delay MS] [--tcp PORTFILE]]
//
// --usb-delay holds every USB answer for MS milliseconds, as a module at work. --tcp also
// offers the USB reader over loopback TCP and writes the port to PORTFILE (for Windows builds;
// tools/tcp-relay). Prints the slave path (with --usb: the socket path) on the first line of
// standard output,
// then serves until SIGINT or SIGTERM, or "quit" on standard input. Lines on standard input
// change it while it runs; each is answered on standard output, once it has taken effect, by
// "ok" or "error: WHY", so a caller can wait for it before its next request:
//   fault FAULT     silence | partial:N | unplug:N | wrong-check | noise:HEX | preamble:HEX |
//                   pad:N | slow:MS | none   (adds to the faults in force; "none" clears them)
//   status HEX      the status byte the module reports
//   card on|off     put a card on the reader or take it away
//   usb-fault FAULT short-header:N | fail:send-header | fail:send-body | fail:read-header |
//                   fail:read-body | none   (USB reader only)
//   unplug | plug   remove the USB reader's socket, or create it again
//   requests        answers with the number of requests the module has handled
//   quit
#include "module_state.h"
#include "pty_link.h"
#include "simulator.h"
#include "control_input.h"
#include "tcp_relay.h"
#include "usb_link.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

int Usage()
{
	std::fprintf(stderr,
	             "usage: sam-sim [--baud N] [--paced] [--any-baud] [--status HEX] [--samid HEX32] [--fault FAULT]...\n"
	             "               [--usb SOCKET [--usb-fault FAULT]... [--usb-delay MS] [--tcp PORTFILE]]\n"
	             "faults: silence partial:N unplug:N wrong-check noise:HEX preamble:HEX pad:N slow:MS none\n"
	             "usb faults: short-header:N fail:send-header fail:send-body fail:read-header fail:read-body none\n");
	return 2;
}

#ifndef KIT_VERSION
#define KIT_VERSION "0"
#endif

constexpr char kHelp[] =
    "Usage: sam-sim [OPTIONS]\n"
    "Simulate an identity-card reader's security module, with a sample card on it, for trying\n"
    "the kit and for tests: on a pseudo-terminal (a serial reader) or, with --usb, as a\n"
    "virtual USB reader on a socket.\n"
    "\n"
    "Prints the pseudo-terminal's path (with --usb: the socket's) on the first line of\n"
    "standard output, then serves until SIGINT or SIGTERM, or 'quit' on standard input. Name\n"
    "the path as a port in the reader library's settings file ([ports] COM1=PATH), or put the\n"
    "socket into the folder $IDREADER_VIRTUAL_READERS names.\n"
    "\n"
    "Options:\n"
    "  --baud N           the rate the module listens at (default 115200)\n"
    "  --paced            spend the wire time of every byte\n"
    "  --any-baud         answer whatever rate the line is set to\n"
    "  --status HEX       the status byte the module reports\n"
    "  --samid HEX32      the module's identity, 32 hexadecimal digits\n"
    "  --fault FAULT      silence | partial:N | unplug:N | wrong-check | noise:HEX |\n"
    "                     preamble:HEX | pad:N | none (may be repeated)\n"
    "  --usb SOCKET       be a virtual USB reader on SOCKET instead\n"
    "  --usb-fault FAULT  short-header:N | fail:send-header | fail:send-body |\n"
    "                     fail:read-header | fail:read-body | none\n"
    "  --usb-delay MS     hold every USB answer MS milliseconds, as a module at work\n"
    "  -h, --help         this text\n"
    "  --version          the simulator's version\n"
    "\n"
    "Lines on standard input change it while it runs:\n"
    "  fault FAULT        add a fault ('fault none' clears them)\n"
    "  status HEX         the status byte the module reports\n"
    "  card on | card off put the card on the reader or take it away\n"
    "  usb-fault FAULT    (USB reader only)\n"
    "  unplug | plug      remove the USB reader's socket, or create it again\n"
    "  requests           print how many requests the module has handled, one line\n"
    "  quit\n";

bool ParseByte(const std::string& text, std::uint8_t& out)
{
	char* end = nullptr;
	const unsigned long value = std::strtoul(text.c_str(), &end, 16);
	if (text.empty() || *end != '\0' || value > 0xFF)
		return false;
	out = static_cast<std::uint8_t>(value);
	return true;
}

// What a control line did.
struct Outcome {
	std::string error;   // empty when the line took effect
	std::string answer;  // what to answer instead of "ok"
};

// One control line.
Outcome Control(const std::string& line, samsim::Simulator& sim, samsim::UsbLink* usb, tcprelay::TcpRelay* tcp)
{
	if (line == "requests")
		return {{}, std::to_string(sim.requests())};
	if (usb && line == "unplug") {
		if (tcp)
			tcp->stop();
		usb->stop();
		return {};
	}
	if (usb && line == "plug") {
		std::string error;
		if (!usb->start(&error) || (tcp && !tcp->start(&error)))
			return {error, {}};
		return {};
	}
	if (usb && line.rfind("usb-fault ", 0) == 0) {
		samsim::UsbFaults faults = usb->usbFaults();
		if (!samsim::ParseUsbFault(line.substr(10), faults))
			return {"unknown usb fault " + line.substr(10), {}};
		usb->setUsbFaults(faults);
		return {};
	}
	if (line.rfind("fault ", 0) == 0) {
		samsim::Faults faults = sim.faults();
		if (!samsim::ParseFault(line.substr(6), faults))
			return {"unknown fault " + line.substr(6), {}};
		sim.setFaults(faults);
	} else if (line.rfind("status ", 0) == 0) {
		std::uint8_t status = 0;
		if (!ParseByte(line.substr(7), status))
			return {"bad status " + line.substr(7), {}};
		sim.withModule([status](samsim::Module& m) { m.status = status; });
	} else if (line == "card on" || line == "card off") {
		const bool present = line == "card on";
		sim.withModule([present](samsim::Module& m) {
			samsim::CardState& card = m.extension<samsim::CardState>();
			card.present = present;
			card.found = card.selected = false;
		});
	} else if (!line.empty()) {
		return {"unknown command " + line, {}};
	}
	return {};
}

}  // namespace

int main(int argc, char** argv)
{
	samsim::Simulator sim;
	samsim::PtyOptions options;
	samsim::Faults faults;
	std::string usbPath;
	std::string tcpPortFile;
	samsim::UsbFaults usbFaults;
	std::uint32_t usbDelayMs = 0;
	for (int i = 1; i < argc; ++i) {
		const std::string arg = argv[i];
		const bool hasValue = i + 1 < argc;
		if (arg == "--help" || arg == "-h") {
			std::fputs(kHelp, stdout);
			return 0;
		}
		if (arg == "--version") {
			std::puts("sam-sim (Orvik kit) " KIT_VERSION);
			return 0;
		}
		if (arg == "--paced") {
			options.paced = true;
		} else if (arg == "--any-baud") {
			options.checkBaud = false;
		} else if (arg == "--baud" && hasValue) {
			options.baud = std::atoi(argv[++i]);
		} else if (arg == "--status" && hasValue) {
			std::uint8_t status = 0;
			if (!ParseByte(argv[++i], status))
				return Usage();
			sim.withModule([status](samsim::Module& m) { m.status = status; });
		} else if (arg == "--samid" && hasValue) {
			const std::string hex = argv[++i];
			if (hex.size() != 32)
				return Usage();
			std::array<std::uint8_t, 16> id{};
			for (std::size_t k = 0; k < 16; ++k)
				if (!ParseByte(hex.substr(2 * k, 2), id[k]))
					return Usage();
			sim.withModule([&id](samsim::Module& m) { m.samId = id; });
		} else if (arg == "--usb" && hasValue) {
			usbPath = argv[++i];
		} else if (arg == "--tcp" && hasValue) {
			tcpPortFile = argv[++i];
		} else if (arg == "--usb-delay" && hasValue) {
			usbDelayMs = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
		} else if (arg == "--usb-fault" && hasValue) {
			if (!samsim::ParseUsbFault(argv[++i], usbFaults))
				return Usage();
		} else if (arg == "--fault" && hasValue) {
			if (!samsim::ParseFault(argv[++i], faults))
				return Usage();
		} else {
			return Usage();
		}
	}
	if (!tcpPortFile.empty() && usbPath.empty())
		return Usage();
	sim.setFaults(faults);

	simcontrol::ControlInput controls;  // before the links' threads start, so they inherit its mask

	samsim::PtyLink link(sim, options);
	samsim::UsbLink usb(sim, usbPath);
	usb.setUsbFaults(usbFaults);
	usb.setAnswerDelayMs(usbDelayMs);
	std::string error;
	tcprelay::TcpRelay tcp(usbPath, tcpPortFile);
	if (!(usbPath.empty() ? link.start(&error) : usb.start(&error)) || (!tcpPortFile.empty() && !tcp.start(&error))) {
		std::fprintf(stderr, "sam-sim: %s\n", error.c_str());
		return 1;
	}
	std::printf("%s\n", usbPath.empty() ? link.slavePath().c_str() : usb.socketPath().c_str());
	std::fflush(stdout);

	controls.serve([&](const std::string& line) -> std::string {
		const Outcome outcome = Control(line, sim, usbPath.empty() ? nullptr : &usb, tcpPortFile.empty() ? nullptr : &tcp);
		if (outcome.error.empty())
			return outcome.answer.empty() ? "ok" : outcome.answer;
		std::fprintf(stderr, "sam-sim: %s\n", outcome.error.c_str());
		return "error: " + outcome.error;
	});
	tcp.stop();
	link.stop();
	usb.stop();
	return 0;
}
