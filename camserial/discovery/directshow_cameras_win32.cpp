#include "discovery/directshow_cameras_win32.h"

// windows.h before the DirectShow and kernel-streaming headers, which build on its types.
#include <windows.h>
#include <dshow.h>
#include <ks.h>
#include <ksproxy.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

namespace camserial {

namespace {

// The platform's identifiers, spelled out here so that the library needs no GUID libraries.
constexpr GUID kClsidSystemDeviceEnum{0x62BE5D10, 0x60EB, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
constexpr GUID kIidCreateDevEnum{0x29840822, 0x5B84, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
constexpr GUID kClsidVideoInputDeviceCategory{0x860BB310, 0x5D01, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
constexpr GUID kIidPropertyBag{0x55272A00, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
constexpr GUID kIidBaseFilter{0x56A86895, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr GUID kIidKsPropertySet{0x31EFAC30, 0x515C, 0x11D0, {0xA9, 0xAA, 0x00, 0xAA, 0x00, 0x61, 0xBE, 0x93}};
constexpr GUID kIidKsControl{0x28F54685, 0x06FD, 0x11D2, {0xB2, 0x7A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
// KSPROPSETID_Topology: the filter's node list, asked of the filter itself since the
// topology-information interface has no declaration in this tool chain.
constexpr GUID kPropsetTopology{0x720D4AC0, 0x7533, 0x11D0, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
constexpr ULONG kTopologyNodes = 0; // KSPROPERTY_TOPOLOGY_NODES
constexpr ULONG kPropertyGet = 1;   // KSPROPERTY_TYPE_GET

static_assert(sizeof(KSP_NODE) == 32, "the extension-unit header is 32 bytes");

GUID ToGuid(const Guid &guid)
{
	GUID out;
	out.Data1 = guid.data1;
	out.Data2 = guid.data2;
	out.Data3 = guid.data3;
	std::copy(guid.data4.begin(), guid.data4.end(), std::begin(out.Data4));
	return out;
}

Guid FromGuid(const GUID &guid)
{
	Guid out;
	out.data1 = guid.Data1;
	out.data2 = guid.Data2;
	out.data3 = guid.Data3;
	std::copy(std::begin(guid.Data4), std::end(guid.Data4), out.data4.begin());
	return out;
}

// Owns one reference to a COM object.
template <typename T>
class ComRef {
public:
	ComRef() = default;
	explicit ComRef(T *p) : p_(p) {}
	~ComRef()
	{
		if (p_)
			p_->Release();
	}
	ComRef(ComRef &&other) noexcept : p_(other.p_) { other.p_ = nullptr; }
	ComRef(const ComRef &) = delete;
	ComRef &operator=(const ComRef &) = delete;

	T *get() const { return p_; }
	T *operator->() const { return p_; }
	T **put() { return &p_; }
	void **putVoid() { return reinterpret_cast<void **>(&p_); }
	// Hands the reference over to a new owner.
	T *release() { return std::exchange(p_, nullptr); }

private:
	T *p_ = nullptr;
};

template <typename T>
ComRef<T> Query(IUnknown *object, const GUID &iid)
{
	T *found = nullptr;
	if (FAILED(object->QueryInterface(iid, reinterpret_cast<void **>(&found))))
		found = nullptr;
	return ComRef<T>(found);
}

class KsCameraFilter final : public CameraFilter {
public:
	explicit KsCameraFilter(IBaseFilter *filter) : filter_(filter) {}

	bool offersPropertySet() const override { return Query<IKsPropertySet>(filter_.get(), kIidKsPropertySet).get(); }
	bool offersControl() const override { return Query<IKsControl>(filter_.get(), kIidKsControl).get(); }

	int32_t vendorSet(const Guid &set, uint32_t propertyId, const VendorRegisterBlock &block) override
	{
		ComRef<IKsPropertySet> properties = Query<IKsPropertySet>(filter_.get(), kIidKsPropertySet);
		if (!properties.get())
			return kNoInterface;
		uint8_t instance[kVendorBlockSize];
		uint8_t data[kVendorBlockSize];
		encodeVendorBlock(block, instance);
		encodeVendorBlock(block, data);
		return properties->Set(ToGuid(set), propertyId, instance, sizeof instance, data, sizeof data);
	}

	int32_t vendorGet(const Guid &set, uint32_t propertyId, VendorRegisterBlock &block) override
	{
		ComRef<IKsPropertySet> properties = Query<IKsPropertySet>(filter_.get(), kIidKsPropertySet);
		if (!properties.get())
			return kNoInterface;
		uint8_t instance[kVendorBlockSize];
		uint8_t data[kVendorBlockSize];
		encodeVendorBlock(block, instance);
		encodeVendorBlock(block, data);
		DWORD returned = 0;
		const HRESULT status =
			properties->Get(ToGuid(set), propertyId, instance, sizeof instance, data, sizeof data, &returned);
		if (SUCCEEDED(status))
			block = decodeVendorBlock(data);
		return status;
	}

	int32_t nodeCount(uint32_t &count) override
	{
		std::vector<GUID> types;
		const int32_t status = topologyNodes(types);
		if (status >= 0)
			count = static_cast<uint32_t>(types.size());
		return status;
	}

	int32_t nodeType(uint32_t node, Guid &type) override
	{
		std::vector<GUID> types;
		const int32_t status = topologyNodes(types);
		if (status < 0)
			return status;
		if (node >= types.size())
			return kNotFound;
		type = FromGuid(types[node]);
		return status;
	}

	int32_t nodeProperty(uint32_t node, const Guid &set, uint32_t propertyId, uint32_t flags, std::span<uint8_t> data,
			     size_t &returned) override
	{
		returned = 0;
		ComRef<IKsControl> control = Query<IKsControl>(filter_.get(), kIidKsControl);
		if (!control.get())
			return kNoInterface;
		KSP_NODE request{};
		request.Property.Set = ToGuid(set);
		request.Property.Id = propertyId;
		request.Property.Flags = flags;
		request.NodeId = node;
		request.Reserved = 0;
		ULONG bytes = 0;
		const HRESULT status = control->KsProperty(&request.Property, sizeof request,
							   data.empty() ? nullptr : data.data(),
							   static_cast<ULONG>(data.size()), &bytes);
		returned = std::min<size_t>(bytes, data.size());
		return status;
	}

private:
	// KSPROPERTY_TOPOLOGY_NODES answers a KSMULTIPLE_ITEM header and one node type per node.
	int32_t topologyNodes(std::vector<GUID> &types)
	{
		ComRef<IKsControl> control = Query<IKsControl>(filter_.get(), kIidKsControl);
		if (!control.get())
			return kNoInterface;
		KSPROPERTY request{};
		request.Set = kPropsetTopology;
		request.Id = kTopologyNodes;
		request.Flags = kPropertyGet;
		ULONG needed = 0;
		HRESULT status = control->KsProperty(&request, sizeof request, nullptr, 0, &needed);
		if (needed < sizeof(KSMULTIPLE_ITEM))
			return FAILED(status) ? status : kFail;
		std::vector<uint8_t> buffer(needed);
		ULONG got = 0;
		status = control->KsProperty(&request, sizeof request, buffer.data(), needed, &got);
		if (FAILED(status))
			return status;
		if (got < sizeof(KSMULTIPLE_ITEM))
			return kFail;
		KSMULTIPLE_ITEM header;
		std::memcpy(&header, buffer.data(), sizeof header);
		const size_t fit = (std::min<size_t>(got, header.Size) - sizeof header) / sizeof(GUID);
		const size_t count = std::min<size_t>(header.Count, fit);
		types.resize(count);
		std::memcpy(types.data(), buffer.data() + sizeof header, count * sizeof(GUID));
		return status;
	}

	ComRef<IBaseFilter> filter_;
};

class DirectShowDevice final : public VideoInputDevice {
public:
	explicit DirectShowDevice(IMoniker *moniker) : moniker_(moniker) {}

	int32_t readDevicePath(std::string &path) override
	{
		ComRef<IPropertyBag> bag;
		HRESULT status = moniker_->BindToStorage(nullptr, nullptr, kIidPropertyBag, bag.putVoid());
		if (FAILED(status))
			return status;
		if (!bag.get())
			return kFail;
		VARIANT value;
		::VariantInit(&value);
		value.vt = VT_BSTR;
		status = bag->Read(L"DevicePath", &value, nullptr);
		if (FAILED(status))
			return status;
		if (value.vt != VT_BSTR || !value.bstrVal) {
			::VariantClear(&value);
			return kFail;
		}
		// The process's current code page; device paths are plain ASCII.
		const int wide = static_cast<int>(::SysStringLen(value.bstrVal));
		const int size = ::WideCharToMultiByte(CP_ACP, 0, value.bstrVal, wide, nullptr, 0, nullptr, nullptr);
		path.assign(static_cast<size_t>(size > 0 ? size : 0), '\0');
		if (size > 0)
			::WideCharToMultiByte(CP_ACP, 0, value.bstrVal, wide, path.data(), size, nullptr, nullptr);
		::VariantClear(&value);
		return status;
	}

	int32_t bindFilter(std::unique_ptr<CameraFilter> &filter) override
	{
		ComRef<IBaseFilter> bound;
		const HRESULT status = moniker_->BindToObject(nullptr, nullptr, kIidBaseFilter, bound.putVoid());
		if (status == S_OK && bound.get())
			filter = std::make_unique<KsCameraFilter>(bound.release());
		return status;
	}

private:
	ComRef<IMoniker> moniker_;
};

class DirectShowEnumerator final : public VideoInputEnumerator {
public:
	explicit DirectShowEnumerator(IEnumMoniker *monikers) : monikers_(monikers) {}

	int32_t next(std::unique_ptr<VideoInputDevice> &device) override
	{
		ComRef<IMoniker> moniker;
		ULONG fetched = 0;
		const HRESULT status = monikers_->Next(1, moniker.put(), &fetched);
		if (status == S_OK && moniker.get())
			device = std::make_unique<DirectShowDevice>(moniker.release());
		return status;
	}

private:
	ComRef<IEnumMoniker> monikers_;
};

class DirectShowDeviceEnumerator final : public DeviceEnumerator {
public:
	explicit DirectShowDeviceEnumerator(ICreateDevEnum *devices) : devices_(devices) {}

	int32_t createClassEnumerator(std::unique_ptr<VideoInputEnumerator> &enumerator) override
	{
		ComRef<IEnumMoniker> monikers;
		const HRESULT status = devices_->CreateClassEnumerator(kClsidVideoInputDeviceCategory, monikers.put(), 0);
		if (status != S_OK || !monikers.get())
			return status == S_OK ? kFail : status;
		monikers->Reset();
		enumerator = std::make_unique<DirectShowEnumerator>(monikers.release());
		return status;
	}

private:
	ComRef<ICreateDevEnum> devices_;
};

} // namespace

int32_t CreateDirectShowDeviceEnumerator(std::unique_ptr<DeviceEnumerator> &out)
{
	// The calling thread becomes a single-threaded apartment; COM is never uninitialised.
	(void)::CoInitialize(nullptr);
	ComRef<ICreateDevEnum> devices;
	const HRESULT status = ::CoCreateInstance(kClsidSystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
						  kIidCreateDevEnum, devices.putVoid());
	if (status != S_OK || !devices.get())
		return status == S_OK ? kFail : status;
	out = std::make_unique<DirectShowDeviceEnumerator>(devices.release());
	return status;
}

} // namespace camserial
