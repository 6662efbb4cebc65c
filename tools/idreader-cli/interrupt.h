#pragma once

// Ctrl-C for a command that runs until it is stopped (and SIGTERM where there is one): after
// CatchInterrupts() an interrupt no longer ends the process at once; the command sees it in
// WaitUnlessInterrupted and ends in its own time, so no exchange is cut in the middle.
// One adapter per system: interrupt_posix.cpp, interrupt_win32.cpp.

#include <chrono>

void CatchInterrupts();

// Waits for duration, or less when an interrupt comes (also one that came before the call);
// true when one has come.
bool WaitUnlessInterrupted(std::chrono::milliseconds duration);
