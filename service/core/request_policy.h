#pragma once

// Who may talk to the service: the Host header must name the loopback address or localhost
// with the service's own port (a page that rebinds its own name to 127.0.0.1 still sends its
// name), and the Origin header must be one of the listed origins.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace idreaderd {

// host: the Host header as sent ("127.0.0.1:8765", "[::1]:8765", "localhost:8765"; names
// case-insensitive). The port may be left out only when the service listens on port 80.
bool HostAllowed(std::string_view host, int port);

// origin: the Origin header as sent; origins: normalised entries of the settings file. The
// listed entry it matches, which is what answers and the log repeat, never the raw value.
std::optional<std::string> MatchOrigin(std::string_view origin, const std::vector<std::string>& origins);

}  // namespace idreaderd
