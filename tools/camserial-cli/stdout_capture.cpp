// The part of the standard output capture that is the same on every system; the set-aside and
// the restore are the adapters' (stdout_capture_posix.cpp, stdout_capture_win32.cpp).
#include "platform.h"

#include <cstdio>

CaptureStdout::~CaptureStdout()
{
	restore();
	if (file_)
		std::fclose(file_);
}

std::string CaptureStdout::text()
{
	restore();
	std::string text;
	if (!file_)
		return text;
	std::rewind(file_);
	char buffer[256];
	for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;)
		text.append(buffer, n);
	return text;
}
