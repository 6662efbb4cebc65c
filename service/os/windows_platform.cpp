// The service on Windows: its settings are section [idreaderd] of WIN.INI, beside the reader
// library's own sections; idreader.dll and camserial.dll are loaded from the program's folder;
// Ctrl+C, the console closing and `idreaderd --stop` stop it.
#include "os/platform.h"

#include "os/profile_settings.h"

#include <windows.h>

namespace idreaderd {

namespace {

constexpr char kSection[] = "idreaderd";

// The only process on its console: the console was made for it and closes with it.
bool OwnsConsole()
{
	DWORD processes[2];
	return ::GetConsoleProcessList(processes, 2) == 1;
}

}  // namespace

bool ReadPlatformSettings(PlatformSettings& out, std::string& /*error*/)
{
	out.location = "WIN.INI";
	out.section = kSection;
	out.settings = ParseServiceSettings([](std::string_view key) { return ReadProfileValue(kSection, key); });
	return true;
}

LibraryNames DefaultLibraryNames()
{
	return {"idreader.dll", "camserial.dll"};
}

const char* PlatformHelp()
{
	return "  --idreader, --camserial   the libraries to load (default idreader.dll, camserial.dll in this\n"
	       "                    program's folder)\n"
	       "  --stop            end the idreaderd of this logon session and wait until it has ended\n"
	       "Started with a console of its own (at logon, from Explorer) it hides the console and, without\n"
	       "--log, logs to %LOCALAPPDATA%\\idreaderd\\idreaderd.log.\n"
	       "Settings: [idreaderd] origins=, port=, interval= in WIN.INI (the Windows folder).\n";
}

void HideOwnConsole()
{
	const HWND window = ::GetConsoleWindow();
	if (window && OwnsConsole())
		::ShowWindow(window, SW_HIDE);
}

std::filesystem::path BackgroundLogFile()
{
	if (!OwnsConsole())
		return {};
	const DWORD size = ::GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
	if (size == 0)
		return {};
	std::wstring folder(size, L'\0');
	folder.resize(::GetEnvironmentVariableW(L"LOCALAPPDATA", folder.data(), size));
	const std::filesystem::path dir = std::filesystem::path(folder) / L"idreaderd";
	std::error_code ec;
	std::filesystem::create_directories(dir, ec);
	return ec ? std::filesystem::path() : dir / L"idreaderd.log";
}

}  // namespace idreaderd
