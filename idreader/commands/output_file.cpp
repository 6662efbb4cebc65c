#include "commands/output_file.h"

#include <cstdio>

namespace idreader {

bool WriteOutputFile(const char* path, const std::uint8_t* bytes, std::size_t count)
{
	std::FILE* file = std::fopen(path, "w+b");
	if (file == nullptr)
		return false;
	const bool written = count == 0 || std::fwrite(bytes, 1, count, file) == count;
	// A full disk may only show when the buffered bytes are flushed at close.
	const bool closed = std::fclose(file) == 0;
	return written && closed;
}

}  // namespace idreader
