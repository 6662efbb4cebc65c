#include "core/request_queues.h"

#include <vector>

namespace idreaderd {

RequestQueues::RequestQueues(PortGate& gate, std::size_t maxWaiting) : gate_(gate), maxWaiting_(maxWaiting)
{
	sweeper_ = std::thread([this] { sweep(); });
}

RequestQueues::~RequestQueues()
{
	stop();
}

void RequestQueues::stop()
{
	{
		std::lock_guard lock(mutex_);
		if (stopping_)
			return;
		stopping_ = true;
		for (auto& [key, queue] : queues_)
			queue->wake.notify_all();
	}
	sweepWake_.notify_all();
	sweeper_.join();
	for (auto& [key, queue] : queues_)
		queue->thread.join();
	// The threads are gone: nobody else touches the entries now.
	for (auto& [key, queue] : queues_)
		queue->entries.clear();
}

bool RequestQueues::submit(int key, Job job)
{
	{
		std::lock_guard lock(mutex_);
		if (stopping_)
			return false;
		std::unique_ptr<Queue>& queue = queues_[key];
		if (!queue) {
			queue = std::make_unique<Queue>();
			Queue& made = *queue;
			made.thread = std::thread([this, key, &made] { serve(key, made); });
		}
		if (queue->entries.size() >= maxWaiting_)
			return false;
		queue->entries.push_back(Entry{nextId_++, std::move(job)});
		queue->wake.notify_one();
	}
	// The sweeper may be asleep until a later deadline than this one.
	sweepWake_.notify_all();
	return true;
}

int RequestQueues::waiting(int key)
{
	std::lock_guard lock(mutex_);
	const auto found = queues_.find(key);
	return found == queues_.end() ? 0 : static_cast<int>(found->second->entries.size());
}

void RequestQueues::purgeGone()
{
	{
		std::lock_guard lock(mutex_);
		purge_ = true;
	}
	sweepWake_.notify_all();
}

void RequestQueues::serve(int key, Queue& queue)
{
	std::unique_lock lock(mutex_);
	for (;;) {
		queue.wake.wait(lock, [&] { return stopping_ || !queue.entries.empty(); });
		if (stopping_)
			return;
		Entry entry = std::move(queue.entries.front());
		queue.entries.pop_front();
		lock.unlock();
		Outcome outcome = Outcome::Gone;
		if (!entry.job.gone || !entry.job.gone()) {
			// The watcher may hold the port for one exchange; never past the deadline.
			auto lease = Clock::now() < entry.job.deadline ? gate_.acquire(key, entry.job.deadline) : std::nullopt;
			if (!lease)
				outcome = Outcome::Expired;
			else if (entry.job.gone && entry.job.gone())
				outcome = Outcome::Gone;
			else
				outcome = Outcome::Run;
			if (outcome == Outcome::Run) {
				entry.job.finish(Outcome::Run);
				entry.job.finish = nullptr;
			}
		}
		if (entry.job.finish)
			entry.job.finish(outcome);
		// Whatever the job held goes now, before the next one is taken.
		entry = Entry{};
		lock.lock();
	}
}

void RequestQueues::sweep()
{
	std::unique_lock lock(mutex_);
	while (!stopping_) {
		const std::uint64_t seen = nextId_;
		const Clock::time_point now = Clock::now();
		Clock::time_point next = Clock::time_point::max();
		std::vector<std::pair<Entry, Outcome>> due;
		for (auto& [key, queue] : queues_) {
			auto& entries = queue->entries;
			for (auto it = entries.begin(); it != entries.end();) {
				if (it->job.gone && it->job.gone()) {
					due.emplace_back(std::move(*it), Outcome::Gone);
					it = entries.erase(it);
				} else if (it->job.deadline <= now) {
					due.emplace_back(std::move(*it), Outcome::Expired);
					it = entries.erase(it);
				} else {
					next = std::min(next, it->job.deadline);
					++it;
				}
			}
		}
		purge_ = false;
		if (!due.empty()) {
			lock.unlock();
			for (auto& [entry, outcome] : due)
				entry.job.finish(outcome);
			due.clear();
			lock.lock();
			continue;
		}
		// Until the earliest deadline, a new job (it may have an earlier one), a purge or the end.
		const auto woken = [&] { return stopping_ || purge_ || nextId_ != seen; };
		if (next == Clock::time_point::max())
			sweepWake_.wait(lock, woken);
		else
			sweepWake_.wait_until(lock, next, woken);
	}
}

}  // namespace idreaderd
