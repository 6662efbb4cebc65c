/*
 * Reaches virtual readers through Unix sequenced-packet sockets found in a folder that an
 * environment variable names. Listing collects the sockets with the right suffix in name order,
 * and opening connects to one and hands the descriptor to a channel. Each request then becomes one
 * message with the code, the room for the answer and the input, and one reply with a status and
 * the data is awaited.
 */
#include "usb/usb_device_virtual.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace idreader {

namespace {

// Shifting byte by byte fixes the order on any host: 0x222020 is stored as 20 20 22 00.
void StoreLittleEndian32(std::uint8_t* p, std::uint32_t value)
{
	for (int i = 0; i < 4; ++i)
		p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t LoadLittleEndian32(const std::uint8_t* p)
{
	return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
	       static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::string Folder()
{
	const char* folder = std::getenv(kVirtualReadersVariable);
	return folder ? folder : "";
}

class VirtualReaderChannel final : public UsbDeviceChannel {
public:
	explicit VirtualReaderChannel(int fd) : fd_(fd) {}
	~VirtualReaderChannel() override { ::close(fd_); }
	VirtualReaderChannel(const VirtualReaderChannel&) = delete;
	VirtualReaderChannel& operator=(const VirtualReaderChannel&) = delete;

	std::optional<std::size_t> control(std::uint32_t code, std::span<const std::uint8_t> input,
	                                   std::span<std::uint8_t> output) override
	{
		std::vector<std::uint8_t> request(sizeof(VirtualReaderRequest) + input.size());
		StoreLittleEndian32(request.data() + offsetof(VirtualReaderRequest, code), code);
		StoreLittleEndian32(request.data() + offsetof(VirtualReaderRequest, outCapacity),
		                    static_cast<std::uint32_t>(output.size()));
		std::copy(input.begin(), input.end(), request.begin() + sizeof(VirtualReaderRequest));
		ssize_t sent;
		// A signal before anything is sent only repeats the call. With MSG_NOSIGNAL a reader that
		// has gone away gives an error here instead of a SIGPIPE that could end the process.
		do
			sent = ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
		while (sent < 0 && errno == EINTR);
		if (sent != static_cast<ssize_t>(request.size()))
			return std::nullopt;

		pollfd waiting{fd_, POLLIN, 0};
		int ready;
		do
			ready = ::poll(&waiting, 1, kUsbRequestTimeoutMs);
		while (ready < 0 && errno == EINTR);
		// 0 means the time ran out, a negative value that poll itself failed.
		if (ready <= 0)
			return std::nullopt;

		// One byte of room more than allowed shows an overlong reply.
		std::vector<std::uint8_t> reply(sizeof(VirtualReaderReply) + output.size() + 1);
		ssize_t got;
		do
			got = ::recv(fd_, reply.data(), reply.size(), MSG_DONTWAIT);
		while (got < 0 && errno == EINTR);
		// Covers a receive error, a reader that closed its end (0 bytes) and a reply too short to
		// hold the status.
		if (got < static_cast<ssize_t>(sizeof(VirtualReaderReply)))
			return std::nullopt;
		const auto data_size = static_cast<std::size_t>(got) - sizeof(VirtualReaderReply);
		// A non-zero status is the reader's own failure. The size is checked before the copy, so
		// output is never overrun.
		if (data_size > output.size() || LoadLittleEndian32(reply.data()) != 0)
			return std::nullopt;
		std::copy_n(reply.begin() + sizeof(VirtualReaderReply), data_size, output.begin());
		return data_size;
	}

private:
	int fd_;
};

}  // namespace

bool VirtualReaders::configured()
{
	return !Folder().empty();
}

std::optional<std::vector<std::string>> VirtualReaders::listReaderPaths()
{
	const std::string folder = Folder();
	DIR* dir = ::opendir(folder.c_str());
	if (!dir)
		return std::nullopt;
	std::vector<std::string> names;
	const std::string_view suffix = kVirtualReaderSuffix;
	while (const dirent* item = ::readdir(dir)) {
		const std::string_view name = item->d_name;
		if (!name.ends_with(suffix))
			continue;
		struct stat info;
		// Flags of 0 follow symbolic links, so a link to a socket is listed as well.
		if (::fstatat(::dirfd(dir), item->d_name, &info, 0) == 0 && S_ISSOCK(info.st_mode))
			names.emplace_back(name);
	}
	::closedir(dir);
	// std::string compares as unsigned char: byte order of the names.
	std::sort(names.begin(), names.end());
	const std::string prefix = folder.ends_with('/') ? folder : folder + '/';
	std::vector<std::string> paths;
	for (const std::string& name : names)
		paths.push_back(prefix + name);
	return paths;
}

bool VirtualReaders::owns(const std::string& path)
{
	// The complement of LibusbReaders::owns, so each path belongs to exactly one of the two.
	return !path.starts_with("usb:");
}

std::unique_ptr<UsbDeviceChannel> VirtualReaders::openReader(const std::string& path, int* error)
{
	const auto fail = [error](int number) -> std::unique_ptr<UsbDeviceChannel> {
		if (error)
			*error = number;
		return nullptr;
	};
	sockaddr_un address{};
	address.sun_family = AF_UNIX;
	// A path the address cannot hold whole is refused, never cut short into another one.
	if (path.size() >= sizeof address.sun_path)
		return fail(ENAMETOOLONG);
	std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
	// Sequenced packets keep message boundaries, which is why the channel can take one recv as one
	// whole reply. SOCK_CLOEXEC keeps the descriptor out of programs the process starts.
	const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return fail(errno);
	int connected;
	do
		connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
	while (connected < 0 && errno == EINTR);
	if (connected < 0) {
		// Saved first, because close may change errno.
		const int number = errno;
		::close(fd);
		return fail(number);
	}
	return std::make_unique<VirtualReaderChannel>(fd);
}

}  // namespace idreader
