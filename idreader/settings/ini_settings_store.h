#pragma once

// The settings file on Linux: an INI file at a fixed path, rewritten atomically (temporary
// file in the same folder, then rename) under an advisory lock on "<path>.lock" so that two
// processes never lose each other's changes. Only a regular file of at most
// kMaxSettingsFileBytes is read; any other path (a FIFO, a device, a folder, a larger file)
// counts as unreadable, reads as nothing and is never replaced.

#include "settings/settings_store.h"

#include <cstddef>
#include <string>

namespace idreader {

inline constexpr std::size_t kMaxSettingsFileBytes = std::size_t{1} << 20;

class IniSettingsStore final : public SettingsStore {
public:
	// An empty path is a store with nothing in it that refuses every write.
	explicit IniSettingsStore(std::string path);

	std::optional<std::string> readString(std::string_view section, std::string_view key) override;
	bool writeString(std::string_view section, std::string_view key, std::string_view value) override;
	bool hasSection(std::string_view section) override;
	bool updateString(std::string_view section, std::string_view key, const ValueChange& change) override;

	const std::string& path() const { return path_; }

private:
	std::string path_;
};

}  // namespace idreader
