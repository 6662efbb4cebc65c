#pragma once

// Where the reader library keeps its settings file on Linux. The library, its tools and the
// service all locate it here, so they can never read two different files.

#include <string>

namespace kit {

// The account's home folder from the password database; "" when it has none.
std::string AccountHomeFolder();

// $IDREADER_CONFIG when set and not empty, else ${XDG_CONFIG_HOME:-$HOME/.config}/idreader/idreader.ini.
// An XDG_CONFIG_HOME or HOME that is empty or relative is passed over, so that nothing ever
// reads or writes whatever folder the caller runs in; without HOME the account's home folder
// is used, and without that "" (no settings file: the built-in defaults, nothing written).
std::string DefaultSettingsPath(std::string (*accountHome)() = AccountHomeFolder);

}  // namespace kit
