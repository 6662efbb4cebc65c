#include "discovery/virtual_cameras.h"

#include <algorithm>
#include <climits>

namespace camserial {

namespace {

// The protocol over one link: a reply starts with its status. After a failed exchange a late
// reply could pass for the answer to the next request, so the connection is given up and
// every later request fails at once.
class Connection {
public:
	explicit Connection(std::unique_ptr<CameraLink> link) : link_(std::move(link)) {}

	// Returns the reply's status and leaves what follows it in `reply`; kFail when the
	// exchange itself failed or the reply is malformed.
	int32_t exchange(const std::vector<uint8_t> &request, std::vector<uint8_t> &reply)
	{
		reply.clear();
		if (broken_)
			return kFail;
		std::vector<uint8_t> message;
		if (!link_->transact(request, message) || message.size() < 4) {
			broken_ = true;
			return kFail;
		}
		const int32_t status = static_cast<int32_t>(LoadLe32(message.data()));
		reply.assign(message.begin() + 4, message.end());
		return status == INT32_MIN ? kFail : status;
	}

private:
	std::unique_ptr<CameraLink> link_;
	bool broken_ = false;
};

std::vector<uint8_t> requestFor(CameraOp op)
{
	std::vector<uint8_t> request(4);
	StoreLe32(request.data(), static_cast<uint32_t>(op));
	return request;
}

void appendLe32(std::vector<uint8_t> &out, uint32_t value)
{
	const size_t at = out.size();
	out.resize(at + 4);
	StoreLe32(out.data() + at, value);
}

void appendGuid(std::vector<uint8_t> &out, const Guid &guid)
{
	const size_t at = out.size();
	out.resize(at + kGuidSize);
	encodeGuid(guid, std::span<uint8_t, kGuidSize>(out.data() + at, kGuidSize));
}

void appendBlock(std::vector<uint8_t> &out, const VendorRegisterBlock &block)
{
	const size_t at = out.size();
	out.resize(at + kVendorBlockSize);
	encodeVendorBlock(block, std::span<uint8_t, kVendorBlockSize>(out.data() + at, kVendorBlockSize));
}

class VirtualCameraFilter final : public CameraFilter {
public:
	explicit VirtualCameraFilter(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

	bool offersPropertySet() const override { return true; }
	bool offersControl() const override { return true; }

	int32_t vendorSet(const Guid &set, uint32_t propertyId, const VendorRegisterBlock &block) override
	{
		std::vector<uint8_t> request = requestFor(CameraOp::VendorSet);
		appendGuid(request, set);
		appendLe32(request, propertyId);
		appendBlock(request, block);
		std::vector<uint8_t> reply;
		return connection_->exchange(request, reply);
	}

	int32_t vendorGet(const Guid &set, uint32_t propertyId, VendorRegisterBlock &block) override
	{
		std::vector<uint8_t> request = requestFor(CameraOp::VendorGet);
		appendGuid(request, set);
		appendLe32(request, propertyId);
		appendBlock(request, block);
		std::vector<uint8_t> reply;
		const int32_t status = connection_->exchange(request, reply);
		if (status < 0)
			return status;
		if (reply.size() < kVendorBlockSize)
			return kFail;
		block = decodeVendorBlock(std::span<const uint8_t, kVendorBlockSize>(reply.data(), kVendorBlockSize));
		return status;
	}

	int32_t nodeCount(uint32_t &count) override
	{
		std::vector<uint8_t> reply;
		const int32_t status = connection_->exchange(requestFor(CameraOp::NodeCount), reply);
		if (status < 0)
			return status;
		if (reply.size() < 4)
			return kFail;
		count = LoadLe32(reply.data());
		return status;
	}

	int32_t nodeType(uint32_t node, Guid &type) override
	{
		std::vector<uint8_t> request = requestFor(CameraOp::NodeType);
		appendLe32(request, node);
		std::vector<uint8_t> reply;
		const int32_t status = connection_->exchange(request, reply);
		if (status < 0)
			return status;
		if (reply.size() < kGuidSize)
			return kFail;
		type = decodeGuid(std::span<const uint8_t, kGuidSize>(reply.data(), kGuidSize));
		return status;
	}

	int32_t nodeProperty(uint32_t node, const Guid &set, uint32_t propertyId, uint32_t flags,
			     std::span<uint8_t> data, size_t &returned) override
	{
		returned = 0;
		std::vector<uint8_t> request = requestFor(CameraOp::NodeProperty);
		appendLe32(request, node);
		appendGuid(request, set);
		appendLe32(request, propertyId);
		appendLe32(request, flags);
		appendLe32(request, static_cast<uint32_t>(data.size()));
		request.insert(request.end(), data.begin(), data.end());
		std::vector<uint8_t> reply;
		const int32_t status = connection_->exchange(request, reply);
		if (status < 0 || reply.size() < 4)
			return status < 0 ? status : kFail;
		// Trust neither the announced length nor the message: copy what both allow.
		const size_t length = std::min<size_t>({LoadLe32(reply.data()), reply.size() - 4, data.size()});
		std::copy_n(reply.begin() + 4, length, data.begin());
		returned = length;
		return status;
	}

private:
	std::unique_ptr<Connection> connection_;
};

class VirtualCameraDevice final : public VideoInputDevice {
public:
	explicit VirtualCameraDevice(CameraLinkOpener open) : open_(std::move(open)) {}

	int32_t readDevicePath(std::string &path) override
	{
		if (!connection_) {
			if (std::unique_ptr<CameraLink> link = open_())
				connection_ = std::make_unique<Connection>(std::move(link));
		}
		if (!connection_)
			return kFail;
		std::vector<uint8_t> reply;
		const int32_t status = connection_->exchange(requestFor(CameraOp::ReadDevicePath), reply);
		if (status < 0)
			return status;
		path.assign(reply.begin(), reply.end());
		return status;
	}

	int32_t bindFilter(std::unique_ptr<CameraFilter> &filter) override
	{
		if (!connection_)
			return kFail;
		std::vector<uint8_t> reply;
		const int32_t status = connection_->exchange(requestFor(CameraOp::BindFilter), reply);
		if (status == kOk)
			filter = std::make_unique<VirtualCameraFilter>(std::move(connection_));
		return status;
	}

private:
	CameraLinkOpener open_;
	std::unique_ptr<Connection> connection_;
};

} // namespace

std::unique_ptr<VideoInputDevice> MakeVirtualCameraDevice(CameraLinkOpener open)
{
	return std::make_unique<VirtualCameraDevice>(std::move(open));
}

} // namespace camserial
