/*
 * Picks the settings path from the first usable source: an explicit variable, the XDG folder,
 * HOME, then the accountHome callback.
 */
#include "kit/settings_path.h"

#include <cstdlib>

namespace kit {

std::string DefaultSettingsPath(std::string (*accountHome)())
{
	if (const char* env = std::getenv("IDREADER_CONFIG"); env && *env)
		return env;
	constexpr const char* kFile = "/idreader/idreader.ini";
	if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
		return xdg + std::string(kFile);
	std::string home;
	if (const char* env = std::getenv("HOME"); env && *env == '/')
		home = env;
	else
		home = accountHome();
	// The callback's answer must be absolute too.
	if (home.empty() || home[0] != '/')
		return {};
	return home + "/.config" + kFile;
}

}  // namespace kit
