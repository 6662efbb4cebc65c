/*
 * Opens TCP connections to the local machine through Winsock and presents them as a ByteStream.
 * ConnectLoopback sets the socket's options before connecting, then hands the connected socket to
 * a TcpStream, which owns it and closes it when destroyed.
 */
#include "kit/loopback_link.h"

// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

namespace kit {

namespace {

// Winsock starts with the first connection, never while a library loads.
bool StartWinsock()
{
	// The static runs WSAStartup once, even with several threads arriving together, and keeps the
	// result, a failure included.
	static const bool started = [] {
		WSADATA data{};
		return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
	}();
	return started;
}

class TcpStream final : public ByteStream {
public:
	explicit TcpStream(SOCKET socket) : socket_(socket) {}
	~TcpStream() override { ::closesocket(socket_); }
	TcpStream(const TcpStream&) = delete;
	TcpStream& operator=(const TcpStream&) = delete;

	bool sendAll(std::span<const std::uint8_t> bytes) override
	{
		// send may take only part of the bytes, so the span shrinks by what was taken until it is
		// empty.
		while (!bytes.empty()) {
			const int n = ::send(socket_, reinterpret_cast<const char*>(bytes.data()), Chunk(bytes.size()), 0);
			if (n <= 0)
				return false;
			bytes = bytes.subspan(static_cast<std::size_t>(n));
		}
		return true;
	}

	bool receiveAll(std::span<std::uint8_t> bytes) override
	{
		while (!bytes.empty()) {
			const int n = ::recv(socket_, reinterpret_cast<char*>(bytes.data()), Chunk(bytes.size()), 0);
			// 0 means the peer closed the connection, a negative result an error or timeout. Bytes
			// received before that stay in the caller's buffer.
			if (n <= 0)
				return false;
			bytes = bytes.subspan(static_cast<std::size_t>(n));
		}
		return true;
	}

private:
	// Winsock takes the length as an int; the cap keeps it positive, and the loops above send or
	// receive the rest.
	static int Chunk(std::size_t size) { return static_cast<int>(size < (1u << 30) ? size : (1u << 30)); }

	SOCKET socket_;
};

}  // namespace

std::unique_ptr<ByteStream> ConnectLoopback(std::uint16_t port, std::chrono::milliseconds timeout, int* error)
{
	const auto fail = [error]() -> std::unique_ptr<ByteStream> {
		if (error)
			*error = ::WSAGetLastError();
		return nullptr;
	};
	if (!StartWinsock())
		return fail();
	SOCKET sock = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	if (sock == INVALID_SOCKET)
		return fail();
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_port = ::htons(port);
	address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
	// Winsock expects these timeouts as a DWORD in milliseconds, not as a timeval.
	const DWORD ms = static_cast<DWORD>(timeout.count());
	::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
	::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
	const BOOL nodelay = TRUE;
	::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&nodelay), sizeof nodelay);
	if (::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
		// Saved before closesocket, which may overwrite the last error.
		const int number = ::WSAGetLastError();
		::closesocket(sock);
		if (error)
			*error = number;
		return nullptr;
	}
	return std::make_unique<TcpStream>(sock);
}

}  // namespace kit
