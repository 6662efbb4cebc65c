#include "cam_sim.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace camsim {

using namespace camserial;

namespace {

constexpr uint16_t kTransfer = 0x1080;
constexpr uint16_t kCommand = 0x1081;
constexpr uint16_t kTxData = 0x1082;
constexpr uint16_t kRxData = 0x1083;
constexpr uint16_t kStatus = 0x1084;
constexpr uint16_t kChipSelect = 0x1091;
constexpr uint16_t kProbe = 0x101F;
constexpr uint8_t kReadCommand = 0x03;
constexpr int32_t kInvalidArg = static_cast<int32_t>(0x80070057u);
// A type for nodes that are not device-specific ({DFF229E5-F70F-11D0-B917-00A0C9223196}).
constexpr Guid kOtherNodeType{0xDFF229E5, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

std::string hex(uint32_t value, int digits)
{
	char text[16];
	std::snprintf(text, sizeof text, "%0*x", digits, value);
	return text;
}

const char *setName(const Guid &set)
{
	if (set == kPrimaryRegisterSet)
		return "P";
	if (set == kAlternateRegisterSet)
		return "A";
	if (set == kExtensionUnitSet)
		return "X";
	return "?";
}

void putStatus(std::vector<uint8_t> &reply, int32_t status)
{
	reply.resize(4);
	StoreLe32(reply.data(), static_cast<uint32_t>(status));
}

} // namespace

std::string Describe(const Request &r)
{
	std::string text;
	switch (r.op) {
	case 1: text = "path"; break;
	case 2: text = "bind"; break;
	case 3:
		text = std::string("vset ") + setName(r.set) +
		       (r.propertyId == kVendorPropertyWrite ? " write " + hex(r.block.reg, 4) + "=" + hex(r.block.value, 2)
							     : " read " + hex(r.block.reg, 4));
		break;
	case 4: text = std::string("vget ") + setName(r.set) + (r.propertyId == kVendorPropertyRead ? " read" : " ?"); break;
	case 5: text = "count"; break;
	case 6: text = "type " + std::to_string(r.node); break;
	case 7:
		text = "node " + std::to_string(r.node);
		if (r.set != kExtensionUnitSet)
			text += " ?set";
		if (r.flags == kNodeFlagsSetSupport)
			text += " support";
		else if (r.flags == kNodeFlagsSet)
			text += " set";
		else if (r.flags == kNodeFlagsGet)
			text += " get";
		else
			text += " flags=" + hex(r.flags, 8);
		for (uint8_t b : r.data)
			text += " " + hex(b, 2);
		break;
	default: text = "op " + std::to_string(r.op);
	}
	if (r.status < 0)
		text += " !";
	return text;
}

Controller::Controller(const CameraConfig &config)
	: regs_(0x10000, 0), flash_(kFlashSize, 0xFF), busyTests_(config.busyTests)
{
	regs_[kChipSelect] = 0x01; // chip select idles high
	regs_[kStatus] = 0x01;
	regs_[kProbe] = 0x5A;
	std::fill_n(flash_.begin() + kSerialOffset, 20, 0);
	std::copy_n(config.serial.begin(), std::min<size_t>(config.serial.size(), 20), flash_.begin() + kSerialOffset);
}

bool Controller::flashSelected() const
{
	return (regs_[kTransfer] & 0x01) && !(regs_[kChipSelect] & 0x01);
}

uint8_t Controller::read(uint16_t reg)
{
	uint8_t value = regs_[reg];
	if (reg == kStatus) {
		value = busyLeft_ > 0 ? 0x00 : 0x01;
		if (busyLeft_ > 0)
			--busyLeft_;
	}
	accesses_.push_back("R " + hex(reg, 4) + "=" + hex(value, 2));
	return value;
}

void Controller::write(uint16_t reg, uint8_t value)
{
	accesses_.push_back("W " + hex(reg, 4) + "=" + hex(value, 2));
	const uint8_t before = regs_[reg];
	regs_[reg] = value;
	if (reg == kChipSelect && (before & 0x01) != (value & 0x01))
		flashState_ = (value & 0x01) ? FlashState::Idle : FlashState::Command;
	if (reg == kCommand) {
		// Bit 0 sends the byte in 0x1082, bit 1 clocks one byte into 0x1083; both clear
		// themselves when the byte is done.
		if (value & 0x01)
			flashSend(regs_[kTxData]);
		if (value & 0x02)
			regs_[kRxData] = flashReceive();
		regs_[kCommand] = 0;
		busyLeft_ = busyTests_;
	}
}

void Controller::flashSend(uint8_t byte)
{
	if (!flashSelected())
		return;
	switch (flashState_) {
	case FlashState::Command:
		if (byte == kReadCommand) {
			flashState_ = FlashState::Address;
			addressBytes_ = 0;
			address_ = 0;
		} else {
			flashState_ = FlashState::Idle;
		}
		break;
	case FlashState::Address:
		address_ = address_ << 8 | byte;
		if (++addressBytes_ == 3)
			flashState_ = FlashState::Reading;
		break;
	default: break;
	}
}

uint8_t Controller::flashReceive()
{
	if (!flashSelected() || flashState_ != FlashState::Reading)
		return 0xFF;
	return flash_[address_++ & (kFlashSize - 1)];
}

VirtualCamera::VirtualCamera(std::string socketPath, CameraConfig config)
	: socketPath_(std::move(socketPath)), config_(std::move(config)), controller_(config_)
{
}

VirtualCamera::~VirtualCamera()
{
	stop();
}

bool VirtualCamera::start()
{
	sockaddr_un addr{};
	if (socketPath_.size() >= sizeof(addr.sun_path))
		return false;
	addr.sun_family = AF_UNIX;
	std::memcpy(addr.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
	::unlink(socketPath_.c_str());
	listenFd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
	wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
	if (listenFd_ < 0 || wakeFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
	    ::listen(listenFd_, 8) != 0) {
		stop();
		return false;
	}
	thread_ = std::thread([this] { serve(); });
	return true;
}

void VirtualCamera::stop()
{
	if (thread_.joinable()) {
		const uint64_t one = 1;
		[[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
		thread_.join();
	}
	if (listenFd_ >= 0) {
		::close(listenFd_);
		::unlink(socketPath_.c_str());
	}
	if (wakeFd_ >= 0)
		::close(wakeFd_);
	listenFd_ = wakeFd_ = -1;
}

void VirtualCamera::serve()
{
	std::vector<pollfd> fds{{wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
	std::vector<uint8_t> buffer(65536);
	for (;;) {
		if (::poll(fds.data(), fds.size(), -1) < 0) {
			if (errno == EINTR)
				continue;
			break;
		}
		if (fds[0].revents)
			break;
		if (fds[1].revents & POLLIN) {
			const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
			if (client >= 0)
				fds.push_back({client, POLLIN, 0});
		}
		for (size_t i = 2; i < fds.size();) {
			bool closed = false;
			if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
				const ssize_t got = ::recv(fds[i].fd, buffer.data(), buffer.size(), 0);
				if (got <= 0) {
					closed = true;
				} else {
					const std::vector<uint8_t> reply = handle(buffer.data(), static_cast<size_t>(got));
					if (!reply.empty())
						closed = ::send(fds[i].fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0;
				}
			}
			if (closed) {
				::close(fds[i].fd);
				fds.erase(fds.begin() + static_cast<ptrdiff_t>(i));
			} else {
				fds[i].revents = 0;
				++i;
			}
		}
	}
	for (size_t i = 2; i < fds.size(); ++i)
		::close(fds[i].fd);
}

std::vector<uint8_t> VirtualCamera::handle(const uint8_t *message, size_t length)
{
	std::lock_guard lock(mutex_);
	std::vector<uint8_t> reply;
	Request request;
	if (length < 4) {
		putStatus(reply, kInvalidArg);
		return reply;
	}
	request.op = LoadLe32(message);
	const uint8_t *args = message + 4;
	const size_t argsLength = length - 4;
	int32_t status = kOk;
	std::vector<uint8_t> results;

	switch (request.op) {
	case 1:
		status = config_.pathStatus;
		if (status >= 0)
			results.assign(config_.devicePath.begin(), config_.devicePath.end());
		break;
	case 2: status = config_.bindStatus; break;
	case 3:
	case 4: {
		if (argsLength < kGuidSize + 4 + kVendorBlockSize) {
			status = kInvalidArg;
			break;
		}
		request.set = decodeGuid(std::span<const uint8_t, kGuidSize>(args, kGuidSize));
		request.propertyId = LoadLe32(args + kGuidSize);
		request.block = decodeVendorBlock(std::span<const uint8_t, kVendorBlockSize>(args + 20, kVendorBlockSize));
		const bool known = request.set == kPrimaryRegisterSet || request.set == kAlternateRegisterSet;
		const bool answers = config_.vendorRoute == VendorRoute::Present ||
				     (config_.vendorRoute == VendorRoute::AlternateOnly && request.set == kAlternateRegisterSet);
		if (!known || !answers) {
			status = kNotFound;
			break;
		}
		const VendorRegisterBlock &block = request.block;
		if (request.op == 3 && block.flags == kVendorFlagsSet && request.propertyId == kVendorPropertyRead) {
			selected_ = static_cast<uint16_t>(block.reg);
		} else if (request.op == 3 && block.flags == kVendorFlagsSet && request.propertyId == kVendorPropertyWrite) {
			controller_.write(static_cast<uint16_t>(block.reg), static_cast<uint8_t>(block.value));
		} else if (request.op == 4 && block.flags == kVendorFlagsGet && request.propertyId == kVendorPropertyRead) {
			VendorRegisterBlock answer = block;
			answer.value = controller_.read(selected_);
			results.resize(kVendorBlockSize);
			encodeVendorBlock(answer, std::span<uint8_t, kVendorBlockSize>(results.data(), kVendorBlockSize));
		} else {
			status = kInvalidArg;
		}
		break;
	}
	case 5:
		if (config_.topology == Topology::None) {
			status = kNotFound;
			break;
		}
		// The extension unit, then one more device-specific node that belongs to someone else.
		results.resize(4);
		StoreLe32(results.data(), config_.extensionUnitNode + 2);
		break;
	case 6: {
		if (argsLength < 4 || config_.topology == Topology::None) {
			status = config_.topology == Topology::None ? kNotFound : kInvalidArg;
			break;
		}
		request.node = LoadLe32(args);
		if (request.node >= config_.extensionUnitNode + 2) {
			status = kNotFound;
			break;
		}
		const bool devSpecific = request.node == config_.extensionUnitNode + 1 ||
					 (request.node == config_.extensionUnitNode && config_.topology == Topology::WithNode);
		results.resize(kGuidSize);
		encodeGuid(devSpecific ? kNodeTypeDevSpecific : kOtherNodeType,
			   std::span<uint8_t, kGuidSize>(results.data(), kGuidSize));
		break;
	}
	case 7: {
		if (argsLength < kGuidSize + 16) {
			status = kInvalidArg;
			break;
		}
		request.node = LoadLe32(args);
		request.set = decodeGuid(std::span<const uint8_t, kGuidSize>(args + 4, kGuidSize));
		request.propertyId = LoadLe32(args + 20);
		request.flags = LoadLe32(args + 24);
		const uint32_t dataLength = LoadLe32(args + 28);
		if (dataLength > argsLength - 32) {
			status = kInvalidArg;
			break;
		}
		request.data.assign(args + 32, args + 32 + dataLength);
		status = nodeProperty(request, results);
		break;
	}
	default: status = kNotImplemented;
	}

	request.status = status;
	if (config_.keepLog) {
		log_.push_back(request);
	} else {
		++unlogged_;
		controller_.clearAccesses();
	}
	if (config_.answerLimit >= 0 && log_.size() + unlogged_ > static_cast<size_t>(config_.answerLimit))
		return {};
	putStatus(reply, status);
	if (status >= 0)
		reply.insert(reply.end(), results.begin(), results.end());
	return reply;
}

int32_t VirtualCamera::nodeProperty(const Request &request, std::vector<uint8_t> &reply)
{
	if (request.node != config_.extensionUnitNode || request.set != kExtensionUnitSet)
		return kNotFound;
	auto withData = [&reply](const std::vector<uint8_t> &data) {
		reply.resize(4);
		StoreLe32(reply.data(), static_cast<uint32_t>(data.size()));
		reply.insert(reply.end(), data.begin(), data.end());
	};
	if (request.flags == kNodeFlagsSetSupport && request.propertyId == 0 && request.data.empty()) {
		if (config_.topology != Topology::WithNode)
			return kNotFound;
		withData({});
		return kOk;
	}
	if (request.propertyId != kExtensionUnitSelector || request.data.size() != kExtensionUnitDataSize)
		return kInvalidArg;
	const std::vector<uint8_t> &d = request.data;
	const uint16_t reg = static_cast<uint16_t>(d[0] | d[1] << 8);
	if (request.flags == kNodeFlagsSet) {
		// Byte 3 0xFF selects the register for the next get; otherwise byte 2 is written.
		if (d[3] == 0xFF)
			selected_ = reg;
		else
			controller_.write(reg, d[2]);
		withData({});
		return kOk;
	}
	if (request.flags == kNodeFlagsGet) {
		withData({static_cast<uint8_t>(selected_), static_cast<uint8_t>(selected_ >> 8), controller_.read(selected_), 0});
		return kOk;
	}
	return kInvalidArg;
}

std::vector<Request> VirtualCamera::requests() const
{
	std::lock_guard lock(mutex_);
	return log_;
}

std::vector<std::string> VirtualCamera::describedRequests() const
{
	std::lock_guard lock(mutex_);
	std::vector<std::string> texts;
	for (const Request &r : log_)
		texts.push_back(Describe(r));
	return texts;
}

std::vector<std::string> VirtualCamera::registerAccesses() const
{
	std::lock_guard lock(mutex_);
	return controller_.accesses();
}

uint8_t VirtualCamera::registerValue(uint16_t reg) const
{
	std::lock_guard lock(mutex_);
	return controller_.peek(reg);
}

void VirtualCamera::reconfigure(const std::function<void(CameraConfig &)> &change)
{
	std::lock_guard lock(mutex_);
	change(config_);
	controller_.setBusyTests(config_.busyTests);
}

size_t VirtualCamera::requestCount() const
{
	std::lock_guard lock(mutex_);
	return log_.size() + unlogged_;
}

void VirtualCamera::clearLog()
{
	std::lock_guard lock(mutex_);
	log_.clear();
	unlogged_ = 0;
	controller_.clearAccesses();
}

} // namespace camsim
