// Standard output set aside in a temporary file on the C runtime's descriptors. The file lives
// in the account's temporary folder (tmpfile() would use the root of the current drive, which
// an account may not write) and is deleted when closed.
#include "platform.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

CaptureStdout::CaptureStdout()
{
	std::fflush(stdout);
	char folder[MAX_PATH + 1];
	char name[MAX_PATH + 1];
	const DWORD length = ::GetTempPathA(sizeof folder, folder);
	if (length == 0 || length > sizeof folder || ::GetTempFileNameA(folder, "cam", 0, name) == 0)
		return;
	file_ = std::fopen(name, "w+bD");
	if (!file_) {
		::DeleteFileA(name);
		return;
	}
	saved_ = ::_dup(::_fileno(stdout));
	if (saved_ >= 0)
		::_dup2(::_fileno(file_), ::_fileno(stdout));
}

void CaptureStdout::restore()
{
	std::fflush(stdout);
	if (saved_ >= 0) {
		::_dup2(saved_, ::_fileno(stdout));
		::_close(saved_);
		saved_ = -1;
	}
}
