#pragma once

// The settings file on Linux: an INI file at a fixed path, rewritten atomically (temporary
// file in the same folder, then rename) under an advisory lock on "<path>.lock" so that two
// processes never lose each other's changes.

#include "settings/settings_store.h"

#include <string>

namespace idreader {

class IniSettingsStore final : public SettingsStore {
public:
	explicit IniSettingsStore(std::string path);

	std::optional<std::string> readString(std::string_view section, std::string_view key) override;
	bool writeString(std::string_view section, std::string_view key, std::string_view value) override;
	bool hasSection(std::string_view section) override;

	const std::string& path() const { return path_; }

private:
	std::string path_;
};

// $IDREADER_CONFIG when set and not empty, else ${XDG_CONFIG_HOME:-$HOME/.config}/idreader/idreader.ini.
std::string DefaultSettingsPath();

}  // namespace idreader
