#pragma once

// In-process stand-ins for the USB device layer and the settings store.

#include "frame/sam_frame.h"
#include "settings/settings_store.h"
#include "usb/usb_binding.h"
#include "usb/usb_device.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace idreader::testing {

using Bytes = std::vector<std::uint8_t>;

inline std::string Lower(std::string_view text)
{
	std::string out(text);
	for (char& c : out)
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	return out;
}

class MemorySettings : public SettingsStore {
public:
	std::optional<std::string> readString(std::string_view section, std::string_view key) override
	{
		auto it = values.find({Lower(section), Lower(key)});
		if (it == values.end())
			return std::nullopt;
		return it->second;
	}
	bool writeString(std::string_view section, std::string_view key, std::string_view value) override
	{
		++writes;
		if (!writable)
			return false;
		values[{Lower(section), Lower(key)}] = std::string(value);
		return true;
	}
	bool hasSection(std::string_view section) override
	{
		const std::string name = Lower(section);
		return sections.count(name) || std::any_of(values.begin(), values.end(), [&name](const auto& item) {
			return item.first.first == name;
		});
	}

	std::map<std::pair<std::string, std::string>, std::string> values;
	std::set<std::string> sections;  // present without keys
	bool writable = true;
	int writes = 0;
};

// One request as a channel saw it.
struct Request {
	std::uint32_t code;
	Bytes input;
	std::size_t capacity;
	bool operator==(const Request&) const = default;
};

// An answer frame as a reader sends it over the two read requests.
struct AnswerBytes {
	Bytes header;
	Bytes body;
};

// SW1 SW2 SW3, data, with a right check byte; the length field counts the body.
inline AnswerBytes MakeAnswer(std::uint8_t sw3, const Bytes& data)
{
	AnswerBytes answer;
	Bytes body = {0x00, 0x00, sw3};
	body.insert(body.end(), data.begin(), data.end());
	const auto length = static_cast<std::uint16_t>(body.size() + 1);
	std::uint8_t check = static_cast<std::uint8_t>(length >> 8) ^ static_cast<std::uint8_t>(length);
	for (std::uint8_t b : body)
		check ^= b;
	body.push_back(check);
	answer.header = {0xAA, 0xAA, 0xAA, 0x96, 0x69, static_cast<std::uint8_t>(length >> 8),
	                 static_cast<std::uint8_t>(length)};
	answer.body = body;
	return answer;
}

inline SamId MakeSamId(std::uint8_t seed)
{
	SamId id;
	for (std::size_t i = 0; i < id.size(); ++i)
		id[i] = static_cast<std::uint8_t>(seed + i);
	return id;
}

// A reader behind a path: answers the identity request with its SamId, everything else with
// `reply`, and fails the request whose code is `failing`.
struct FakeReader {
	SamId samId{};
	bool refusesOpen = false;
	std::uint32_t failing = 0;
	std::optional<Bytes> identityData;  // replaces the 16 identity bytes
	AnswerBytes reply = MakeAnswer(0x90, {});
};

inline FakeReader Reader(const SamId& id, std::uint32_t failing = 0)
{
	FakeReader reader;
	reader.samId = id;
	reader.failing = failing;
	return reader;
}

class FakeUsbDevices : public UsbDeviceLayer {
public:
	std::optional<std::vector<std::string>> listReaderPaths() override
	{
		++listings;
		if (listFails)
			return std::nullopt;
		return attached;
	}

	std::unique_ptr<UsbDeviceChannel> openReader(const std::string& path, int& error) override
	{
		++opens;
		auto it = readers.find(path);
		if (it == readers.end() || std::find(attached.begin(), attached.end(), path) == attached.end()) {
			error = ENOENT;
			return nullptr;
		}
		if (it->second.refusesOpen) {
			error = EACCES;
			return nullptr;
		}
		return std::make_unique<Channel>(*this, path);
	}

	void attach(const std::string& path, FakeReader reader)
	{
		readers[path] = std::move(reader);
		attached.push_back(path);
	}
	void detach(const std::string& path)
	{
		attached.erase(std::find(attached.begin(), attached.end(), path));
	}
	// Open channels per path.
	int live(const std::string& path) const
	{
		auto it = liveChannels.find(path);
		return it == liveChannels.end() ? 0 : it->second;
	}
	int liveTotal() const
	{
		int total = 0;
		for (const auto& [path, count] : liveChannels)
			total += count;
		return total;
	}

	std::vector<std::string> attached;
	std::map<std::string, FakeReader> readers;
	bool listFails = false;
	int listings = 0;
	int opens = 0;
	std::map<std::string, int> liveChannels;
	std::vector<std::pair<std::string, Request>> log;

private:
	class Channel : public UsbDeviceChannel {
	public:
		Channel(FakeUsbDevices& owner, std::string path) : owner_(owner), path_(std::move(path))
		{
			++owner_.liveChannels[path_];
		}
		~Channel() override { --owner_.liveChannels[path_]; }

		std::optional<std::size_t> control(std::uint32_t code, std::span<const std::uint8_t> input,
		                                   std::span<std::uint8_t> output) override
		{
			owner_.log.push_back({path_, {code, Bytes(input.begin(), input.end()), output.size()}});
			const FakeReader& reader = owner_.readers.at(path_);
			if (code == reader.failing)
				return std::nullopt;
			switch (code) {
			case kIoctlSendBody:
				if (input.size() >= 2 && input[0] == 0x12 && input[1] == 0xFF) {
					const Bytes data = reader.identityData.value_or(Bytes(reader.samId.begin(), reader.samId.end()));
					pending_ = MakeAnswer(0x90, data);
				} else {
					pending_ = reader.reply;
				}
				return 0;
			case kIoctlReadHeader:
				return give(pending_.header, output);
			case kIoctlReadBody:
				return give(pending_.body, output);
			default:
				return 0;
			}
		}

	private:
		static std::size_t give(const Bytes& bytes, std::span<std::uint8_t> output)
		{
			const std::size_t n = std::min(bytes.size(), output.size());
			std::copy_n(bytes.begin(), n, output.begin());
			return n;
		}

		FakeUsbDevices& owner_;
		std::string path_;
		AnswerBytes pending_;
	};
};

// Writes a [USB!] section: one row per registered reader.
struct RegisteredReader {
	SamId samId;
	std::uint8_t slot;
	std::uint8_t status;
};

inline void WriteRegistry(SettingsStore& settings, const std::vector<RegisteredReader>& readers,
                          std::optional<std::uint8_t> count = std::nullopt)
{
	Bytes ids, slots, statuses;
	for (const RegisteredReader& r : readers) {
		ids.insert(ids.end(), r.samId.begin(), r.samId.end());
		slots.push_back(r.slot);
		statuses.push_back(r.status);
	}
	const std::uint8_t n = count.value_or(static_cast<std::uint8_t>(readers.size()));
	settings.writeStruct("USB!", "devicesNum", Bytes{n});
	settings.writeStruct("USB!", "SAMIDs", ids);
	settings.writeStruct("USB!", "UsbID", slots);
	settings.writeStruct("USB!", "Status", statuses);
}

}  // namespace idreader::testing
