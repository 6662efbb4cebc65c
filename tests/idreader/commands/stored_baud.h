#pragma once

#include <cstdint>

namespace idreader::test {

// The rate the stored baud table holds for a port, and a way to set it.
std::int32_t StoredBaud(int port);
void SetStoredBaud(int port, std::int32_t rate);

}  // namespace idreader::test
