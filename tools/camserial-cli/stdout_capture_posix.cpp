// Standard output set aside in a temporary file, on POSIX descriptors.
#include "platform.h"

#include <cstdio>
#include <unistd.h>

CaptureStdout::CaptureStdout()
{
	std::fflush(stdout);
	file_ = std::tmpfile();
	saved_ = file_ ? ::dup(STDOUT_FILENO) : -1;
	if (saved_ >= 0)
		::dup2(::fileno(file_), STDOUT_FILENO);
}

void CaptureStdout::restore()
{
	std::fflush(stdout);
	if (saved_ >= 0) {
		::dup2(saved_, STDOUT_FILENO);
		::close(saved_);
		saved_ = -1;
	}
}
