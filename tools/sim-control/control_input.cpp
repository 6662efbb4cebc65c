#include "control_input.h"

#include <csignal>
#include <cstdio>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace simcontrol {

ControlInput::ControlInput()
{
	sigset_t signals;
	sigemptyset(&signals);
	sigaddset(&signals, SIGINT);
	sigaddset(&signals, SIGTERM);
	pthread_sigmask(SIG_BLOCK, &signals, nullptr);
	std::signal(SIGPIPE, SIG_IGN);
	signalFd_ = ::signalfd(-1, &signals, SFD_CLOEXEC);
}

ControlInput::~ControlInput()
{
	if (signalFd_ >= 0)
		::close(signalFd_);
}

void ControlInput::serve(const std::function<std::string(const std::string& line)>& handle)
{
	std::string pending;
	bool inputOpen = true;
	for (;;) {
		pollfd fds[2] = {{signalFd_, POLLIN, 0}, {inputOpen ? 0 : -1, POLLIN, 0}};
		if (::poll(fds, 2, -1) < 0)
			continue;
		if (fds[0].revents)
			return;
		if (!fds[1].revents)
			continue;
		char chunk[256];
		const ssize_t n = ::read(0, chunk, sizeof chunk);
		if (n <= 0) {
			inputOpen = false;
			continue;
		}
		pending.append(chunk, static_cast<std::size_t>(n));
		for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
			const std::string line = pending.substr(0, nl);
			pending.erase(0, nl + 1);
			if (line == "quit")
				return;
			std::printf("%s\n", handle(line).c_str());
			std::fflush(stdout);
		}
	}
}

}  // namespace simcontrol
