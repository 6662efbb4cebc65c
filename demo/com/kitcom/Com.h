#pragma once
// The component layer of the demo: the small part of a component object model that the
// demo host and a capture control need to meet in one process.
//
// A control author builds against this header, kitcom/Control.h and kitcom/Tessel.h, and
// links libkitcom. Host and control must share that one library: text strings allocated
// by one side are freed by the other, and the per-thread error object lives in it.
//
// Memory layout rules that make a control built by anyone else fit:
//  - interfaces are C++ classes with only pure virtual (or reserved) methods and no virtual
//    destructor, so the method table holds exactly the declared methods, in order;
//  - every method returns an HRESULT, value results come back through a last pointer
//    argument that the caller owns;
//  - texts are BSTRs (see below); GUIDs have the layout of struct Guid.

#include <cstdint>

#define KITCOM_API extern "C" __attribute__((visibility("default")))

namespace kitcom {

using HRESULT = std::int32_t;
using OLECHAR = char16_t;
// Length-prefixed UTF-16 text: the pointer addresses the first character; the 32-bit
// byte length sits just before it and a zero character follows the text. nullptr is a
// valid empty text. Allocate and free only with the Sys* functions below.
using BSTR = OLECHAR*;
using DISPID = std::int32_t;
using VARIANT_BOOL = std::int16_t; // -1 true, 0 false

constexpr VARIANT_BOOL kVariantTrue = -1;
constexpr VARIANT_BOOL kVariantFalse = 0;

struct Guid {
	std::uint32_t data1;
	std::uint16_t data2;
	std::uint16_t data3;
	std::uint8_t data4[8];

