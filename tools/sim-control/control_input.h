#pragma once

// The simulators' control side: SIGINT and SIGTERM end them cleanly, and lines on standard
// input change them while they run, each answered on standard output so that a test can wait
// for the change to take effect.

#include <functional>
#include <string>

namespace simcontrol {

class ControlInput {
public:
	// Blocks SIGINT and SIGTERM and ignores SIGPIPE (a caller that stopped reading must not stop
	// the simulator). Construct it before any thread starts, so that every thread inherits the
	// mask and the signals reach only `serve`.
	ControlInput();
	~ControlInput();
	ControlInput(const ControlInput&) = delete;
	ControlInput& operator=(const ControlInput&) = delete;

	// Hands every line of standard input to `handle` and prints what it returns as one line;
	// returns on "quit", SIGINT or SIGTERM. End of input leaves the simulator serving until a
	// signal.
	void serve(const std::function<std::string(const std::string& line)>& handle);

private:
	int signalFd_ = -1;
};

}  // namespace simcontrol
