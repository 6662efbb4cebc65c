#include "core/watcher.h"

namespace idreaderd {

namespace {

constexpr int kCardFound = 0x9F;

std::string Event(const char* name, int port)
{
	return std::string("{\"event\":\"") + name + "\",\"port\":" + std::to_string(port) + "}";
}

}  // namespace

Watcher::Watcher(ReaderLibrary& library, PortGate& gate, std::vector<int> ports, Sink sink)
    : library_(library), gate_(gate), ports_(std::move(ports)), sink_(std::move(sink))
{
}

Watcher::~Watcher()
{
	stop();
}

void Watcher::pollOnce()
{
	for (int port : ports_) {
		int status = 0;
		{
			auto lease = gate_.tryAcquire(port);
			if (!lease)
				continue;
			unsigned char found[4];
			status = library_.startFindCard(port, found, 1);
		}
		// A local failure of the library says no reader answered; any module status means one did.
		const bool attached = library_.resultClass(status) != ResultClass::kLocal;
		const bool card = status == kCardFound;
		std::vector<std::string> events;
		{
			std::lock_guard lock(stateMutex_);
			PortState& state = states_[port];
			if (attached && !state.attached)
				events.push_back(Event("reader-attached", port));
			if (state.card && !card)
				events.push_back(Event("card-removed", port));
			if (!attached && state.attached)
				events.push_back(Event("reader-detached", port));
			if (card && !state.card)
				events.push_back(Event("card-present", port));
			state = {attached, card};
		}
		for (const std::string& event : events)
			sink_(event);
	}
}

void Watcher::start(std::chrono::milliseconds interval)
{
	if (interval.count() <= 0 || thread_.joinable())
		return;
	stopping_ = false;
	thread_ = std::thread([this, interval] {
		std::unique_lock lock(runMutex_);
		while (!stopping_) {
			lock.unlock();
			pollOnce();
			lock.lock();
			wake_.wait_for(lock, interval, [this] { return stopping_; });
		}
	});
}

void Watcher::stop()
{
	{
		std::lock_guard lock(runMutex_);
		stopping_ = true;
	}
	wake_.notify_all();
	if (thread_.joinable())
		thread_.join();
}

std::string Watcher::snapshot()
{
	std::lock_guard lock(stateMutex_);
	std::string readers;
	for (const auto& [port, state] : states_) {
		if (!state.attached)
			continue;
		if (!readers.empty())
			readers += ',';
		readers += "{\"port\":" + std::to_string(port) + ",\"card\":" + (state.card ? "true" : "false") + "}";
	}
	return "{\"event\":\"state\",\"readers\":[" + readers + "]}";
}

}  // namespace idreaderd
