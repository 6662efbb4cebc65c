// The service on Windows: its settings are section [idreaderd] of WIN.INI, beside the reader
// library's own sections; idreader.dll and camserial.dll are loaded from the program's folder;
// Ctrl+C, the console closing and `idreaderd --stop` stop it.
#include "os/platform.h"

#include "os/profile_settings.h"

#include <windows.h>

namespace idreaderd {

namespace {

constexpr char kSection[] = "idreaderd";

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
	       "Settings: [idreaderd] origins=, port=, interval= in WIN.INI (the Windows folder).\n";
}

void HideOwnConsole()
{
	const HWND window = ::GetConsoleWindow();
	DWORD processes[2];
	if (window && ::GetConsoleProcessList(processes, 2) == 1)
		::ShowWindow(window, SW_HIDE);
}

}  // namespace idreaderd
