#include "OleErrors.h"

#include "WideString.h"

using namespace kitcom;

QString systemErrorText(HRESULT hr)
{
	WideString text = WideString::attach(KitSystemErrorText(hr));
	return text.toQString();
}

void OleCheck(HRESULT hr)
{
	if (Failed(hr))
		throw EOleSysError(systemErrorText(hr), hr);
}

void CheckControlResult(HRESULT hr)
{
	if (Succeeded(hr))
		return;
	QString description;
	QString source;
	IErrorInfo* info = nullptr;
	if (GetErrorInfo(0, &info) == S_OK && info) {
		WideString text;
		if (Succeeded(info->GetDescription(text.put())))
			description = text.toQString();
		if (Succeeded(info->GetSource(text.put())))
			source = text.toQString();
		info->Release();
	}
	if (description.isEmpty())
		description = systemErrorText(hr);
	throw EOleException(description, hr, source);
}
