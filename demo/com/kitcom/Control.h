#pragma once
// What a control library must offer so that the demo's host can create, activate and show
// it. Build a control against this header, Com.h and (for the capture control) Tessel.h.
//
// A control library is a shared library that exports exactly
//
//   extern "C" kitcom::HRESULT DllGetClassObject(const kitcom::CLSID* clsid,
//                                                const kitcom::IID* iid, void** object);
//
// which answers IID_IClassFactory (and IID_IUnknown) for each class id it serves and
// CLASS_E_CLASSNOTAVAILABLE for any other. The factory's CreateInstance makes the control
// object. That object answers QueryInterface for at least IUnknown, IDispatch (its
// automation object: the properties by dispatch id) and IHostedControl below; the capture
// control also answers ITessel. The library is registered under its class id in the
// component registry (see CoCreateInstance in Com.h).
//
// The host's order of calls:
//   1. CoCreateInstance for IUnknown;
//   2. activation, at the host's first request for the automation object:
//      Load (the persisted state the host keeps for the control, or none), then
//      Advise (the host's event sink for the control's event interface);
//   3. when the hosting widget is shown: DoVerbInPlace with the hosting widget and its
//      area; SetObjectRects whenever that area changes;
//   4. when the host goes away: Unadvise, Close (state is not saved), Release.

#include "kitcom/Com.h"

#include <cstddef>
#include <utility>

class QWidget;

namespace kitcom {

// {6A0B5B51-8D2C-4F8E-9D3A-2E7C1B4F0A61}
constexpr IID IID_IHostedControl{0x6A0B5B51, 0x8D2C, 0x4F8E, {0x9D, 0x3A, 0x2E, 0x7C, 0x1B, 0x4F, 0x0A, 0x61}};

// Stock properties that a host may keep in step with its own.
constexpr DISPID DISPID_BACKCOLOR = -501; // VT_I4, 0x00BBGGRR
constexpr DISPID DISPID_FONT = -512;      // VT_BSTR, the toolkit's font description text
constexpr DISPID DISPID_ENABLED = -514;   // VT_BOOL
constexpr DISPID DISPID_CAPTION = -518;   // VT_BSTR

class IHostedControl : public IUnknown {
public:
	// The control's persisted state; data is nullptr and size 0 when the host has none,
	// and the control starts fresh. The control copies what it needs.
	virtual HRESULT Load(const std::uint8_t* data, std::uint32_t size) = 0;
	// Connects the host's event sink. eventIid must be the control's event interface; the
	// control fires an event by calling sink->Invoke(eventDispid, ..., DISPATCH_METHOD, args).
	virtual HRESULT Advise(const IID& eventIid, IDispatch* sink) = 0;
	virtual HRESULT Unadvise() = 0;
	// Shows the control inside host, a widget of the same process and toolkit, in the
	// rectangle given in host's coordinates. The control may create child widgets of host
	// and must remove them in Close.
	virtual HRESULT DoVerbInPlace(QWidget* host, std::int32_t left, std::int32_t top,
	                              std::int32_t width, std::int32_t height) = 0;
	virtual HRESULT SetObjectRects(std::int32_t left, std::int32_t top, std::int32_t width,
	                               std::int32_t height) = 0;
	// Leaves the place, drops the event sink; the object stays alive until released.
	virtual HRESULT Close() = 0;

protected:
	~IHostedControl() = default;
};

// A counted reference.
template <class T>
class ComPtr {
public:
	ComPtr() = default;
	ComPtr(std::nullptr_t) {}
	ComPtr(const ComPtr& other) : p_(other.p_) { if (p_) p_->AddRef(); }
	ComPtr(ComPtr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
	~ComPtr() { reset(); }
	ComPtr& operator=(ComPtr other) noexcept { std::swap(p_, other.p_); return *this; }

	// Takes over a reference the caller already owns.
	static ComPtr attach(T* p) { ComPtr r; r.p_ = p; return r; }
	// Adds a reference of its own.
	static ComPtr share(T* p) { if (p) p->AddRef(); return attach(p); }

	void reset() { if (p_) { T* p = p_; p_ = nullptr; p->Release(); } }
	T* get() const { return p_; }
	T* operator->() const { return p_; }
	explicit operator bool() const { return p_ != nullptr; }
	// For out arguments: empties the pointer and gives its address.
	T** put() { reset(); return &p_; }
	void** putVoid() { reset(); return reinterpret_cast<void**>(&p_); }

	template <class U>
	HRESULT queryInterface(const IID& iid, ComPtr<U>& out) const {
		if (!p_) return E_POINTER;
		return p_->QueryInterface(iid, out.putVoid());
	}

private:
	T* p_ = nullptr;
};

} // namespace kitcom