	friend constexpr bool operator==(const Guid&, const Guid&) = default;
};
static_assert(sizeof(Guid) == 16);
using IID = Guid;
using CLSID = Guid;

// Success rule: zero and positive values succeed, negative values fail.
constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool Failed(HRESULT hr) { return hr < 0; }

constexpr HRESULT hresult(std::uint32_t bits) { return static_cast<HRESULT>(bits); }
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_UNEXPECTED = hresult(0x8000FFFF);
constexpr HRESULT E_NOTIMPL = hresult(0x80004001);
constexpr HRESULT E_NOINTERFACE = hresult(0x80004002);
constexpr HRESULT E_POINTER = hresult(0x80004003);
constexpr HRESULT E_ABORT = hresult(0x80004004);
constexpr HRESULT E_FAIL = hresult(0x80004005);
constexpr HRESULT E_ACCESSDENIED = hresult(0x80070005);
constexpr HRESULT E_OUTOFMEMORY = hresult(0x8007000E);
constexpr HRESULT E_INVALIDARG = hresult(0x80070057);
constexpr HRESULT E_FILE_NOT_FOUND = hresult(0x80070002);
constexpr HRESULT E_PATH_NOT_FOUND = hresult(0x80070003);
constexpr HRESULT E_MOD_NOT_FOUND = hresult(0x8007007E);
constexpr HRESULT E_PROC_NOT_FOUND = hresult(0x8007007F);
constexpr HRESULT CLASS_E_NOAGGREGATION = hresult(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hresult(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = hresult(0x80040154);
constexpr HRESULT CO_E_NOTINITIALIZED = hresult(0x800401F0);
constexpr HRESULT CO_E_ERRORINDLL = hresult(0x800401F9);
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = hresult(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = hresult(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = hresult(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = hresult(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = hresult(0x80020006);
constexpr HRESULT DISP_E_BADPARAMCOUNT = hresult(0x8002000E);

// {00000000-0000-0000-C000-000000000046}
constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {00020400-0000-0000-C000-000000000046}
constexpr IID IID_IDispatch{0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {00000001-0000-0000-C000-000000000046}
constexpr IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {1CF2B120-547D-101B-8E65-08002B2BD119}
constexpr IID IID_IErrorInfo{0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

class IUnknown {
public:
	// Entry 0. Stores an AddRef'ed pointer in *object, or nullptr and E_NOINTERFACE.
	virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
	virtual std::uint32_t AddRef() = 0;  // entry 1
	virtual std::uint32_t Release() = 0; // entry 2; the object deletes itself at zero

protected:
	~IUnknown() = default;
};

enum VarType : std::uint16_t {
	VT_EMPTY = 0,
	VT_I2 = 2,
	VT_I4 = 3,
	VT_BSTR = 8,
	VT_DISPATCH = 9,
	VT_ERROR = 10,
	VT_BOOL = 11,
	VT_UNKNOWN = 13,
	VT_BYREF = 0x4000,
};

class IDispatch;

// The tagged value that crosses IDispatch. Only the kinds in VarType are used. A VARIANT
// that holds a BSTR or an interface owns it (VariantClear releases it); VT_BYREF values
// point at caller-owned storage.
struct VARIANT {
	std::uint16_t vt = VT_EMPTY;
	std::uint16_t reserved[3] = {};
	union {
		std::int16_t iVal;
		std::int32_t lVal;
		VARIANT_BOOL boolVal;
		HRESULT scode;
		BSTR bstrVal;
		IUnknown* punkVal;
		IDispatch* pdispVal;
		std::int16_t* piVal; // VT_I2 | VT_BYREF
		void* byref;
	};
	VARIANT() : lVal(0) {}
};

constexpr DISPID DISPID_PROPERTYPUT = -3;
constexpr std::uint16_t DISPATCH_METHOD = 1;
constexpr std::uint16_t DISPATCH_PROPERTYGET = 2;
constexpr std::uint16_t DISPATCH_PROPERTYPUT = 4;

// Arguments of Invoke, last argument first (rgvarg[0] is the last one).
struct DISPPARAMS {
	VARIANT* rgvarg = nullptr;
	DISPID* rgdispidNamedArgs = nullptr;
	std::uint32_t cArgs = 0;
	std::uint32_t cNamedArgs = 0;
};

struct EXCEPINFO {
	std::uint16_t wCode = 0;
	std::uint16_t wReserved = 0;
	BSTR bstrSource = nullptr;
	BSTR bstrDescription = nullptr;
	BSTR bstrHelpFile = nullptr;
	std::uint32_t dwHelpContext = 0;
	void* pvReserved = nullptr;
	void* pfnDeferredFillIn = nullptr;
	HRESULT scode = 0;
};

class ITypeInfo; // never defined: type information is not offered

class IDispatch : public IUnknown {
public:
	virtual HRESULT GetTypeInfoCount(std::uint32_t* count) = 0;                              // 3
	virtual HRESULT GetTypeInfo(std::uint32_t index, std::uint32_t lcid, ITypeInfo** info) = 0; // 4
	virtual HRESULT GetIDsOfNames(const IID& riid, OLECHAR** names, std::uint32_t count,
	                              std::uint32_t lcid, DISPID* ids) = 0;                       // 5
	// Entry 6. flags is one of the DISPATCH_* values; a property put passes its value as
	// the one argument, named DISPID_PROPERTYPUT.
	virtual HRESULT Invoke(DISPID id, const IID& riid, std::uint32_t lcid, std::uint16_t flags,
	                       DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
	                       std::uint32_t* argError) = 0;

protected:
	~IDispatch() = default;
};

class IClassFactory : public IUnknown {
public:
	// outer must be nullptr (aggregation is not offered: CLASS_E_NOAGGREGATION).
	virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) = 0;
	virtual HRESULT LockServer(std::int32_t lock) = 0;

protected:
	~IClassFactory() = default;
};

// The per-thread error object: a failing method may leave a description here for the
// calling thread (SetErrorInfo) right before it returns its failing HRESULT.
class IErrorInfo : public IUnknown {
public:
	virtual HRESULT GetGUID(Guid* guid) = 0;
	virtual HRESULT GetSource(BSTR* source) = 0;
	virtual HRESULT GetDescription(BSTR* description) = 0;
	virtual HRESULT GetHelpFile(BSTR* helpFile) = 0;
	virtual HRESULT GetHelpContext(std::uint32_t* helpContext) = 0;

protected:
	~IErrorInfo() = default;
};

} // namespace kitcom

// ---- Text strings --------------------------------------------------------------------
// Copies a zero-terminated text; nullptr in gives nullptr out.
KITCOM_API kitcom::BSTR SysAllocString(const kitcom::OLECHAR* text);
// Copies length characters of text, or makes length zero characters when text is nullptr.
// Returns nullptr when memory runs out.
KITCOM_API kitcom::BSTR SysAllocStringLen(const kitcom::OLECHAR* text, std::uint32_t length);
KITCOM_API std::uint32_t SysStringLen(kitcom::BSTR text); // characters; 0 for nullptr
KITCOM_API void SysFreeString(kitcom::BSTR text);         // nullptr is fine

// ---- Values -------------------------------------------------------------------------
KITCOM_API void VariantInit(kitcom::VARIANT* value);
// Frees a held BSTR, releases a held interface and leaves VT_EMPTY.
KITCOM_API kitcom::HRESULT VariantClear(kitcom::VARIANT* value);

// ---- Per-thread error object --------------------------------------------------------
// Replaces the calling thread's error object (nullptr clears it). reserved must be 0.
KITCOM_API kitcom::HRESULT SetErrorInfo(std::uint32_t reserved, kitcom::IErrorInfo* info);
// Takes the calling thread's error object (the slot is empty afterwards): S_OK with it,
// or S_FALSE and nullptr when there is none.
KITCOM_API kitcom::HRESULT GetErrorInfo(std::uint32_t reserved, kitcom::IErrorInfo** info);
// Makes an error object that a control hands to SetErrorInfo.
KITCOM_API kitcom::HRESULT KitCreateErrorInfo(const kitcom::Guid* guid, const kitcom::OLECHAR* source,
                                              const kitcom::OLECHAR* description,
                                              kitcom::IErrorInfo** info);

// ---- System texts -------------------------------------------------------------------
// The system's text for an HRESULT, newly allocated (caller frees); "Unknown error
// 0x8xxxxxxx" for codes without one.
KITCOM_API kitcom::BSTR KitSystemErrorText(kitcom::HRESULT hr);

// ---- Apartment and creation ---------------------------------------------------------
// Makes the calling thread a single-threaded apartment; pairs with CoUninitialize.
KITCOM_API kitcom::HRESULT CoInitialize(void* reserved);
KITCOM_API void CoUninitialize();
// Creates an instance of the class clsid through the component registry and asks it for
// iid. The registry is an INI file named by $ORVIK_COMPONENTS, by default components.ini
// next to the running program: section [CLSID], key = the class id in braces, value =
// the path of the component library (relative paths are taken from the registry's
// folder). Results: S_OK; CO_E_NOTINITIALIZED; REGDB_E_CLASSNOTREG when the class id is
// not listed; E_MOD_NOT_FOUND when the library does not load; CO_E_ERRORINDLL when it
// lacks the DllGetClassObject entry; otherwise the factory's own result.
// Loaded libraries stay loaded until the process ends.
KITCOM_API kitcom::HRESULT CoCreateInstance(const kitcom::CLSID* clsid, kitcom::IUnknown* outer,
                                            std::uint32_t context, const kitcom::IID* iid,
                                            void** object);
constexpr std::uint32_t CLSCTX_INPROC_SERVER = 0x1;

// ---- GUID text ----------------------------------------------------------------------
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (either case) into *guid; E_INVALIDARG if the
// text has any other form.
KITCOM_API kitcom::HRESULT KitGuidFromString(const char* text, kitcom::Guid* guid);
// Writes the upper-case braced form, 38 characters and a zero, into buffer[39].
KITCOM_API void KitGuidToString(const kitcom::Guid* guid, char buffer[39]);
