#pragma once

#include <cstddef>
#include <cstdint>

namespace idreader {

// Creates or empties the file at path and writes count bytes to it. False when the file
// cannot be created, written or closed.
bool WriteOutputFile(const char* path, const std::uint8_t* bytes, std::size_t count);

}  // namespace idreader
