#include "os/dynamic_library.h"

#include "os/win32_text.h"

#include <windows.h>

namespace idreaderd {

namespace {

class Win32Library final : public DynamicLibrary {
public:
	explicit Win32Library(HMODULE module) : module_(module) {}
	~Win32Library() override { ::FreeLibrary(module_); }
	void* symbol(const char* name) override { return reinterpret_cast<void*>(::GetProcAddress(module_, name)); }

private:
	HMODULE module_;
};

// The folder of this program, with its trailing backslash; "" when it cannot be told.
std::wstring ProgramFolder()
{
	std::wstring path(MAX_PATH, L'\0');
	for (;;) {
		const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
		if (length == 0)
			return {};
		if (length < path.size()) {
			path.resize(length);
			break;
		}
		path.resize(path.size() * 2);
	}
	return path.substr(0, path.find_last_of(L"\\/") + 1);
}

}  // namespace

// A bare file name is taken from the program's own folder only, never from the current folder
// or PATH, so that a planted idreader.dll elsewhere is never loaded. A path is used as given.
std::unique_ptr<DynamicLibrary> OpenDynamicLibrary(const std::string& name, std::string& error)
{
	std::wstring path = WideFromUtf8(name);
	if (path.find_first_of(L"\\/:") == std::wstring::npos)
		path = ProgramFolder() + path;
	const HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, 0);
	if (!module) {
		error = Utf8FromWide(path) + ": " + SystemErrorText(::GetLastError());
		return nullptr;
	}
	return std::make_unique<Win32Library>(module);
}

}  // namespace idreaderd
