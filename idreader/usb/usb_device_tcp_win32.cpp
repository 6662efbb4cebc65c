#include "usb/usb_device_tcp_win32.h"

#include "usb/usb_device_virtual.h"

// winsock2.h must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace idreader {

namespace {

// The largest message either way: a request with a whole frame body, a reply with a full buffer.
constexpr std::uint32_t kMaxMessage = 65536;

void StoreLe32(std::uint8_t* p, std::uint32_t value)
{
	for (int i = 0; i < 4; ++i)
		p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t LoadLe32(const std::uint8_t* p)
{
	return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
	       static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::string Folder()
{
	const char* folder = std::getenv(kVirtualReadersVariable);
	return folder ? folder : "";
}

// Winsock starts with the first virtual reader opened, never while the library loads.
bool StartWinsock()
{
	static const bool started = [] {
		WSADATA data{};
		return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
	}();
	return started;
}

bool SendAll(SOCKET socket, const std::uint8_t* bytes, std::size_t count)
{
	while (count > 0) {
		const int n = ::send(socket, reinterpret_cast<const char*>(bytes), static_cast<int>(count), 0);
		if (n <= 0)
			return false;
		bytes += n;
		count -= static_cast<std::size_t>(n);
	}
	return true;
}

bool ReceiveAll(SOCKET socket, std::uint8_t* bytes, std::size_t count)
{
	while (count > 0) {
		const int n = ::recv(socket, reinterpret_cast<char*>(bytes), static_cast<int>(count), 0);
		if (n <= 0)
			return false;
		bytes += n;
		count -= static_cast<std::size_t>(n);
	}
	return true;
}

class TcpReaderChannel final : public UsbDeviceChannel {
public:
	explicit TcpReaderChannel(SOCKET socket) : socket_(socket) {}
	~TcpReaderChannel() override { ::closesocket(socket_); }
	TcpReaderChannel(const TcpReaderChannel&) = delete;
	TcpReaderChannel& operator=(const TcpReaderChannel&) = delete;

	std::optional<std::size_t> control(std::uint32_t code, std::span<const std::uint8_t> input,
	                                   std::span<std::uint8_t> output) override
	{
		if (broken_)
			return std::nullopt;
		const std::size_t body = sizeof(VirtualReaderRequest) + input.size();
		std::vector<std::uint8_t> request(4 + body);
		StoreLe32(request.data(), static_cast<std::uint32_t>(body));
		StoreLe32(request.data() + 4 + offsetof(VirtualReaderRequest, code), code);
		StoreLe32(request.data() + 4 + offsetof(VirtualReaderRequest, outCapacity),
		          static_cast<std::uint32_t>(output.size()));
		std::copy(input.begin(), input.end(), request.begin() + 4 + sizeof(VirtualReaderRequest));

		std::uint8_t prefix[4];
		std::vector<std::uint8_t> reply;
		bool whole = SendAll(socket_, request.data(), request.size()) && ReceiveAll(socket_, prefix, sizeof prefix);
		const std::uint32_t length = whole ? LoadLe32(prefix) : 0;
		whole = whole && length <= kMaxMessage;
		if (whole) {
			reply.resize(length);
			whole = ReceiveAll(socket_, reply.data(), reply.size());
		}
		// After a broken exchange a late reply could pass for the next one's: give up the link.
		if (!whole) {
			broken_ = true;
			return std::nullopt;
		}
		if (reply.size() < sizeof(VirtualReaderReply))
			return std::nullopt;
		const std::size_t data_size = reply.size() - sizeof(VirtualReaderReply);
		if (data_size > output.size() || LoadLe32(reply.data()) != 0)
			return std::nullopt;
		std::copy_n(reply.begin() + sizeof(VirtualReaderReply), data_size, output.begin());
		return data_size;
	}

private:
	SOCKET socket_;
	bool broken_ = false;
};

// The port number a .tcp file holds: decimal digits, surrounding white space allowed.
std::optional<std::uint16_t> ReadPortFile(const std::string& path)
{
	std::ifstream file(path);
	long port = 0;
	if (!(file >> port) || port < 1 || port > 65535)
		return std::nullopt;
	return static_cast<std::uint16_t>(port);
}

}  // namespace

bool TcpReaders::configured()
{
	return !Folder().empty();
}

std::optional<std::vector<std::string>> TcpReaders::listReaderPaths()
{
	const std::string folder = Folder();
	const std::string prefix = folder.ends_with('/') || folder.ends_with('\\') ? folder : folder + '\\';
	WIN32_FIND_DATAA found{};
	HANDLE search = ::FindFirstFileA((prefix + "*").c_str(), &found);
	if (search == INVALID_HANDLE_VALUE)
		return ::GetLastError() == ERROR_FILE_NOT_FOUND ? std::optional<std::vector<std::string>>(std::vector<std::string>{})
		                                                : std::nullopt;
	std::vector<std::string> names;
	do {
		const std::string_view name = found.cFileName;
		if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name.ends_with(kTcpReaderSuffix))
			names.emplace_back(name);
	} while (::FindNextFileA(search, &found));
	::FindClose(search);
	// std::string compares as unsigned char: byte order of the names.
	std::sort(names.begin(), names.end());
	std::vector<std::string> paths;
	for (const std::string& name : names)
		paths.push_back(prefix + name);
	return paths;
}

bool TcpReaders::owns(const std::string& path)
{
	return path.ends_with(kTcpReaderSuffix);
}

std::unique_ptr<UsbDeviceChannel> TcpReaders::openReader(const std::string& path, int* error)
{
	const auto fail = [error](int number) -> std::unique_ptr<UsbDeviceChannel> {
		if (error)
			*error = number;
		return nullptr;
	};
	const std::optional<std::uint16_t> port = ReadPortFile(path);
	if (!port)
		return fail(ERROR_FILE_NOT_FOUND);
	if (!StartWinsock())
		return fail(::WSAGetLastError());
	SOCKET sock = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	if (sock == INVALID_SOCKET)
		return fail(::WSAGetLastError());
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_port = ::htons(*port);
	address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
	// Each reply must come within the bound on one request, so a dead reader cannot hold a caller.
	const DWORD timeout = kUsbRequestTimeoutMs;
	::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
	::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
	const BOOL nodelay = TRUE;
	::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&nodelay), sizeof nodelay);
	if (::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
		const int number = ::WSAGetLastError();
		::closesocket(sock);
		return fail(number);
	}
	return std::make_unique<TcpReaderChannel>(sock);
}

}  // namespace idreader
