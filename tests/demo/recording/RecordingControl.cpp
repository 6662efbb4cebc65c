#include "RecordingControl.h"

#include "kitcom/ComObject.h"

#include <QString>

#include <new>
#include <string>

using namespace kitcom;

namespace {

RecordingState& state()
{
	static RecordingState s = [] {
		RecordingState fresh;
		fresh.reset();
		return fresh;
	}();
	return s;
}

std::string utf8(const char16_t* text, std::size_t length)
{
	return QString::fromUtf16(text, static_cast<qsizetype>(length)).toStdString();
}

std::string quoted(BSTR text)
{
	return '"' + utf8(text ? text : u"", SysStringLen(text)) + '"';
}

std::string arg(std::int32_t n) { return std::to_string(n); }
std::string arg(BSTR text) { return quoted(text); }

template <class... A>
std::string callText(const char* name, A... args)
{
	std::string out = std::string(name) + '(';
	bool first = true;
	((out += (first ? "" : ","), out += arg(args), first = false), ...);
	return out + ')';
}

class RecordingControl final : public RefCounted<RecordingControl, ITessel, IHostedControl> {
public:
	RecordingControl() { ++state().liveObjects; }

	HRESULT QueryInterface(const IID& iid, void** object) override
	{
		if (!object)
			return E_POINTER;
		*object = nullptr;
		if (iid == IID_ITessel) {
			++state().tesselQueries;
			if (state().withoutTessel)
				return E_NOINTERFACE;
			*object = static_cast<ITessel*>(this);
		} else if (iid == IID_IUnknown || iid == IID_IDispatch) {
			*object = static_cast<ITessel*>(this);
		} else if (iid == IID_IHostedControl) {
			*object = static_cast<IHostedControl*>(this);
		} else {
			return E_NOINTERFACE;
		}
		AddRef();
		return S_OK;
	}

	// IDispatch: the published properties, kept as they were put.
	HRESULT GetTypeInfoCount(std::uint32_t* count) override
	{
		*count = 0;
		return S_OK;
	}
	HRESULT GetTypeInfo(std::uint32_t, std::uint32_t, ITypeInfo**) override { return E_NOTIMPL; }
	HRESULT GetIDsOfNames(const IID&, OLECHAR**, std::uint32_t, std::uint32_t, DISPID*) override
	{
		return DISP_E_UNKNOWNNAME;
	}
	HRESULT Invoke(DISPID id, const IID&, std::uint32_t, std::uint16_t flags, DISPPARAMS* params, VARIANT* result,
	               EXCEPINFO*, std::uint32_t*) override
	{
		RecordingState& s = state();
		if (flags & DISPATCH_PROPERTYPUT) {
			if (!params || params->cArgs != 1)
				return DISP_E_BADPARAMCOUNT;
			const VARIANT& v = params->rgvarg[0];
			PropertyValue p;
			p.vt = v.vt;
			if (v.vt == VT_BSTR)
				p.text.assign(v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal));
			else if (v.vt == VT_I4)
				p.number = v.lVal;
			else if (v.vt == VT_BOOL || v.vt == VT_I2)
				p.number = v.iVal;
			else
				return DISP_E_TYPEMISMATCH;
			s.properties[id] = p;
			s.propertyCalls.push_back("put " + std::to_string(id) + "=" +
			                          (v.vt == VT_BSTR ? quoted(v.bstrVal) : std::to_string(p.number)));
			return S_OK;
		}
		if (flags & DISPATCH_PROPERTYGET) {
			s.propertyCalls.push_back("get " + std::to_string(id));
			auto it = s.properties.find(id);
			if (it == s.properties.end() || !result)
				return DISP_E_MEMBERNOTFOUND;
			result->vt = it->second.vt;
			if (it->second.vt == VT_BSTR)
				result->bstrVal = SysAllocStringLen(it->second.text.data(), static_cast<std::uint32_t>(it->second.text.size()));
			else if (it->second.vt == VT_I4)
				result->lVal = it->second.number;
			else
				result->iVal = static_cast<std::int16_t>(it->second.number);
			return S_OK;
		}
		return DISP_E_MEMBERNOTFOUND;
	}

