/*
 * Lets tests read and set one port's rate in the stored baud table, with the settings held in
 * memory. Both functions reach the same store, and doing so also installs it as the library's
 * settings. The table has three bytes for each of 16 ports, high byte first.
 */
#include "stored_baud.h"

#include "settings/settings_store.h"

#include <map>
#include <string>

namespace idreader::test {

namespace {

// Settings kept in memory, so that tests running at once share no file.
class MemorySettings final : public SettingsStore {
public:
	std::optional<std::string> readString(std::string_view section, std::string_view key) override
	{
		const auto it = values_.find(std::string(section) + "/" + std::string(key));
		if (it == values_.end())
			return std::nullopt;
		return it->second;
	}
	bool writeString(std::string_view section, std::string_view key, std::string_view value) override
	{
		values_[std::string(section) + "/" + std::string(key)] = value;
		return true;
	}

private:
	std::map<std::string, std::string> values_;
};

MemorySettings& Memory()
{
	// Lives until the program ends, so stored values carry over from one test to the next.
	static MemorySettings settings;
	SetSettingsForTesting(&settings);
	return settings;
}

constexpr std::size_t kTableSize = 48;

}  // namespace

std::int32_t StoredBaud(int port)
{
	std::uint8_t table[kTableSize];
	if (!Memory().readStruct("sdtcom", "Baud", table))
		return 0;
	// Ports count from 1: port 3 starts at byte 6, where 9600 is held as 00 25 80.
	const std::size_t at = 3 * static_cast<std::size_t>(port - 1);
	return table[at] << 16 | table[at + 1] << 8 | table[at + 2];
}

void SetStoredBaud(int port, std::int32_t rate)
{
	std::uint8_t table[kTableSize] = {};
	// Reading the table first keeps the other ports' rates when one is replaced.
	Memory().readStruct("sdtcom", "Baud", table);
	const std::size_t at = 3 * static_cast<std::size_t>(port - 1);
	table[at] = static_cast<std::uint8_t>(rate >> 16);
	table[at + 1] = static_cast<std::uint8_t>(rate >> 8);
	table[at + 2] = static_cast<std::uint8_t>(rate);
	Memory().writeStruct("sdtcom", "Baud", table);
}

}  // namespace idreader::test
