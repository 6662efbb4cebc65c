#include "os/stop_requests.h"

#include "os/win32_text.h"

#include <windows.h>

#include <atomic>
#include <thread>

namespace idreaderd {

namespace {

// In the session's own namespace: each logged-on user has one.
constexpr wchar_t kStopEventName[] = L"Local\\idreaderd-stop";
// Long enough for a card read in progress to end (a reader answers within 15 s).
constexpr DWORD kStopWaitMs = 30000;

// Set by the console handler, which runs on a thread the system starts for it.
HANDLE gConsoleEvent = nullptr;
// Set once the service has ended its work, so that a console being closed waits for it.
HANDLE gEndedEvent = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD type)
{
	switch (type) {
	case CTRL_C_EVENT:
	case CTRL_BREAK_EVENT:
		::SetEvent(gConsoleEvent);
		return TRUE;
	case CTRL_CLOSE_EVENT:
	case CTRL_LOGOFF_EVENT:
	case CTRL_SHUTDOWN_EVENT:
		// The process ends when this returns: give the service a moment to close its ports.
		::SetEvent(gConsoleEvent);
		::WaitForSingleObject(gEndedEvent, 4000);
		return TRUE;
	default:
		return FALSE;
	}
}

class ConsoleAndEventRequests final : public StopRequests {
public:
	ConsoleAndEventRequests(HANDLE stopEvent, HANDLE quitEvent) : stopEvent_(stopEvent), quitEvent_(quitEvent) {}

	~ConsoleAndEventRequests() override
	{
		ending_ = true;
		::SetEvent(quitEvent_);
		if (thread_.joinable())
			thread_.join();
		::SetEvent(gEndedEvent);
		::CloseHandle(quitEvent_);
		// The stop event's name lives until the process ends: --stop waits for it to go.
	}

	void start(std::function<void()> stop) override
	{
		thread_ = std::thread([this, stop = std::move(stop)] {
			const HANDLE handles[] = {stopEvent_, gConsoleEvent, quitEvent_};
			const DWORD woken = ::WaitForMultipleObjects(3, handles, FALSE, INFINITE);
			if (woken != WAIT_OBJECT_0 + 2 && !ending_)
				stop();
		});
	}

private:
	HANDLE stopEvent_;
	HANDLE quitEvent_;
	std::thread thread_;
	std::atomic<bool> ending_{false};
};

}  // namespace

std::unique_ptr<StopRequests> WatchStopRequests(std::string& error)
{
	// Manual reset: every instance of the session sees a --stop.
	const HANDLE stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, kStopEventName);
	if (!stopEvent) {
		error = "stop event: " + SystemErrorText(::GetLastError());
		return nullptr;
	}
	gConsoleEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
	gEndedEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
	const HANDLE quitEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
	if (!gConsoleEvent || !gEndedEvent || !quitEvent) {
		error = "events: " + SystemErrorText(::GetLastError());
		return nullptr;
	}
	::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
	return std::make_unique<ConsoleAndEventRequests>(stopEvent, quitEvent);
}

// The event is set for whoever holds it; the service has ended once no process of the session
// holds the name any more. Nothing is ever killed.
StopOutcome StopRunningService(std::string& detail)
{
	HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, kStopEventName);
	if (!event) {
		const DWORD error = ::GetLastError();
		if (error == ERROR_FILE_NOT_FOUND)
			return StopOutcome::kNoneRunning;
		detail = SystemErrorText(error);
		return StopOutcome::kStillRunning;
	}
	::SetEvent(event);
	::CloseHandle(event);
	const ULONGLONG deadline = ::GetTickCount64() + kStopWaitMs;
	for (;;) {
		event = ::OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, kStopEventName);
		if (!event)
			return StopOutcome::kStopped;
		const bool late = ::GetTickCount64() >= deadline;
		if (late)
			// Left set, an instance started later would end at once.
			::ResetEvent(event);
		::CloseHandle(event);
		if (late) {
			detail = "still running after " + std::to_string(kStopWaitMs / 1000) + " s";
			return StopOutcome::kStillRunning;
		}
		::Sleep(50);
	}
}

}  // namespace idreaderd
