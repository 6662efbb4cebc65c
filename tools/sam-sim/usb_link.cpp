#include "usb_link.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace samsim {

namespace {

constexpr std::size_t kRequestHead = 8;  // code, out_capacity
constexpr std::size_t kHeaderSize = 7;   // preamble and length field
constexpr std::uint32_t kFailed = 1;
constexpr std::size_t kMaxMessage = 8 + 0x10000;

std::uint32_t Load32(const std::uint8_t* p)
{
	return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
	       static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

Bytes Status(std::uint32_t status)
{
	return {static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(status >> 8),
	        static_cast<std::uint8_t>(status >> 16), static_cast<std::uint8_t>(status >> 24)};
}

}  // namespace

bool ParseUsbFault(const std::string& text, UsbFaults& faults)
{
	if (text == "none") {
		faults = {};
		return true;
	}
	if (text.rfind("short-header:", 0) == 0) {
		char* end = nullptr;
		const unsigned long n = std::strtoul(text.c_str() + 13, &end, 10);
		if (text.size() == 13 || *end != '\0' || n > kHeaderSize)
			return false;
		faults.shortHeader = n;
		return true;
	}
	static const std::pair<const char*, std::uint32_t> kCodes[] = {
		{"fail:send-header", kUsbSendHeader},
		{"fail:send-body", kUsbSendBody},
		{"fail:read-header", kUsbReadHeader},
		{"fail:read-body", kUsbReadBody},
	};
	for (const auto& [name, code] : kCodes) {
		if (text == name) {
			faults.failing = code;
			return true;
		}
	}
	return false;
}

UsbLink::UsbLink(Simulator& simulator, std::string socketPath) : simulator_(simulator), path_(std::move(socketPath)) {}

UsbLink::~UsbLink()
{
	stop();
}

bool UsbLink::start(std::string* error)
{
	// Plugged in already: a second thread would replace the running one.
	if (thread_.joinable())
		return true;
	auto fail = [&](const char* what) {
		if (error)
			*error = std::string(what) + ": " + std::strerror(errno);
		stop();
		return false;
	};
	sockaddr_un address{};
	address.sun_family = AF_UNIX;
	if (path_.size() >= sizeof address.sun_path) {
		errno = ENAMETOOLONG;
		return fail(path_.c_str());
	}
	std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
	listening_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
	if (listening_ < 0)
		return fail("socket");
	::unlink(path_.c_str());
	if (::bind(listening_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
		return fail("bind");
	if (::listen(listening_, 8) != 0)
		return fail("listen");
	if (::pipe2(wake_, O_CLOEXEC) != 0)
		return fail("pipe");
	thread_ = std::thread([this] { run(); });
	return true;
}

void UsbLink::stop()
{
	if (thread_.joinable()) {
		const char byte = 0;
		(void)!::write(wake_[1], &byte, 1);
		thread_.join();
	}
	if (listening_ >= 0) {
		::close(listening_);
		::unlink(path_.c_str());
		listening_ = -1;
	}
	for (int& fd : wake_) {
		if (fd >= 0)
			::close(fd);
		fd = -1;
	}
}

void UsbLink::setUsbFaults(const UsbFaults& faults)
{
	std::lock_guard<std::mutex> lock(mutex_);
	faults_ = faults;
}

UsbFaults UsbLink::usbFaults() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return faults_;
}

void UsbLink::run()
{
	std::map<int, Connection> open;
	std::vector<std::uint8_t> buffer(kMaxMessage);
	for (;;) {
		std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listening_, POLLIN, 0}};
		for (const auto& [fd, connection] : open)
			fds.push_back({fd, POLLIN, 0});
		if (::poll(fds.data(), fds.size(), -1) < 0) {
			if (errno == EINTR)
				continue;
			break;
		}
		if (fds[0].revents)
			break;
		if (fds[1].revents & POLLIN) {
			const int fd = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
			if (fd >= 0) {
				open[fd] = Connection{};
				++connections_;
			}
		}
		for (std::size_t i = 2; i < fds.size(); ++i) {
			if (!fds[i].revents)
				continue;
			const int fd = fds[i].fd;
			const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
			bool keep = got > 0;
			if (keep) {
				Bytes reply;
				keep = serve(open[fd], Bytes(buffer.begin(), buffer.begin() + got), reply);
				if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0)
					keep = false;
			}
			if (!keep) {
				::close(fd);
				open.erase(fd);
			}
		}
	}
	// Unplugged: every connection ends with the reader.
	for (const auto& [fd, connection] : open)
		::close(fd);
}

bool UsbLink::serve(Connection& connection, const Bytes& message, Bytes& reply)
{
	reply = Status(kFailed);
	if (message.size() < kRequestHead)
		return true;
	const std::uint32_t code = Load32(message.data());
	const std::size_t capacity = Load32(message.data() + 4);
	const Bytes input(message.begin() + kRequestHead, message.end());
	const UsbFaults faults = usbFaults();
	if (faults.failing && *faults.failing == code)
		return true;

	switch (code) {
	case kUsbSendHeader:
		if (input.size() != kHeaderSize)
			return true;
		connection.header = input;
		connection.answer.clear();
		break;
	case kUsbSendBody: {
		if (connection.header.size() != kHeaderSize || input.empty())
			return true;
		// The CommandPacket is the header's length field and the body less its check byte.
		Bytes packet(connection.header.begin() + 5, connection.header.end());
		packet.insert(packet.end(), input.begin(), input.end() - 1);
		std::uint8_t check = 0;
		for (std::uint8_t b : packet)
			check ^= b;
		const Response response = simulator_.respond(packet, check == input.back());
		connection.header.clear();
		if (const std::uint32_t delay = answerDelayMs_)
			std::this_thread::sleep_for(std::chrono::milliseconds(delay));
		if (response.silent)
			return true;  // a driver that hears nothing back fails the request
		connection.answer = response.bytes;
		connection.hangUp = response.hangUp;
		connection.slowMs = response.slowMs;
		break;
	}
	case kUsbReadHeader:
	case kUsbReadBody: {
		if (connection.answer.empty())
			return true;
		if (connection.slowMs > 0)
			std::this_thread::sleep_for(std::chrono::milliseconds(connection.slowMs));
		std::size_t n = std::min(connection.answer.size(), capacity);
		if (code == kUsbReadHeader)
			n = std::min({n, kHeaderSize, faults.shortHeader.value_or(kHeaderSize)});
		reply = Status(0);
		reply.insert(reply.end(), connection.answer.begin(), connection.answer.begin() + static_cast<std::ptrdiff_t>(n));
		// The header read takes the whole 7 bytes off the wire even when it hands out fewer.
		const std::size_t taken = code == kUsbReadHeader ? std::min(connection.answer.size(), kHeaderSize) : n;
		connection.answer.erase(connection.answer.begin(), connection.answer.begin() + static_cast<std::ptrdiff_t>(taken));
		// A hang-up fault ends the connection once the cut answer is out.
		return !(connection.hangUp && connection.answer.empty());
	}
	default:
		return true;
	}
	reply = Status(0);
	return true;
}

}  // namespace samsim
