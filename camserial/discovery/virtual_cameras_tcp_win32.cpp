#include "discovery/virtual_cameras_tcp_win32.h"

#include "kit/loopback_link.h"

#include <windows.h>
// <windows.h> renames SendMessage to its ANSI form; the loopback link's function is meant here.
#undef SendMessage

#include <algorithm>
#include <optional>

namespace camserial {

namespace {

class TcpLink final : public CameraLink {
public:
	explicit TcpLink(std::unique_ptr<kit::ByteStream> stream) : stream_(std::move(stream)) {}

	bool transact(std::span<const uint8_t> request, std::vector<uint8_t> &reply) override
	{
		return kit::SendFramedMessage(*stream_, request) && kit::ReceiveFramedMessage(*stream_, kMaxCameraMessage, reply);
	}

private:
	std::unique_ptr<kit::ByteStream> stream_;
};

std::unique_ptr<CameraLink> OpenTcpLink(const std::string &portFile, std::chrono::milliseconds deadline)
{
	const std::optional<uint16_t> port = kit::ReadPortFile(portFile);
	if (!port)
		return nullptr;
	std::unique_ptr<kit::ByteStream> stream = kit::ConnectLoopback(*port, deadline);
	if (!stream)
		return nullptr;
	return std::make_unique<TcpLink>(std::move(stream));
}

} // namespace

std::vector<std::string> ListVirtualCameraPortFiles(const std::string &folder)
{
	const std::string prefix = folder.ends_with('/') || folder.ends_with('\\') ? folder : folder + '\\';
	std::vector<std::string> names;
	WIN32_FIND_DATAA found{};
	HANDLE search = ::FindFirstFileA((prefix + "*").c_str(), &found);
	if (search == INVALID_HANDLE_VALUE)
		return names;
	do {
		const std::string_view name = found.cFileName;
		if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name.ends_with(".tcp"))
			names.emplace_back(name);
	} while (::FindNextFileA(search, &found));
	::FindClose(search);
	std::sort(names.begin(), names.end());
	for (std::string &name : names)
		name = prefix + name;
	return names;
}

std::unique_ptr<VideoInputDevice> MakeTcpCameraDevice(std::string portFile, std::chrono::milliseconds deadline)
{
	return MakeVirtualCameraDevice([portFile = std::move(portFile), deadline] { return OpenTcpLink(portFile, deadline); });
}

} // namespace camserial
