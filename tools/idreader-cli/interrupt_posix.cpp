#include "interrupt.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t interrupted = 0;
int wakeRead = -1;
int wakeWrite = -1;

void OnSignal(int)
{
	const int saved = errno;
	interrupted = 1;
	const char byte = 1;
	[[maybe_unused]] const ssize_t written = write(wakeWrite, &byte, 1);
	errno = saved;
}

}  // namespace

void CatchInterrupts()
{
	int ends[2];
	if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
		return;  // then Ctrl-C ends the process as usual
	wakeRead = ends[0];
	wakeWrite = ends[1];
	struct sigaction action = {};
	action.sa_handler = OnSignal;
	sigemptyset(&action.sa_mask);
	// Calls into the library run to their end; the loop looks at the flag between them.
	action.sa_flags = SA_RESTART;
	sigaction(SIGINT, &action, nullptr);
	sigaction(SIGTERM, &action, nullptr);
}

bool WaitUnlessInterrupted(std::chrono::milliseconds duration)
{
	using Clock = std::chrono::steady_clock;
	const Clock::time_point deadline = Clock::now() + duration;
	while (!interrupted) {
		const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
		if (left.count() <= 0)
			break;
		if (wakeRead < 0) {
			usleep(static_cast<useconds_t>(left.count()) * 1000);
			continue;
		}
		pollfd wake = {wakeRead, POLLIN, 0};
		poll(&wake, 1, static_cast<int>(left.count()));
	}
	return interrupted != 0;
}
