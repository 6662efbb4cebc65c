#include "tcp_relay.h"

#include "kit/loopback_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <span>

namespace tcprelay {

namespace {

constexpr std::size_t kMaxMessage = 8 + 0x10000;

// The TCP client's side, for the kit's framing of loopback messages.
class SocketStream final : public kit::ByteStream {
public:
	explicit SocketStream(int fd) : fd_(fd) {}

	bool sendAll(std::span<const std::uint8_t> bytes) override
	{
		return kit::TransferAll(bytes, [this](const std::uint8_t* data, std::size_t size) {
			ssize_t n;
			while ((n = ::send(fd_, data, size, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
			}
			return n;
		});
	}

	bool receiveAll(std::span<std::uint8_t> bytes) override
	{
		return kit::TransferAll(bytes, [this](std::uint8_t* data, std::size_t size) {
			ssize_t n;
			while ((n = ::recv(fd_, data, size, 0)) < 0 && errno == EINTR) {
			}
			return n;
		});
	}

private:
	int fd_;
};

int ConnectDevice(const std::string& path)
{
	sockaddr_un address{};
	if (path.size() >= sizeof address.sun_path)
		return -1;
	address.sun_family = AF_UNIX;
	std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
	const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
	if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
		::close(fd);
		return -1;
	}
	return fd;
}

// One TCP client: length-prefixed messages in, one device message each; replies back the same
// way. Ends when either side closes.
void Relay(int client, std::string socketPath)
{
	const int device = ConnectDevice(socketPath);
	SocketStream stream(client);
	std::vector<std::uint8_t> message;
	std::vector<std::uint8_t> reply(kMaxMessage);
	while (device >= 0) {
		if (!kit::ReceiveFramedMessage(stream, kMaxMessage, message))
			break;
		if (::send(device, message.data(), message.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(message.size()))
			break;
		const ssize_t got = ::recv(device, reply.data(), reply.size(), 0);
		if (got <= 0 || !kit::SendFramedMessage(stream, std::span(reply).first(static_cast<std::size_t>(got))))
			break;
	}
	if (device >= 0)
		::close(device);
	::close(client);
}

}  // namespace

TcpRelay::TcpRelay(std::string socketPath, std::string portFile)
    : socketPath_(std::move(socketPath)), portFile_(std::move(portFile))
{
}

TcpRelay::~TcpRelay()
{
	stop();
}

bool TcpRelay::start(std::string* error)
{
	if (listening_ >= 0)
		return true;
	const auto fail = [&](const char* what) {
		if (error)
			*error = std::string(what) + ": " + std::strerror(errno);
		if (listening_ >= 0)
			::close(listening_);
		listening_ = -1;
		return false;
	};
	listening_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (listening_ < 0)
		return fail("socket");
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	address.sin_port = 0;
	socklen_t size = sizeof address;
	if (::bind(listening_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
		return fail("bind");
	if (::listen(listening_, 8) != 0)
		return fail("listen");
	if (::getsockname(listening_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
		return fail("getsockname");
	// Written whole under another name, then renamed: a lister never reads half a number.
	const std::string partial = portFile_ + ".part";
	{
		std::ofstream file(partial, std::ios::trunc);
		file << ntohs(address.sin_port) << '\n';
		if (!file)
			return fail("port file");
	}
	if (std::rename(partial.c_str(), portFile_.c_str()) != 0)
		return fail("port file");
	stopping_ = false;
	acceptor_ = std::thread([this] { acceptLoop(); });
	return true;
}

void TcpRelay::stop()
{
	if (listening_ < 0)
		return;
	stopping_ = true;
	::shutdown(listening_, SHUT_RDWR);
	if (acceptor_.joinable())
		acceptor_.join();
	::close(listening_);
	listening_ = -1;
	::unlink(portFile_.c_str());
}

void TcpRelay::acceptLoop()
{
	while (!stopping_) {
		pollfd waiting{listening_, POLLIN, 0};
		if (::poll(&waiting, 1, 200) <= 0)
			continue;
		const int client = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
		if (client < 0)
			continue;
		const int on = 1;
		::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
		// Each connection lives as long as its client; the process ends them all on exit.
		std::thread(Relay, client, socketPath_).detach();
	}
}

}  // namespace tcprelay
