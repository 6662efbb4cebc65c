#pragma once

// A simulator in a process of its own, driven through its standard input: every control line
// is answered with "ok" or "error: WHY" once it took effect, and the soak waits for that
// answer before its next request.

#include <string>
#include <vector>
#include <sys/types.h>

namespace soak {

class SimProcess {
public:
	SimProcess() = default;
	~SimProcess();
	SimProcess(const SimProcess&) = delete;
	SimProcess& operator=(const SimProcess&) = delete;

	// Starts program with args. With firstLine, waits for the first output line (the
	// simulator's device path) and returns it in *firstLine.
	bool start(const std::string& program, const std::vector<std::string>& args, std::string* firstLine);
	// Sends one control line and waits for its answer; false unless the answer is "ok".
	// With SOAK_NO_WAIT=1 in the environment it does not wait (answers are read later), as a
	// caller of a simulator without answers had to: for comparison only.
	bool control(const std::string& line);
	void stop();
	bool running() const { return pid_ > 0; }
	pid_t pid() const { return pid_; }

private:
	bool readLine(std::string& line, int timeoutMs);

	pid_t pid_ = -1;
	int in_ = -1;
	int out_ = -1;
	std::string pending_;
};

}  // namespace soak
