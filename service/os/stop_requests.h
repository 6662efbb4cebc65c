#pragma once

// How a running service is asked to end. Linux: SIGINT and SIGTERM. Windows: Ctrl+C, Ctrl+Break,
// the console closing, the session ending, and `idreaderd --stop` from the same logon session
// (a named event of that session, so one user's --stop never reaches another user's service).
// One adapter per system (stop_requests_signals.cpp, stop_requests_win32.cpp).

#include <functional>
#include <memory>
#include <string>

namespace idreaderd {

class StopRequests {
public:
	// Stops watching; a stop that was not called by then is never called.
	virtual ~StopRequests() = default;
	// Calls stop once, on a thread of its own, when the first request comes.
	virtual void start(std::function<void()> stop) = 0;
};

// Call before any other thread starts (Linux blocks the signals here, so that every thread
// inherits the mask). nullptr with a reason when requests cannot be watched.
std::unique_ptr<StopRequests> WatchStopRequests(std::string& error);

// What `idreaderd --stop` does: asks the service of this session to end and waits until it has.
enum class StopOutcome { kStopped, kNoneRunning, kStillRunning, kUnsupported };
StopOutcome StopRunningService(std::string& detail);

}  // namespace idreaderd
