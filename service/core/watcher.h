#pragma once

// Polls the readers at an interval and tells what changed, so that a page does not poll:
//   {"event":"reader-attached","port":1001}   {"event":"reader-detached","port":1001}
//   {"event":"card-present","port":1001}      {"event":"card-removed","port":1001}
// A port busy with a request is skipped for that round. A USB reader is attached while the
// library lists it, a serial reader while it answers the card search; the search's answer says
// whether a card lies on it. Each round lists the USB readers once and searches only those.

#include "core/port_gate.h"
#include "core/reader_library.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace idreaderd {

class Watcher {
public:
	using Sink = std::function<void(const std::string& event)>;

	Watcher(ReaderLibrary& library, PortGate& gate, std::vector<int> ports, Sink sink);
	~Watcher();
	Watcher(const Watcher&) = delete;
	Watcher& operator=(const Watcher&) = delete;

	// One round over every port; events go to the sink before it returns.
	void pollOnce();

	// Polls every interval on a thread of its own until stop(); an interval of 0 polls never.
	void start(std::chrono::milliseconds interval);
	void stop();

	// The state as one message, for a subscriber that arrives late:
	//   {"event":"state","readers":[{"port":1,"card":true}, ...]}
	std::string snapshot();

private:
	struct PortState {
		bool attached = false;
		bool card = false;
	};

	ReaderLibrary& library_;
	PortGate& gate_;
	std::vector<int> ports_;
	Sink sink_;
	std::mutex stateMutex_;
	std::map<int, PortState> states_;

	std::mutex runMutex_;
	std::condition_variable wake_;
	bool stopping_ = false;
	std::thread thread_;
};

}  // namespace idreaderd
