/*
 * Plays the reader library for the tests: reader and camera calls add an entry such as "1 open" to
 * one shared list, then answer from preset results or from the sets of attached ports and ports
 * with a card. One mutex guards the list and the sets, but not the public result members, so a
 * test sets those before it sends the requests that use them. To keep a reader busy, a test calls
 * hold, sends a read, waits in waitInFind until the search has begun, and later calls release.
 */
#pragma once

// A reader library that records every call, answers a sample card, and can hold a port's
// card search until released, so that queueing shows.

#include "core/reader_library.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <vector>

namespace idreaderd::test {

class FakeLibrary : public ReaderLibrary {
public:
	// The card's text block: UTF-16LE, the name first.
	static constexpr char kName[] = "SECRET HOLDER";

	std::vector<ListedReader> listReaders() override
	{
		// Calls that belong to no port are recorded under -1. record must return before the lock
		// below is taken, because std::mutex cannot be locked twice by one thread.
		record(-1, "list");
		std::lock_guard lock(mutex_);
		return listed;
	}
	std::string resultText(int code) override { return "text of " + std::to_string(code); }
	// The library's classes, for the codes the service sees.
	ResultClass resultClass(int code) override
	{
		if (code == 0x90 || code == 0x9F)
			return ResultClass::kSuccess;
		// For example 2 is local and 0x60 is a module code. The service picks its HTTP status by
		// this split.
		return (code >= 1 && code <= 6) || code == 9 || code == 0x21 ? ResultClass::kLocal : ResultClass::kModule;
	}

	// The comma operator records the call first and then yields the result, so failed opens are
	// listed too.
	int openPort(int port) override { return record(port, "open"), openResult; }
	int closePort(int port) override { return record(port, "close"), 0x90; }
	int getSamStatus(int port, int) override { return record(port, "status"), statusResult; }
	int getSamIdText(int port, char* text, int) override
	{
		record(port, "samid");
		if (!attached(port))
			return 1;
		std::strcpy(text, "1-2-3-4-5");
		return 0x90;
	}
	int startFindCard(int port, unsigned char* data, int) override
	{
		record(port, "find");
		std::unique_lock lock(mutex_);
		// Counted before the wait, so waitInFind can see a search that is being held.
		++inFind_[port];
		inFindChanged_.notify_all();
		// Waiting gives up the mutex, so calls for other ports go on while this one is held.
		released_.wait(lock, [&] { return !held_.count(port); });
		--inFind_[port];
		std::memset(data, 0, 4);
		// attached() would lock mutex_ a second time here and hang, hence the variant for callers
		// that hold it already.
		if (!attachedLocked(port))
			return 1;
		return cardOn_.count(port) ? 0x9F : 0x80;
	}
	int selectCard(int port, unsigned char* data, int) override
	{
		record(port, "select");
		std::memset(data, 0, 8);
		return selectResult;
	}
	int readBaseMessage(int port, unsigned char* text, unsigned* textLength, unsigned char* photo,
	                    unsigned* photoLength, int) override
	{
		record(port, "read");
		std::memset(text, ' ', 256);
		for (std::size_t i = 0; i < 128; ++i) {
			text[2 * i] = i < std::strlen(kName) ? static_cast<unsigned char>(kName[i]) : ' ';
			text[2 * i + 1] = 0;
		}
		std::memset(photo, 0x5A, 1024);
		*textLength = 256;
		*photoLength = 1024;
		return 0x90;
	}
	int getCameraSerial(char* out, int size) override
	{
		record(-1, "camera");
		if (camera.empty())
			return -1;
		std::strncpy(out, camera.c_str(), static_cast<std::size_t>(size));
		return 1;
	}

	void attach(int port, bool card)
	{
		std::lock_guard lock(mutex_);
		attached_.insert(port);
		if (card)
			cardOn_.insert(port);
		else
			cardOn_.erase(port);
	}
	void detach(int port)
	{
		std::lock_guard lock(mutex_);
		attached_.erase(port);
		cardOn_.erase(port);
	}
	// startFindCard on port blocks until release(port).
	void hold(int port)
	{
		std::lock_guard lock(mutex_);
		held_.insert(port);
	}
	void release(int port)
	{
		{
			std::lock_guard lock(mutex_);
			held_.erase(port);
		}
		// Held ports share one condition variable, so all waiters wake and each checks its own
		// port again.
		released_.notify_all();
	}
	void waitInFind(int port)
	{
		std::unique_lock lock(mutex_);
		// Returns at once if the search is already under way, so it does not matter which thread
		// gets there first.
		inFindChanged_.wait(lock, [&] { return inFind_[port] > 0; });
	}

	std::vector<std::string> calls()
	{
		std::lock_guard lock(mutex_);
		return calls_;
	}
	int count(int port, const std::string& what)
	{
		std::lock_guard lock(mutex_);
		return static_cast<int>(std::count(calls_.begin(), calls_.end(), std::to_string(port) + " " + what));
	}

	std::vector<ListedReader> listed;
	int openResult = 0x90;
	int statusResult = 0x90;
	int selectResult = 0x90;
	std::string camera = "ORV3370A24120001XY7Q";

private:
	void record(int port, const char* what)
	{
		std::lock_guard lock(mutex_);
		calls_.push_back(std::to_string(port) + " " + what);
	}
	bool attached(int port)
	{
		std::lock_guard lock(mutex_);
		return attachedLocked(port);
	}
	// The caller must hold mutex_.
	bool attachedLocked(int port) { return attached_.count(port) > 0; }

	std::mutex mutex_;
	std::condition_variable released_, inFindChanged_;
	std::vector<std::string> calls_;
	std::map<int, int> inFind_;
	std::set<int> attached_, cardOn_, held_;
};

}  // namespace idreaderd::test
