// A virtual camera's replies as they come over its socket: any message, short, overlong, any
// status. Every call hands back exactly what its reply carried (or fails when the reply is
// too short for it), copies no more than the caller's room, and once a reply was broken or
// the camera hung up, every later call fails.
#include "discovery/virtual_cameras_unix.h"

#include "fuzz_input.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace camserial;

struct Reply {
	bool broken;     // too short to carry a status: the connection is given up
	int32_t status;  // as the call reports it
	std::vector<uint8_t> payload;
};

Reply Judge(const std::vector<uint8_t>& message)
{
	if (message.size() < 4)
		return {true, kFail, {}};
	const auto status = static_cast<int32_t>(LoadLe32(message.data()));
	return {false, status == INT32_MIN ? kFail : status, {message.begin() + 4, message.end()}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	fuzz::Input input(data, size);
	int ends[2];
	fuzz::Require(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) == 0, "no socket pair");
	const int far = ends[1];
	struct CloseFar {
		int fd;
		~CloseFar() { ::close(fd); }
	} closeFar{far};
	std::vector<std::vector<uint8_t>> messages;
	const std::size_t count = 2 + input.byte() % 14;
	for (std::size_t i = 0; i < count; ++i) {
		std::vector<uint8_t> message = input.run(input.flag());
		if (input.flag() && message.size() >= 4)
			std::memset(message.data(), 0, 4);  // success more often than chance gives
		if (::send(far, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT) != static_cast<ssize_t>(message.size()))
			break;
		messages.push_back(std::move(message));
	}
	::shutdown(far, SHUT_WR);

	const std::unique_ptr<VideoInputDevice> device = MakeVirtualCameraDevice(ends[0], std::chrono::milliseconds(10000));
	std::size_t next = 0;
	bool broken = false;
	// The reply the next call reads: none once the connection is given up or the camera is done.
	auto take = [&]() -> std::optional<Reply> {
		if (broken || next >= messages.size()) {
			broken = true;
			return std::nullopt;
		}
		const Reply reply = Judge(messages[next++]);
		broken = reply.broken;
		return reply;
	};

	std::string path = "unchanged";
	const int32_t pathStatus = device->readDevicePath(path);
	std::optional<Reply> reply = take();
	fuzz::Require(pathStatus == (reply ? reply->status : kFail), "path status differs from the reply");
	if (reply && !reply->broken && reply->status >= 0)
		fuzz::Require(path == std::string(reply->payload.begin(), reply->payload.end()), "path differs from the reply");
	else
		fuzz::Require(path == "unchanged", "path written by a failed read");

	std::unique_ptr<CameraFilter> filter;
	const int32_t bindStatus = device->bindFilter(filter);
	reply = take();
	fuzz::Require(bindStatus == (reply ? reply->status : kFail), "bind status differs from the reply");
	fuzz::Require((filter != nullptr) == (bindStatus == kOk), "filter bound on a status other than 0");
	if (!filter)
		return 0;

	while (!input.empty() || !broken) {
		const uint8_t op = input.byte() % 5;
		int32_t status = 0;
		VendorRegisterBlock block;
		block.reg = 0x1083;
		uint32_t value = 0xDEADBEEF;
		Guid guid;
		std::vector<uint8_t> buffer(input.byte() % 9, 0xEE);
		size_t returned = 99;
		switch (op) {
		case 0: status = filter->vendorSet(kPrimaryRegisterSet, kVendorPropertyRead, block); break;
		case 1: status = filter->vendorGet(kAlternateRegisterSet, kVendorPropertyRead, block); break;
		case 2: status = filter->nodeCount(value); break;
		case 3: status = filter->nodeType(input.byte(), guid); break;
		case 4:
			status = filter->nodeProperty(input.byte(), kExtensionUnitSet, kExtensionUnitSelector, kNodeFlagsGet, buffer,
			                              returned);
			break;
		}
		reply = take();
		if (!reply || reply->broken || reply->status < 0) {
			fuzz::Require(status == (reply ? reply->status : kFail), "failed call reports another status");
			if (!reply)
				break;
			continue;
		}
		const std::vector<uint8_t>& p = reply->payload;
		static constexpr std::size_t kNeeded[] = {0, kVendorBlockSize, 4, kGuidSize, 4};
		if (p.size() < kNeeded[op]) {
			fuzz::Require(status == kFail, "short reply accepted");
			continue;
		}
		fuzz::Require(status == reply->status, "status differs from the reply");
		if (op == 1)
			fuzz::Require(std::memcmp(&block.reg, p.data() + 24, 4) == 0 && std::memcmp(&block.value, p.data() + 28, 4) == 0,
			              "block differs from the reply");
		if (op == 2)
			fuzz::Require(value == LoadLe32(p.data()), "node count differs from the reply");
		if (op == 3)
			fuzz::Require(guid == decodeGuid(std::span<const uint8_t, kGuidSize>(p.data(), kGuidSize)),
			              "node type differs from the reply");
		if (op == 4) {
			const size_t length = std::min<size_t>({LoadLe32(p.data()), p.size() - 4, buffer.size()});
			fuzz::Require(returned == length && std::equal(buffer.begin(), buffer.begin() + static_cast<long>(length), p.begin() + 4),
			              "node data differs from the reply");
			fuzz::Require(std::all_of(buffer.begin() + static_cast<long>(length), buffer.end(), [](uint8_t b) { return b == 0xEE; }),
			              "node data written beyond what the reply carried");
		}
	}
	return 0;
}