	// IHostedControl
	HRESULT Load(const std::uint8_t* data, std::uint32_t size) override
	{
		state().hostCalls.push_back("Load(" + std::to_string(size) + ")");
		state().loadedState.assign(data, data + size);
		return S_OK;
	}
	HRESULT Advise(const IID& eventIid, IDispatch* sink) override
	{
		state().hostCalls.push_back(eventIid == DIID_ITesselEvents ? "Advise(events)" : "Advise(other)");
		if (!(eventIid == DIID_ITesselEvents))
			return E_NOINTERFACE;
		dropSink();
		sink->AddRef();
		state().eventSink = sink;
		return S_OK;
	}
	HRESULT Unadvise() override
	{
		state().hostCalls.push_back("Unadvise");
		dropSink();
		return S_OK;
	}
	HRESULT DoVerbInPlace(QWidget*, std::int32_t left, std::int32_t top, std::int32_t width,
	                      std::int32_t height) override
	{
		state().hostCalls.push_back(callText("DoVerbInPlace", left, top, width, height));
		return S_OK;
	}
	HRESULT SetObjectRects(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height) override
	{
		state().hostCalls.push_back(callText("SetObjectRects", left, top, width, height));
		return S_OK;
	}
	HRESULT Close() override
	{
		state().hostCalls.push_back("Close");
		dropSink();
		return S_OK;
	}

	// ITessel
	HRESULT StopPreview() override { return finish(kEntryStopPreview, callText("StopPreview")); }
	HRESULT SaveImage(std::int32_t mode, BSTR file, std::int32_t deskew, std::int32_t crop, std::int32_t level,
	                  std::int32_t* result) override
	{
		return finish(kEntrySaveImage, callText("SaveImage", mode, file, deskew, crop, level), result);
	}
	HRESULT StartPreview(std::int32_t index, std::int32_t* result) override
	{
		return finish(kEntryStartPreview, callText("StartPreview", index), result);
	}
	HRESULT SetJpegQuality(std::int32_t quality) override
	{
		return finish(kEntrySetJpegQuality, callText("SetJpegQuality", quality));
	}
	HRESULT GetJpegQuality(std::int32_t* result) override
	{
		return finish(kEntryGetJpegQuality, callText("GetJpegQuality"), result);
	}
	HRESULT SetCaptureMode(std::int32_t mode) override
	{
		return finish(kEntrySetCaptureMode, callText("SetCaptureMode", mode));
	}
	HRESULT GetBarcode(BSTR* result) override { return finishText(kEntryGetBarcode, callText("GetBarcode"), result); }
	HRESULT GetControlVersion(BSTR* result) override
	{
		return finishText(kEntryGetControlVersion, callText("GetControlVersion"), result);
	}
	HRESULT DeskewImage(BSTR source, BSTR target, std::int32_t* result) override
	{
		return finish(kEntryDeskewImage, callText("DeskewImage", source, target), result);
	}
	HRESULT GetResolution(BSTR* result) override
	{
		return finishText(kEntryGetResolution, callText("GetResolution"), result);
	}
	HRESULT SetResolution(std::int32_t width, std::int32_t height, std::int32_t* result) override
	{
		return finish(kEntrySetResolution, callText("SetResolution", width, height), result);
	}
	HRESULT Rotate(std::int32_t angle) override { return finish(kEntryRotate, callText("Rotate", angle)); }
	HRESULT SetVideoSizeMode(std::int32_t mode) override
	{
		return finish(kEntrySetVideoSizeMode, callText("SetVideoSizeMode", mode));
	}
	HRESULT SaveImageToBuffer(std::int32_t mode, std::uint8_t* buffer, std::int32_t size, std::int32_t deskew,
	                          std::int32_t crop, std::int32_t level, std::int32_t* result) override
	{
		// The buffer is shown by what it holds: the host promises size zero bytes.
		std::string contents = "<null>";
		if (buffer) {
			bool zero = true;
			for (std::int32_t i = 0; i < size && zero; ++i)
				zero = buffer[i] == 0;
			contents = zero ? "<zeros>" : "<dirty>";
		}
		std::string text = "SaveImageToBuffer(" + arg(mode) + "," + contents + "," + arg(size) + "," + arg(deskew) +
		                   "," + arg(crop) + "," + arg(level) + ")";
		return finish(kEntrySaveImageToBuffer, text, result);
	}
	HRESULT SwitchCamera(std::int32_t value) override
	{
		return finish(kEntrySwitchCamera, callText("SwitchCamera", value));
	}
	HRESULT UploadImage(std::int32_t mode, std::int32_t deskew, std::int32_t crop, std::int32_t level, BSTR page,
	                    BSTR cookie, std::int32_t* result) override
	{
		return finish(kEntryUploadImage, callText("UploadImage", mode, deskew, crop, level, page, cookie), result);
	}
	HRESULT SaveSelection(BSTR file) override { return finish(kEntrySaveSelection, callText("SaveSelection", file)); }
	HRESULT LoadSelection(BSTR file, std::int32_t* result) override
	{
		return finish(kEntryLoadSelection, callText("LoadSelection", file), result);
	}
	HRESULT ShowPic(std::int32_t value) override { return finish(kEntryShowPic, callText("ShowPic", value)); }
	HRESULT HidePic() override { return finish(kEntryHidePic, callText("HidePic")); }
	HRESULT MergePdf(BSTR pictures, BSTR pdf, std::int32_t* result) override
	{
		return finish(kEntryMergePdf, callText("MergePdf", pictures, pdf), result);
	}
	HRESULT MergeIdCard(BSTR first, BSTR second, BSTR target) override
	{
		return finish(kEntryMergeIdCard, callText("MergeIdCard", first, second, target));
	}
	HRESULT AutoCapture(std::int32_t* result) override
	{
		return finish(kEntryAutoCapture, callText("AutoCapture"), result);
	}
	HRESULT ShowSetting() override { return finish(kEntryShowSetting, callText("ShowSetting")); }
	HRESULT OpenCamera(BSTR index, BSTR* result) override
	{
		return finishText(kEntryOpenCamera, callText("OpenCamera", index), result);
	}

private:
	~RecordingControl()
	{
		dropSink();
		--state().liveObjects;
	}

