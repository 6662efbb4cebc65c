#pragma once

// Text between the service (UTF-8) and the wide-character Win32 calls. Windows builds only.

#include <string>

namespace idreaderd {

std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);
// The system's message for a Win32 error code, without the trailing full stop and line break.
std::string SystemErrorText(unsigned long error);

}  // namespace idreaderd
