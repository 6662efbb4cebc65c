#pragma once

// What the service takes from the reader library's settings store: on Linux section [service]
// of its settings file, read as the library reads it (INI text: names matched
// case-insensitively, ';' or '#' start comments, the first of two equal sections or keys
// counts); on Windows section [idreaderd] of WIN.INI. The keys:
//   origins=   web origins allowed to call, comma- or space-separated,
//              each "http[s]://host[:port]" (empty or missing: none)
//   port=      the TCP port to listen on (default 8765)
//   interval=  the event watcher's polling interval in milliseconds (default 500)
// The parser only reads; unknown sections and keys are ignored.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace idreaderd {

inline constexpr int kDefaultPort = 8765;
inline constexpr int kDefaultIntervalMs = 500;

struct ServiceSettings {
	std::vector<std::string> origins;     // normalised (see NormaliseOrigin)
	std::optional<int> port;
	std::optional<int> intervalMs;
	std::vector<std::string> warnings;    // entries that were refused, for the log
};

// The [service] section of INI text.
ServiceSettings ParseServiceSettings(std::string_view text);
// The values lookup gives for each key; nullopt: the key is missing.
using SettingLookup = std::function<std::optional<std::string>(std::string_view key)>;
ServiceSettings ParseServiceSettings(const SettingLookup& lookup);

// "HTTP://Example.COM:8080/" -> "http://example.com:8080"; nullopt when origin is not
// scheme "http" or "https", "://", a host and an optional port, and nothing else. "null" and
// wildcards are never origins here.
std::optional<std::string> NormaliseOrigin(std::string_view origin);

}  // namespace idreaderd
