#pragma once

// A settings store on INI text in memory, with the file store's rules for names and values,
// so targets can run the parser and the structure coding without touching a file.

#include "kit/ini_text.h"
#include "settings/settings_store.h"

#include <string>

namespace fuzz {

class TextStore final : public idreader::SettingsStore {
public:
	explicit TextStore(std::string text = {}) : text_(std::move(text)) {}

	std::optional<std::string> readString(std::string_view section, std::string_view key) override
	{
		return kit::IniLookup(text_, section, key);
	}
	bool writeString(std::string_view section, std::string_view key, std::string_view value) override
	{
		if (!kit::IniNameIsValid(section) || !kit::IniNameIsValid(key) || !kit::IniValueIsValid(value))
			return false;
		text_ = kit::IniUpdate(text_, section, key, value);
		return true;
	}
	bool hasSection(std::string_view section) override { return kit::IniHasSection(text_, section); }

	const std::string& text() const { return text_; }

private:
	std::string text_;
};

}  // namespace fuzz
