#include "os/win32_text.h"

#include <windows.h>

namespace idreaderd {

std::wstring WideFromUtf8(const std::string& text)
{
	if (text.empty())
		return {};
	const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
	std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
	if (size > 0)
		::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
	return wide;
}

std::string Utf8FromWide(const std::wstring& text)
{
	if (text.empty())
		return {};
	const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
	std::string utf8(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
	if (size > 0)
		::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr, nullptr);
	return utf8;
}

std::string SystemErrorText(unsigned long error)
{
	wchar_t* text = nullptr;
	const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
	                                      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
	std::string utf8 = length > 0 && text ? Utf8FromWide(std::wstring(text, length)) : std::string();
	if (text)
		::LocalFree(text);
	while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r' || utf8.back() == ' ' || utf8.back() == '.'))
		utf8.pop_back();
	return utf8.empty() ? "error " + std::to_string(error) : utf8;
}

}  // namespace idreaderd
