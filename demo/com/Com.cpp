// Error object, apartment and creation by class id.
#include "kitcom/Com.h"
#include "kitcom/ComObject.h"

#include "Registry.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

using namespace kitcom;

namespace {

class ErrorInfo final : public RefCounted<ErrorInfo, IErrorInfo> {
public:
	ErrorInfo(const Guid& guid, BSTR source, BSTR description)
		: guid_(guid), source_(source), description_(description) {}
	virtual ~ErrorInfo()
	{
		SysFreeString(source_);
		SysFreeString(description_);
	}

	HRESULT QueryInterface(const IID& iid, void** object) override
	{
		if (!object)
			return E_POINTER;
		if (iid == IID_IUnknown || iid == IID_IErrorInfo) {
			*object = static_cast<IErrorInfo*>(this);
			AddRef();
			return S_OK;
		}
		*object = nullptr;
		return E_NOINTERFACE;
	}

	HRESULT GetGUID(Guid* guid) override
	{
		if (!guid)
			return E_POINTER;
		*guid = guid_;
		return S_OK;
	}
	HRESULT GetSource(BSTR* source) override { return copyOut(source_, source); }
	HRESULT GetDescription(BSTR* description) override { return copyOut(description_, description); }
	HRESULT GetHelpFile(BSTR* helpFile) override { return copyOut(nullptr, helpFile); }
	HRESULT GetHelpContext(std::uint32_t* helpContext) override
	{
		if (!helpContext)
			return E_POINTER;
		*helpContext = 0;
		return S_OK;
	}

private:
	static HRESULT copyOut(BSTR text, BSTR* out)
	{
		if (!out)
			return E_POINTER;
		*out = text ? SysAllocStringLen(text, SysStringLen(text)) : nullptr;
		return (text && !*out) ? E_OUTOFMEMORY : S_OK;
	}

	Guid guid_;
	BSTR source_;
	BSTR description_;
};

// Holds one reference; released when the thread ends.
struct ErrorSlot {
	IErrorInfo* info = nullptr;
	~ErrorSlot()
	{
		if (info)
			info->Release();
	}
};

thread_local ErrorSlot tErrorSlot;
thread_local int tApartmentDepth = 0;

std::string programDir()
{
	char path[PATH_MAX];
	const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
	if (n <= 0)
		return ".";
	std::string s(path, static_cast<std::size_t>(n));
	const std::size_t slash = s.rfind('/');
	return slash == std::string::npos ? "." : s.substr(0, slash);
}

std::string folderOf(const std::string& file)
{
	const std::size_t slash = file.rfind('/');
	return slash == std::string::npos ? "." : file.substr(0, slash);
}

using GetClassObjectFn = HRESULT (*)(const CLSID*, const IID*, void**);

} // namespace

KITCOM_API HRESULT SetErrorInfo(std::uint32_t reserved, IErrorInfo* info)
{
	if (reserved != 0)
		return E_INVALIDARG;
	if (info)
		info->AddRef();
	IErrorInfo* old = tErrorSlot.info;
	tErrorSlot.info = info;
	if (old)
		old->Release();
	return S_OK;
}

KITCOM_API HRESULT GetErrorInfo(std::uint32_t reserved, IErrorInfo** info)
{
	if (!info)
		return E_POINTER;
	*info = nullptr;
	if (reserved != 0)
		return E_INVALIDARG;
	*info = tErrorSlot.info;
	tErrorSlot.info = nullptr;
	return *info ? S_OK : S_FALSE;
}

KITCOM_API HRESULT KitCreateErrorInfo(const Guid* guid, const OLECHAR* source, const OLECHAR* description,
                                      IErrorInfo** info)
{
	if (!info)
		return E_POINTER;
	*info = nullptr;
	BSTR s = SysAllocString(source);
	BSTR d = SysAllocString(description);
	auto* made = new (std::nothrow) ErrorInfo(guid ? *guid : Guid{}, s, d);
	if (!made || (source && !s) || (description && !d)) {
		if (made)
			made->Release();
		else {
			SysFreeString(s);
			SysFreeString(d);
		}
		return E_OUTOFMEMORY;
	}
	*info = made;
	return S_OK;
}

KITCOM_API HRESULT CoInitialize(void*)
{
	return tApartmentDepth++ == 0 ? S_OK : S_FALSE;
}

KITCOM_API void CoUninitialize()
{
	if (tApartmentDepth > 0)
		--tApartmentDepth;
}

KITCOM_API HRESULT CoCreateInstance(const CLSID* clsid, IUnknown* outer, std::uint32_t, const IID* iid,
                                    void** object) try {
	if (!object)
		return E_POINTER;
	*object = nullptr;
	if (!clsid || !iid)
		return E_POINTER;
	if (tApartmentDepth == 0)
		return CO_E_NOTINITIALIZED;

	const std::string registry = componentRegistryPath(std::getenv("ORVIK_COMPONENTS"), programDir());
	std::ifstream in(registry, std::ios::binary);
	if (!in)
		return REGDB_E_CLASSNOTREG;
	std::stringstream text;
	text << in.rdbuf();
	char clsidText[39];
	KitGuidToString(clsid, clsidText);
	std::optional<std::string> library = findComponentPath(text.str(), clsidText);
	if (!library || library->empty())
		return REGDB_E_CLASSNOTREG;
	if (library->front() != '/')
		library = folderOf(registry) + '/' + *library;

	// Loaded libraries stay: objects they made may outlive any count we could keep.
	void* handle = dlopen(library->c_str(), RTLD_NOW | RTLD_LOCAL);
	if (!handle)
		return E_MOD_NOT_FOUND;
	auto getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
	if (!getClassObject)
		return CO_E_ERRORINDLL;

	IClassFactory* factory = nullptr;
	HRESULT hr = getClassObject(clsid, &IID_IClassFactory, reinterpret_cast<void**>(&factory));
	if (Failed(hr))
		return hr;
	if (!factory)
		return E_UNEXPECTED;
	hr = factory->CreateInstance(outer, *iid, object);
	factory->Release();
	return hr;
} catch (const std::bad_alloc&) {
	return E_OUTOFMEMORY;
} catch (...) {
	return E_UNEXPECTED;
}
