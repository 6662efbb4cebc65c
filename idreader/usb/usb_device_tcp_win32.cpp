#include "usb/usb_device_tcp_win32.h"

#include "usb/usb_device_virtual.h"

#include "kit/loopback_link.h"

#include <windows.h>
// <windows.h> renames SendMessage to its ANSI form; the loopback link's function is meant here.
#undef SendMessage

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>

namespace idreader {

namespace {

// The largest message either way: a request with a whole frame body, a reply with a full buffer.
constexpr std::uint32_t kMaxMessage = 65536;

std::string Folder()
{
	const char* folder = std::getenv(kVirtualReadersVariable);
	return folder ? folder : "";
}

class TcpReaderChannel final : public UsbDeviceChannel {
public:
	explicit TcpReaderChannel(std::unique_ptr<kit::ByteStream> stream) : stream_(std::move(stream)) {}

	std::optional<std::size_t> control(std::uint32_t code, std::span<const std::uint8_t> input,
	                                   std::span<std::uint8_t> output) override
	{
		if (broken_)
			return std::nullopt;
		std::vector<std::uint8_t> request(sizeof(VirtualReaderRequest) + input.size());
		kit::StoreLe32(request.data() + offsetof(VirtualReaderRequest, code), code);
		kit::StoreLe32(request.data() + offsetof(VirtualReaderRequest, outCapacity), static_cast<std::uint32_t>(output.size()));
		std::copy(input.begin(), input.end(), request.begin() + sizeof(VirtualReaderRequest));

		std::vector<std::uint8_t> reply;
		// After a broken exchange a late reply could pass for the next one's: give up the link.
		if (!kit::SendFramedMessage(*stream_, request) || !kit::ReceiveFramedMessage(*stream_, kMaxMessage, reply)) {
			broken_ = true;
			return std::nullopt;
		}
		if (reply.size() < sizeof(VirtualReaderReply))
			return std::nullopt;
		const std::size_t data_size = reply.size() - sizeof(VirtualReaderReply);
		if (data_size > output.size() || kit::LoadLe32(reply.data()) != 0)
			return std::nullopt;
		std::copy_n(reply.begin() + sizeof(VirtualReaderReply), data_size, output.begin());
		return data_size;
	}

private:
	std::unique_ptr<kit::ByteStream> stream_;
	bool broken_ = false;
};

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
	const std::optional<std::uint16_t> port = kit::ReadPortFile(path);
	if (!port) {
		if (error)
			*error = ERROR_FILE_NOT_FOUND;
		return nullptr;
	}
	// Each reply must come within the bound on one request, so a dead reader cannot hold a caller.
	std::unique_ptr<kit::ByteStream> stream =
	    kit::ConnectLoopback(*port, std::chrono::milliseconds(kUsbRequestTimeoutMs), error);
	if (!stream)
		return nullptr;
	return std::make_unique<TcpReaderChannel>(std::move(stream));
}

}  // namespace idreader
