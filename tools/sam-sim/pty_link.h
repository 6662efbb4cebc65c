#pragma once

// Carries a Simulator over a pseudo-terminal. The link holds the master side and prints (or
// hands out) the slave path for the library to open. Like a module on a real line it hears
// requests only when the line runs at its own baud rate, as the line settings seen on the
// master show; when paced it takes the wire time of every byte at that rate.

#include "simulator.h"

#include <atomic>
#include <string>
#include <thread>

namespace samsim {

struct PtyOptions {
	std::int32_t baud = 115200;
	bool paced = false;       // spend the wire time of each request and answer byte
	bool checkBaud = true;    // ignore requests sent at another rate
};

class PtyLink {
public:
	PtyLink(Simulator& simulator, PtyOptions options = {});
	~PtyLink();
	PtyLink(const PtyLink&) = delete;
	PtyLink& operator=(const PtyLink&) = delete;

	// Opens the pseudo-terminal and starts serving on a thread of its own.
	bool start(std::string* error = nullptr);
	// Stops serving and closes the pseudo-terminal.
	void stop();

	const std::string& slavePath() const { return slavePath_; }
	// True once a fault closed the master side mid-answer.
	bool hungUp() const { return hungUp_; }

private:
	void run();
	bool baudMatches() const;
	bool sleepFor(std::int64_t micros);  // false when asked to stop
	bool send(const Bytes& bytes, std::uint32_t slowMs);
	void closeMaster();

	Simulator& simulator_;
	PtyOptions options_;
	std::atomic<std::int32_t> baud_;
	std::string slavePath_;
	int master_ = -1;
	int slave_ = -1;  // kept open so the master never sees a hang-up between the library's opens
	int wake_[2] = {-1, -1};
	std::thread thread_;
	std::atomic<bool> hungUp_{false};
};

}  // namespace samsim
