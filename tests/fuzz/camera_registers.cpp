// GetSN over a camera whose answers the input bends: a camera model answers every request
// unless the input replaces the outcome (a failure status, another value, a short reply).
// GetSN ends after a bounded number of requests with -1 and the buffer untouched, or 1 with
// a zero-terminated, zero-filled text.
#include "cam_sim.h"
#include "registers/get_sn.h"

#include "fuzz_input.h"

#include <cstring>

namespace {

using namespace camserial;

// A filter that encodes each call as the virtual-camera protocol does, lets the model answer,
// then lets the input change the answer.
class BentFilter final : public CameraFilter {
public:
	BentFilter(camsim::VirtualCamera& model, fuzz::Input& input, bool propertySet, bool control, bool answersToTheEnd)
		: model_(model), input_(input), propertySet_(propertySet), control_(control), answersToTheEnd_(answersToTheEnd)
	{
	}

	bool offersPropertySet() const override { return propertySet_; }
	bool offersControl() const override { return control_; }

	int32_t vendorSet(const Guid& set, uint32_t propertyId, const VendorRegisterBlock& block) override
	{
		std::vector<uint8_t> payload;
		return ask(vendorRequest(3, set, propertyId, block), payload);
	}
	int32_t vendorGet(const Guid& set, uint32_t propertyId, VendorRegisterBlock& block) override
	{
		std::vector<uint8_t> payload;
		const int32_t status = ask(vendorRequest(4, set, propertyId, block), payload);
		if (status >= 0 && payload.size() >= kVendorBlockSize)
			block = decodeVendorBlock(std::span<const uint8_t, kVendorBlockSize>(payload.data(), kVendorBlockSize));
		return status >= 0 && payload.size() < kVendorBlockSize ? kFail : status;
	}
	int32_t nodeCount(uint32_t& count) override
	{
		std::vector<uint8_t> payload;
		const int32_t status = ask(op(5), payload);
		if (status >= 0 && payload.size() >= 4)
			count = LoadLe32(payload.data());
		return status >= 0 && payload.size() < 4 ? kFail : status;
	}
	int32_t nodeType(uint32_t node, Guid& type) override
	{
		std::vector<uint8_t> request = op(6);
		append32(request, node);
		std::vector<uint8_t> payload;
		const int32_t status = ask(request, payload);
		if (status >= 0 && payload.size() >= kGuidSize)
			type = decodeGuid(std::span<const uint8_t, kGuidSize>(payload.data(), kGuidSize));
		return status >= 0 && payload.size() < kGuidSize ? kFail : status;
	}
	int32_t nodeProperty(uint32_t node, const Guid& set, uint32_t propertyId, uint32_t flags, std::span<uint8_t> data,
			     size_t& returned) override
	{
		returned = 0;
		std::vector<uint8_t> request = op(7);
		append32(request, node);
		appendGuid(request, set);
		append32(request, propertyId);
		append32(request, flags);
		append32(request, static_cast<uint32_t>(data.size()));
		request.insert(request.end(), data.begin(), data.end());
		std::vector<uint8_t> payload;
		const int32_t status = ask(request, payload);
		if (status < 0)
			return status;
		if (payload.size() < 4)
			return kFail;
		returned = std::min<size_t>({LoadLe32(payload.data()), payload.size() - 4, data.size()});
		std::copy_n(payload.begin() + 4, returned, data.begin());
		return status;
	}

	std::size_t requests = 0;

private:
	static std::vector<uint8_t> op(uint32_t code)
	{
		std::vector<uint8_t> request;
		append32(request, code);
		return request;
	}
	static void append32(std::vector<uint8_t>& out, uint32_t value)
	{
		out.resize(out.size() + 4);
		StoreLe32(out.data() + out.size() - 4, value);
	}
	static void appendGuid(std::vector<uint8_t>& out, const Guid& guid)
	{
		out.resize(out.size() + kGuidSize);
		encodeGuid(guid, std::span<uint8_t, kGuidSize>(out.data() + out.size() - kGuidSize, kGuidSize));
	}
	static std::vector<uint8_t> vendorRequest(uint32_t code, const Guid& set, uint32_t propertyId,
						  const VendorRegisterBlock& block)
	{
		std::vector<uint8_t> request = op(code);
		appendGuid(request, set);
		append32(request, propertyId);
		request.resize(request.size() + kVendorBlockSize);
		encodeVendorBlock(block, std::span<uint8_t, kVendorBlockSize>(request.data() + request.size() - kVendorBlockSize,
									       kVendorBlockSize));
		return request;
	}

