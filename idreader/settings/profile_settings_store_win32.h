#pragma once

// The settings on Windows: the profile functions on the system's default initialisation file
// (WIN.INI), structures through the profile-structure functions. Every call holds a mutex of
// the session: the profile functions rewrite the whole file from a copy each process keeps, so
// two processes writing at once (even different sections) would lose one of the writes.

#include "settings/settings_store.h"

namespace idreader {

class ProfileSettingsStore final : public SettingsStore {
public:
	std::optional<std::string> readString(std::string_view section, std::string_view key) override;
	bool writeString(std::string_view section, std::string_view key, std::string_view value) override;
	bool hasSection(std::string_view section) override;
	bool readStruct(std::string_view section, std::string_view key, std::span<std::uint8_t> out) override;
	bool writeStruct(std::string_view section, std::string_view key, std::span<const std::uint8_t> bytes) override;
	bool updateString(std::string_view section, std::string_view key, const ValueChange& change) override;
};

}  // namespace idreader
