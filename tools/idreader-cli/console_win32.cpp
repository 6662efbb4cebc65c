// The console on Windows: it shows UTF-8 only in code page 65001 (put back at exit), echo is a
// console-mode flag, and the C runtime turns "\n" into "\r\n" on text-mode streams.
#include "platform.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdlib>

namespace {

UINT savedOutputPage = 0;
DWORD savedInputMode = 0;

bool IsConsole(DWORD which)
{
	DWORD mode = 0;
	return ::GetConsoleMode(::GetStdHandle(which), &mode) != 0;
}

}  // namespace

void PrepareConsole()
{
	if (!IsConsole(STD_OUTPUT_HANDLE) && !IsConsole(STD_ERROR_HANDLE))
		return;
	savedOutputPage = ::GetConsoleOutputCP();
	if (savedOutputPage == CP_UTF8 || !::SetConsoleOutputCP(CP_UTF8))
		return;
	std::atexit([] { ::SetConsoleOutputCP(savedOutputPage); });
}

bool SilenceInputEcho()
{
	const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
	if (!::GetConsoleMode(input, &savedInputMode))
		return false;
	::SetConsoleMode(input, savedInputMode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
	return true;
}

void RestoreInputEcho()
{
	::SetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), savedInputMode);
}

void SetBinaryOutput(std::FILE* stream)
{
	std::fflush(stream);
	::_setmode(::_fileno(stream), _O_BINARY);
}
