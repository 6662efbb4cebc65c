// The console on POSIX: the terminal's echo through termios; output needs no preparation.
#include "platform.h"

#include <termios.h>
#include <unistd.h>

void PrepareConsole()
{
}

namespace {
termios savedInput{};
}  // namespace

bool SilenceInputEcho()
{
	if (::isatty(STDIN_FILENO) == 0)
		return false;
	::tcgetattr(STDIN_FILENO, &savedInput);
	termios quiet = savedInput;
	quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
	::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
	return true;
}

void RestoreInputEcho()
{
	::tcsetattr(STDIN_FILENO, TCSANOW, &savedInput);
}

void SetBinaryOutput(std::FILE* /*stream*/)
{
}
