#include "os/stop_requests.h"

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <thread>

namespace idreaderd {

namespace {

// The signals are taken by one thread of its own with sigwait.
class SignalRequests final : public StopRequests {
public:
	explicit SignalRequests(const sigset_t& signals) : signals_(signals) {}

	~SignalRequests() override
	{
		if (!thread_.joinable())
			return;
		// Still waiting when the service stopped by itself: wake it with a signal it waits for.
		ending_ = true;
		pthread_kill(thread_.native_handle(), SIGTERM);
		thread_.join();
	}

	void start(std::function<void()> stop) override
	{
		thread_ = std::thread([this, stop = std::move(stop)] {
			int received = 0;
			sigwait(&signals_, &received);
			if (!ending_)
				stop();
		});
	}

private:
	sigset_t signals_;
	std::thread thread_;
	std::atomic<bool> ending_{false};
};

}  // namespace

std::unique_ptr<StopRequests> WatchStopRequests(std::string& /*error*/)
{
	sigset_t signals;
	sigemptyset(&signals);
	sigaddset(&signals, SIGINT);
	sigaddset(&signals, SIGTERM);
	pthread_sigmask(SIG_BLOCK, &signals, nullptr);
	std::signal(SIGPIPE, SIG_IGN);
	return std::make_unique<SignalRequests>(signals);
}

// The systemd user unit (or the shell that started it) stops the Linux service.
StopOutcome StopRunningService(std::string& detail)
{
	detail = "--stop is for Windows; on Linux stop the service with: systemctl --user stop idreaderd";
	return StopOutcome::kUnsupported;
}

}  // namespace idreaderd
