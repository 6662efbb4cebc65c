// Text strings, values, system texts and GUID text of the component layer.
#include "kitcom/Com.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

using namespace kitcom;

namespace {

constexpr std::uint32_t kMaxChars = (0xFFFFFFFFu - sizeof(std::uint32_t) - sizeof(OLECHAR)) / 2;

std::uint32_t lengthOf(const OLECHAR* text)
{
	std::uint32_t n = 0;
	while (text[n] != 0)
		++n;
	return n;
}

struct SystemText {
	HRESULT hr;
	const char16_t* text;
};

// The system's own texts for the codes the host and its controls meet.
constexpr SystemText kSystemTexts[] = {
	{E_UNEXPECTED, u"Catastrophic failure"},
	{E_NOTIMPL, u"Not implemented"},
	{E_NOINTERFACE, u"No such interface supported"},
	{E_POINTER, u"Invalid pointer"},
	{E_ABORT, u"Operation aborted"},
	{E_FAIL, u"Unspecified error"},
	{E_ACCESSDENIED, u"Access is denied."},
	{E_OUTOFMEMORY, u"Not enough memory resources are available to complete this operation."},
	{E_INVALIDARG, u"The parameter is incorrect."},
	{E_FILE_NOT_FOUND, u"The system cannot find the file specified."},
	{E_PATH_NOT_FOUND, u"The system cannot find the path specified."},
	{E_MOD_NOT_FOUND, u"The specified module could not be found."},
	{E_PROC_NOT_FOUND, u"The specified procedure could not be found."},
	{CLASS_E_NOAGGREGATION, u"Class does not support aggregation (or class object is remote)"},
	{CLASS_E_CLASSNOTAVAILABLE, u"ClassFactory cannot supply requested class"},
	{REGDB_E_CLASSNOTREG, u"Class not registered"},
	{CO_E_NOTINITIALIZED, u"CoInitialize has not been called."},
	{CO_E_ERRORINDLL, u"Error in the DLL"},
	{DISP_E_UNKNOWNINTERFACE, u"Unknown interface."},
	{DISP_E_MEMBERNOTFOUND, u"Member not found."},
	{DISP_E_PARAMNOTFOUND, u"Parameter not found."},
	{DISP_E_TYPEMISMATCH, u"Type mismatch."},
	{DISP_E_UNKNOWNNAME, u"Unknown name."},
	{DISP_E_BADPARAMCOUNT, u"Invalid number of parameters."},
};

int hexValue(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

} // namespace

KITCOM_API BSTR SysAllocString(const OLECHAR* text)
{
	if (!text)
		return nullptr;
	return SysAllocStringLen(text, lengthOf(text));
}

KITCOM_API BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t length)
{
	if (length > kMaxChars)
		return nullptr;
	const std::uint32_t bytes = length * 2;
	auto* block = static_cast<std::uint8_t*>(std::malloc(sizeof(std::uint32_t) + bytes + sizeof(OLECHAR)));
	if (!block)
		return nullptr;
	std::memcpy(block, &bytes, sizeof bytes);
	auto* chars = reinterpret_cast<OLECHAR*>(block + sizeof(std::uint32_t));
	if (text)
		std::memcpy(chars, text, bytes);
	else
		std::memset(chars, 0, bytes);
	chars[length] = 0;
	return chars;
}

KITCOM_API std::uint32_t SysStringLen(BSTR text)
{
	if (!text)
		return 0;
	std::uint32_t bytes;
	std::memcpy(&bytes, reinterpret_cast<const std::uint8_t*>(text) - sizeof bytes, sizeof bytes);
	return bytes / 2;
}

KITCOM_API void SysFreeString(BSTR text)
{
	if (text)
		std::free(reinterpret_cast<std::uint8_t*>(text) - sizeof(std::uint32_t));
}

KITCOM_API void VariantInit(VARIANT* value)
{
	if (!value)
		return;
	value->vt = VT_EMPTY;
	value->lVal = 0;
}

KITCOM_API HRESULT VariantClear(VARIANT* value)
{
	if (!value)
		return E_POINTER;
	switch (value->vt) {
	case VT_BSTR:
		SysFreeString(value->bstrVal);
		break;
	case VT_UNKNOWN:
	case VT_DISPATCH:
		if (value->punkVal)
			value->punkVal->Release();
		break;
	default:
		break;
	}
	VariantInit(value);
	return S_OK;
}

KITCOM_API BSTR KitSystemErrorText(HRESULT hr)
{
	for (const SystemText& entry : kSystemTexts) {
		if (entry.hr == hr)
			return SysAllocString(entry.text);
	}
	char narrow[32];
	const int n = std::snprintf(narrow, sizeof narrow, "Unknown error 0x%08X", static_cast<std::uint32_t>(hr));
	OLECHAR wide[32];
	for (int i = 0; i < n; ++i)
		wide[i] = static_cast<OLECHAR>(narrow[i]);
	return SysAllocStringLen(wide, static_cast<std::uint32_t>(n));
}

KITCOM_API HRESULT KitGuidFromString(const char* text, Guid* guid)
{
	// {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: 38 characters, dashes at 9, 14, 19, 24.
	if (!text || !guid)
		return E_POINTER;
	const std::string_view s(text);
	if (s.size() != 38 || s.front() != '{' || s.back() != '}' || s[9] != '-' || s[14] != '-' ||
	    s[19] != '-' || s[24] != '-')
		return E_INVALIDARG;
	std::uint8_t bytes[16];
	int count = 0;
	for (std::size_t i = 1; i < 37; ++i) {
		if (i == 9 || i == 14 || i == 19 || i == 24)
			continue;
		const int hi = hexValue(s[i]);
		const int lo = hexValue(s[i + 1]);
		if (hi < 0 || lo < 0)
			return E_INVALIDARG;
		bytes[count++] = static_cast<std::uint8_t>(hi * 16 + lo);
		++i;
	}
	// The text names data1..data3 most significant byte first; data4 in byte order.
	guid->data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
	              (std::uint32_t{bytes[2]} << 8) | bytes[3];
	guid->data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
	guid->data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
	std::memcpy(guid->data4, bytes + 8, 8);
	return S_OK;
}

KITCOM_API void KitGuidToString(const Guid* guid, char buffer[39])
{
	std::snprintf(buffer, 39, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid->data1,
	              guid->data2, guid->data3, guid->data4[0], guid->data4[1], guid->data4[2],
	              guid->data4[3], guid->data4[4], guid->data4[5], guid->data4[6], guid->data4[7]);
}
