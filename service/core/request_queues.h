#pragma once

// Reader work waits in one queue per reader (one for all USB slots, one for the camera)
// without holding a thread: each queue has one thread that runs its jobs in arrival order, so
// a slow reader delays only the requests for that reader. A job still waiting at its deadline
// is answered there and then, by a thread of its own; a full queue refuses at once.

#include "core/port_gate.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace idreaderd {

class RequestQueues {
public:
	using Clock = std::chrono::steady_clock;

	enum class Outcome {
		Run,      // the job's turn, the port held: do the reader work now
		Expired,  // the deadline passed while it waited: the reader was not touched
		Gone,     // its client went away first, or the service stops: nothing to answer
	};

	struct Job {
		Clock::time_point deadline;
		std::function<bool()> gone;           // optional: true once nobody waits for the answer
		std::function<void(Outcome)> finish;  // called exactly once, on one of the queues' threads
	};

	// maxWaiting: jobs a queue holds besides the one that runs.
	RequestQueues(PortGate& gate, std::size_t maxWaiting);
	// Runs stop().
	~RequestQueues();
	RequestQueues(const RequestQueues&) = delete;
	RequestQueues& operator=(const RequestQueues&) = delete;

	// key: PortGate::QueueOf(port), or kCameraQueue. False, and finish never called, when the
	// queue is full.
	bool submit(int key, Job job);

	// Jobs waiting in the queue of key, the running one not counted.
	int waiting(int key);

	// A client went away: its jobs leave their queues now rather than at their turn.
	void purgeGone();

	// Waits for the jobs that run to end; the waiting ones are dropped without a call, since
	// what they would answer to may be gone. Later submits are refused. Call it before what
	// the jobs use is destroyed.
	void stop();

private:
	struct Entry {
		std::uint64_t id;
		Job job;
	};
	struct Queue {
		std::deque<Entry> entries;
		std::condition_variable wake;
		std::thread thread;
	};

	void serve(int key, Queue& queue);
	void sweep();

	PortGate& gate_;
	const std::size_t maxWaiting_;
	std::mutex mutex_;
	std::condition_variable sweepWake_;
	bool purge_ = false;
	bool stopping_ = false;
	std::uint64_t nextId_ = 0;
	std::map<int, std::unique_ptr<Queue>> queues_;
	std::thread sweeper_;
};

}  // namespace idreaderd
