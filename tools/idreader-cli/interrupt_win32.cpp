#include "interrupt.h"

#include <windows.h>

namespace {

HANDLE interruptEvent = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD type)
{
	if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT || type == CTRL_CLOSE_EVENT) {
		SetEvent(interruptEvent);
		return TRUE;
	}
	return FALSE;
}

}  // namespace

void CatchInterrupts()
{
	interruptEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
	if (interruptEvent != nullptr)
		SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool WaitUnlessInterrupted(std::chrono::milliseconds duration)
{
	if (interruptEvent == nullptr) {
		Sleep(static_cast<DWORD>(duration.count()));
		return false;
	}
	return WaitForSingleObject(interruptEvent, static_cast<DWORD>(duration.count())) == WAIT_OBJECT_0;
}
