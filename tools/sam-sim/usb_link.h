#pragma once

// Carries a Simulator as a virtual USB reader: a SOCK_SEQPACKET socket that the library finds
// in its $IDREADER_VIRTUAL_READERS folder. Each message is one device-control request of the
// reader driver (numbers little-endian):
//   request  u32 code | u32 out_capacity | input
//   reply    u32 status (0 = done) | at most out_capacity bytes
// Send header and send body carry a request frame in two parts; read header hands out the
// first 7 bytes of the answer frame and read body the rest. Several connections may be open
// at once (a library identifies readers that other slots hold open).

#include "simulator.h"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace samsim {

inline constexpr std::uint32_t kUsbSendHeader = 0x222020;
inline constexpr std::uint32_t kUsbSendBody = 0x222024;
inline constexpr std::uint32_t kUsbReadHeader = 0x222028;
inline constexpr std::uint32_t kUsbReadBody = 0x22202C;

// Faults of the USB link itself, on top of the module's Faults.
struct UsbFaults {
	std::optional<std::size_t> shortHeader;  // read header hands out only this many bytes
	std::optional<std::uint32_t> failing;    // this request code fails (status 1)
};

// "short-header:N", "fail:send-header|send-body|read-header|read-body", "none"; applied on top
// of faults. False (and faults unchanged) for a fault it cannot read.
bool ParseUsbFault(const std::string& text, UsbFaults& faults);

class UsbLink {
public:
	UsbLink(Simulator& simulator, std::string socketPath);
	~UsbLink();
	UsbLink(const UsbLink&) = delete;
	UsbLink& operator=(const UsbLink&) = delete;

	// Creates the socket (plugs the reader in) and serves on a thread of its own; nothing
	// when it is plugged in already.
	bool start(std::string* error = nullptr);
	// Closes every connection and removes the socket (unplugs the reader).
	void stop();

	const std::string& socketPath() const { return path_; }
	void setUsbFaults(const UsbFaults& faults);
	UsbFaults usbFaults() const;
	// Every answer is ready only this long after its request arrived, as a module at work.
	void setAnswerDelayMs(std::uint32_t ms) { answerDelayMs_ = ms; }
	// Connections accepted so far.
	int connections() const { return connections_; }

private:
	struct Connection {
		Bytes header;   // the request frame's first 7 bytes
		Bytes answer;   // the answer frame not yet read
		bool hangUp = false;
		std::uint32_t slowMs = 0;
	};

	void run();
	// The reply to one request message; false to close the connection after it.
	bool serve(Connection& connection, const Bytes& message, Bytes& reply);

	Simulator& simulator_;
	std::string path_;
	int listening_ = -1;
	int wake_[2] = {-1, -1};
	std::thread thread_;
	mutable std::mutex mutex_;
	UsbFaults faults_;
	std::atomic<int> connections_{0};
	std::atomic<std::uint32_t> answerDelayMs_{0};
};

}  // namespace samsim
