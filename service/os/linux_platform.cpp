// The service on Linux: its settings are section [service] of the reader library's settings
// file, the libraries are found by soname through the program's run path, signals stop it.
#include "os/platform.h"

#include "os/settings_file.h"

#include "kit/settings_path.h"

namespace idreaderd {

bool ReadPlatformSettings(PlatformSettings& out, std::string& error)
{
	// The library's own rule, so the service reads the file the library reads.
	out.location = kit::DefaultSettingsPath();
	out.section = "service";
	std::string text;
	if (!out.location.empty() && !ReadSettingsText(out.location, text, error))
		return false;
	out.settings = ParseServiceSettings(text);
	return true;
}

LibraryNames DefaultLibraryNames()
{
	return {"libidreader.so.1", "libcamserial.so.1"};
}

const char* PlatformHelp()
{
	return "  --idreader, --camserial   the libraries to load (default libidreader.so.1, libcamserial.so.1)\n"
	       "Settings: [service] origins=, port=, interval= in $IDREADER_CONFIG\n"
	       "(default ${XDG_CONFIG_HOME:-~/.config}/idreader/idreader.ini).\n";
}

void HideOwnConsole()
{
}

std::filesystem::path BackgroundLogFile()
{
	return {};
}

}  // namespace idreaderd
