#pragma once

// What the service's main needs of the system beyond the adapters of its own (dynamic
// libraries, stop requests, listening sockets): where its settings are, which libraries it
// loads, its console. Decided in one file per platform (linux_platform.cpp,
// windows_platform.cpp).

#include "core/service_settings.h"

#include <filesystem>
#include <string>

namespace idreaderd {

struct PlatformSettings {
	std::string location;  // the store as the user finds it; "" when there is none
	std::string section;   // the section that holds the service's keys there
	ServiceSettings settings;
};
// false with a reason when the store is there but cannot be read.
bool ReadPlatformSettings(PlatformSettings& out, std::string& error);

struct LibraryNames {
	std::string idreader;
	std::string camserial;
};
LibraryNames DefaultLibraryNames();

// The help's lines about the libraries' and the settings' places.
const char* PlatformHelp();

// A console window made for this program alone (a start at logon or from Explorer) is hidden:
// the service runs in the background. One the program shares (a command prompt) stays.
void HideOwnConsole();

// Where the log goes when nobody would see standard error: the console is to be hidden.
// Empty when standard error is seen (a shared console; on Linux the journal takes it).
std::filesystem::path BackgroundLogFile();

}  // namespace idreaderd