	// The model's reply, then the input's change to it: 0 none, 1 another status, 2 another
	// byte somewhere in the reply, 3 a reply cut short. Once the input is used up the camera
	// either answers on as the model does or falls silent (every request fails).
	int32_t ask(const std::vector<uint8_t>& request, std::vector<uint8_t>& payload)
	{
		++requests;
		if (input_.empty() && !answersToTheEnd_)
			return kFail;
		std::vector<uint8_t> reply = model_.handle(request.data(), request.size());
		if (!input_.empty()) {
			const uint8_t change = input_.byte();
			if (change % 4 == 1 && reply.size() >= 4)
				StoreLe32(reply.data(), input_.u32());
			else if (change % 4 == 2 && !reply.empty())
				reply[input_.pick(reply.size())] = input_.byte();
			else if (change % 4 == 3)
				reply.resize(input_.pick(reply.size() + 1));
		}
		if (reply.size() < 4)
			return kFail;
		payload.assign(reply.begin() + 4, reply.end());
		return static_cast<int32_t>(LoadLe32(reply.data()));
	}

	camsim::VirtualCamera& model_;
	fuzz::Input& input_;
	bool propertySet_;
	bool control_;
	bool answersToTheEnd_;
};

class OneDevice final : public VideoInputDevice {
public:
	OneDevice(std::string path, int32_t bindStatus, std::unique_ptr<CameraFilter> filter)
		: path_(std::move(path)), bindStatus_(bindStatus), filter_(std::move(filter))
	{
	}
	int32_t readDevicePath(std::string& path) override
	{
		path = path_;
		return kOk;
	}
	int32_t bindFilter(std::unique_ptr<CameraFilter>& filter) override
	{
		filter = std::move(filter_);
		return bindStatus_;
	}

private:
	std::string path_;
	int32_t bindStatus_;
	std::unique_ptr<CameraFilter> filter_;
};

class ListOfOne final : public VideoInputEnumerator {
public:
	explicit ListOfOne(std::unique_ptr<VideoInputDevice> device) : device_(std::move(device)) {}
	int32_t next(std::unique_ptr<VideoInputDevice>& device) override
	{
		if (!device_)
			return kFalse;
		device = std::move(device_);
		return kOk;
	}

private:
	std::unique_ptr<VideoInputDevice> device_;
};

class Enumerator final : public DeviceEnumerator {
public:
	explicit Enumerator(std::unique_ptr<VideoInputDevice> device) : device_(std::move(device)) {}
	int32_t createClassEnumerator(std::unique_ptr<VideoInputEnumerator>& enumerator) override
	{
		enumerator = std::make_unique<ListOfOne>(std::move(device_));
		return kOk;
	}

private:
	std::unique_ptr<VideoInputDevice> device_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	fuzz::Input input(data, size);
	camsim::CameraConfig config;
	config.keepLog = false;
	config.vendorRoute = static_cast<camsim::VendorRoute>(input.pick(3));
	config.topology = static_cast<camsim::Topology>(input.pick(3));
	config.extensionUnitNode = input.byte() % 8;
	// Busy answers cost a ready wait each; a few explore the ordinary path, a band around the
	// 50-test limit the give-up path, without paying for long waits on most inputs.
	const uint8_t busy = input.byte();
	config.busyTests = busy < 224 ? busy % 4 : 45 + busy % 10;
	const bool propertySet = input.flag();
	const bool control = input.flag();
	const int32_t bindStatus = input.flag() ? static_cast<int32_t>(input.u32()) : kOk;
	std::optional<uint32_t> knownNode;
	if (input.flag())
		knownNode = input.byte();
	const int outSize = 1 + static_cast<int>(input.byte() % 32);
	const bool answersToTheEnd = input.flag();
	camsim::VirtualCamera model("", config);

	auto filter = std::make_unique<BentFilter>(model, input, propertySet, control, answersToTheEnd);
	BentFilter* watched = filter.get();
	auto device = std::make_unique<OneDevice>(config.devicePath, bindStatus, std::move(filter));
	std::unique_ptr<VideoInputDevice> one = std::move(device);
	GetSnPlatform platform{[&one](std::unique_ptr<DeviceEnumerator>& out) {
				       out = std::make_unique<Enumerator>(std::move(one));
				       return kOk;
			       },
			       [](std::string_view) {}, [] {}};
	CameraState state;
	state.extensionUnitNode = knownNode;
	auto out = std::make_unique<char[]>(static_cast<std::size_t>(outSize));
	std::memset(out.get(), 0x7E, static_cast<std::size_t>(outSize));
	const int result = GetSnWith(state, platform, out.get(), outSize);
	fuzz::Require(result == -1 || result == 1, "GetSN result outside -1 and 1");
	if (result == -1) {
		for (int i = 0; i < outSize; ++i)
			fuzz::Require(out[static_cast<std::size_t>(i)] == 0x7E, "GetSN touched the buffer without a camera");
		return 0;
	}
	// A read is at most 4 requests, a write 2 (4 by the second route), a ready wait 50 reads,
	// plus the node search; far below this for 20 flash bytes.
	fuzz::Require(watched->requests < 40000, "GetSN made too many requests");
	const std::size_t length = std::strlen(out.get());
	fuzz::Require(length < static_cast<std::size_t>(outSize), "serial text without its terminator");
	for (std::size_t i = length; i < static_cast<std::size_t>(outSize); ++i)
		fuzz::Require(out[i] == 0, "serial text not zero-filled");
	return 0;
}
