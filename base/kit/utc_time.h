#pragma once

// The time now in UTC as "2026-12-17T14:21:05Z", for log lines and event records.

#include <string>

namespace kit {

std::string UtcNow();

}  // namespace kit