	static void dropSink()
	{
		if (IDispatch* sink = state().eventSink) {
			state().eventSink = nullptr;
			sink->Release();
		}
	}

	// Records the call, then fails it as told or stores its results.
	static HRESULT finish(int entry, std::string text, std::int32_t* number = nullptr, BSTR* textResult = nullptr)
	{
		RecordingState& s = state();
		s.calls.push_back({entry, std::move(text)});
		if (auto f = s.failures.find(entry); f != s.failures.end()) {
			if (!f->second.description.empty()) {
				IErrorInfo* info = nullptr;
				if (KitCreateErrorInfo(&IID_ITessel, u"Tessel", f->second.description.c_str(), &info) == S_OK) {
					SetErrorInfo(0, info);
					info->Release();
				}
			}
			return f->second.hr;
		}
		if (number) {
			auto n = s.numbers.find(entry);
			*number = n == s.numbers.end() ? 0 : n->second;
		}
		if (textResult) {
			if (auto t = s.texts.find(entry); t != s.texts.end())
				*textResult = SysAllocStringLen(t->second.data(), static_cast<std::uint32_t>(t->second.size()));
		}
		auto code = s.successCodes.find(entry);
		return code == s.successCodes.end() ? S_OK : code->second;
	}
	static HRESULT finishText(int entry, std::string text, BSTR* result)
	{
		return finish(entry, std::move(text), nullptr, result);
	}

	friend RefCounted;
};

class Factory final : public StaticClassFactory {
public:
	HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override
	{
		if (!object)
			return E_POINTER;
		*object = nullptr;
		if (outer)
			return CLASS_E_NOAGGREGATION;
		if (Failed(state().createResult))
			return state().createResult;
		auto* control = new (std::nothrow) RecordingControl;
		if (!control)
			return E_OUTOFMEMORY;
		const HRESULT hr = control->QueryInterface(iid, object);
		control->Release();
		return hr;
	}
};

Factory gFactory;

} // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID* clsid, const IID* iid,
                                                                            void** object)
{
	if (!clsid || !iid || !object)
		return E_POINTER;
	if (!(*clsid == CLSID_Tessel))
		return CLASS_E_CLASSNOTAVAILABLE;
	return gFactory.QueryInterface(*iid, object);
}

extern "C" RecordingState* RecordingControlState()
{
	return &state();
}
