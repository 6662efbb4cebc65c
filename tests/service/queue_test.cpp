// Reader work waits per reader with a deadline from arrival; nothing else waits behind it.
#include "core/api.h"
#include "core/port_gate.h"
#include "core/request_queues.h"
#include "fake_library.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

using namespace idreaderd;
using namespace std::chrono_literals;
using idreaderd::test::FakeLibrary;

constexpr const char* kOrigin = "http://127.0.0.1:8780";
// Long enough that nothing in these tests reaches it unless it means to.
constexpr auto kPatience = 60s;

// Sends requests through Api::submit, whose answers may come later and on another thread, so tests
// hold futures. queues_ is built before api_, which refers to it, and both are set up from the
// constructor's arguments so that a derived fixture can shorten them.
class QueueTest : public ::testing::Test {
protected:
	explicit QueueTest(std::chrono::milliseconds timeout = kPatience, std::size_t queueLength = 16)
	    : queues_(gate_, queueLength), api_(Options(timeout), library_, queues_, log_)
	{
		for (int port : {1, 2, 3, 1001, 1002})
			library_.attach(port, true);

	}

	// Before the members the jobs use go.
	~QueueTest() override { queues_.stop(); }

	static ApiOptions Options(std::chrono::milliseconds timeout)
	{
		ApiOptions options;
		options.port = 8765;
		options.origins = {kOrigin};
		options.queueTimeout = timeout;
		options.serialReaders = {{2, false, "/dev/pts/9"}};
		return options;
	}

	// The flag is shared because the queued request keeps its own copy and may outlive this
	// struct.
	struct Sent {
		std::future<Response> answer;
		std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
	};

	// Moving arrived into the past uses up waiting time without any sleeping, since the deadline
	// counts from arrival. The promise is shared between copies of the answer callback. If the
	// last copy goes unused, the future reports a broken promise, which one test below relies on.
	Sent send(const std::string& method, const std::string& target, Api::Clock::time_point arrived = Api::Clock::now(),
	          const std::string& origin = kOrigin)
	{
		Sent sent;
		auto promise = std::make_shared<std::promise<Response>>();
		sent.answer = promise->get_future();
		api_.submit(Request{method, target, "127.0.0.1:8765", origin, false}, arrived,
		            [gone = sent.gone] { return gone->load(); },
		            [promise](Response response) { promise->set_value(std::move(response)); });
		return sent;
	}
	Sent read(int port, Api::Clock::time_point arrived = Api::Clock::now())
	{
		return send("POST", "/v1/readers/" + std::to_string(port) + "/card", arrived);
	}

	// Looks without waiting, so it can show that a request is still unanswered.
	static bool Ready(const Sent& sent) { return sent.answer.wait_for(0s) == std::future_status::ready; }
	static Response Wait(Sent& sent)
	{
		EXPECT_EQ(sent.answer.wait_for(kPatience), std::future_status::ready);
		return sent.answer.get();
	}

	FakeLibrary library_;
	PortGate gate_;
	RequestQueues queues_;
	ServiceLog log_{[](const std::string&) {}};
	Api api_;
};

TEST_F(QueueTest, OtherPortsTheCameraAndRefusalsAreAnsweredWhileOneReaderIsBusy)
{
	library_.hold(1);
	library_.hold(1001);
	Sent busy = read(1), busyUsb = read(1001);
	// Until both searches have begun, a read is not certain to hold its reader, and the one sent
	// next might not be queued behind it.
	library_.waitInFind(1);
	library_.waitInFind(1001);
	Sent queued = read(1);

	struct Row {
		const char* method;
		const char* target;
		const char* origin;
		int status;
	};
	// The refused row aims at the busy reader 1 on purpose: its 403 must come without waiting for
	// that reader. Port 99 likewise gets its 404 straight away.
	const Row rows[] = {
	    {"POST", "/v1/readers/2/card", kOrigin, 200},
	    {"GET", "/v1/readers/3/status", kOrigin, 200},
	    {"GET", "/v1/camera/serial", kOrigin, 200},
	    {"POST", "/v1/readers/1/card", "https://evil.example", 403},
	    {"GET", "/v1/readers/99/status", kOrigin, 404},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.target);
		Sent sent = send(row.method, row.target, Api::Clock::now(), row.origin);
		EXPECT_EQ(Wait(sent).status, row.status);
	}
	EXPECT_FALSE(Ready(busy) || Ready(busyUsb) || Ready(queued)) << "the busy readers were still at their first request";
	library_.release(1);
	library_.release(1001);
	EXPECT_EQ(Wait(busy).status, 200);
	EXPECT_EQ(Wait(queued).status, 200);
	EXPECT_EQ(Wait(busyUsb).status, 200);
}

TEST_F(QueueTest, ARequestStillQueuedAtItsDeadlineGets409NamingThePortThere)
{
	library_.hold(1001);
	Sent running = read(1001);
	library_.waitInFind(1001);
	// Arrived a whole wait ago (it sat in the socket's queue meanwhile): its deadline has passed,
	// and it is answered while the reader is still busy, not when its turn comes.
	Sent late = read(1002, Api::Clock::now() - kPatience);
	const Response refused = Wait(late);
	EXPECT_EQ(refused.status, 409);
	EXPECT_NE(refused.body.find("\"name\":\"port_busy\""), std::string::npos);
	// USB ports count from 1001, so 1002 is shown to the user as slot 2.
	EXPECT_NE(refused.body.find("USB slot 2"), std::string::npos) << refused.body;
	EXPECT_FALSE(Ready(running));
	library_.release(1001);
	EXPECT_EQ(Wait(running).status, 200);
	EXPECT_EQ(library_.count(1002, "open"), 0) << "an expired request never reaches the reader";
}

class ShortQueueTest : public QueueTest {
protected:
	// Waits of 300 ms and two waiting places. The request being carried out takes none of them:
	// one runs and two more still fit.
	ShortQueueTest() : QueueTest(300ms, 2) {}
};

TEST_F(ShortQueueTest, DeadlineAndQueueLengthAreAnsweredAtOnce)
{
	library_.hold(1);
	Sent running = read(1);
	library_.waitInFind(1);
	Sent a = read(1), b = read(1);
	// Two wait: the third is refused at once, on this thread.
	Sent full = read(1);
	// Must stop the test on failure, because get() below would block on an answer that has not
	// come.
	ASSERT_TRUE(Ready(full));
	const Response refused = full.answer.get();
	EXPECT_EQ(refused.status, 429);
	EXPECT_TRUE(refused.close);
	EXPECT_NE(refused.body.find("COM1"), std::string::npos) << refused.body;
	// The others time out while the first still holds the reader.
	EXPECT_EQ(Wait(a).status, 409);
	EXPECT_EQ(Wait(b).status, 409);
	EXPECT_FALSE(Ready(running));
	library_.release(1);
	EXPECT_EQ(Wait(running).status, 200);
	// Only the first read got as far as opening the port. The refused one and both that timed out
	// left no trace in the library.
	EXPECT_EQ(library_.count(1, "open"), 1);
}

TEST_F(QueueTest, ARequestWhoseClientWentAwayNeverReachesTheReader)
{
	library_.hold(1);
	Sent running = read(1);
	library_.waitInFind(1);
	Sent abandoned = read(1);
	Sent after = read(1);
	// clientGone takes no argument, so this flag is what tells which request lost its client. It
	// has to be set before the call.
	abandoned.gone->store(true);
	api_.clientGone();
	library_.release(1);
	EXPECT_EQ(Wait(running).status, 200);
	// The request after the abandoned one has now been answered, so the abandoned one's turn has
	// passed and the count below is final: one open for running, one for after.
	EXPECT_EQ(Wait(after).status, 200);
	EXPECT_EQ(library_.count(1, "open"), 2) << "the abandoned read was carried out";
	EXPECT_THROW(abandoned.answer.get(), std::future_error) << "answered, though nobody waits for it";
}

TEST_F(QueueTest, ReaderListAsksEachReaderInItsOwnQueue)
{
	// The busy USB readers are left out of the list at its deadline; the serial one is there.
	library_.hold(1001);
	Sent busyUsb = read(1001);
	library_.waitInFind(1001);
	// Arrived 58 s ago with 60 s allowed, so the list has 2 s left: time enough for the free
	// serial reader, and a short wait for the test.
	Sent list = send("GET", "/v1/readers", Api::Clock::now() - kPatience + 2s);
	const Response listed = Wait(list);
	EXPECT_EQ(listed.status, 200);
	EXPECT_NE(listed.body.find("\"port\":2,"), std::string::npos) << listed.body;
	EXPECT_EQ(listed.body.find("\"port\":1001"), std::string::npos) << listed.body;
	EXPECT_FALSE(Ready(busyUsb));
	library_.release(1001);
	EXPECT_EQ(Wait(busyUsb).status, 200);
}

TEST(PortGate, ServesWaitersInArrivalOrderAndSkipsOnesThatGaveUp)
{
	PortGate gate;
	// A free port is granted even though the deadline is already now, because nothing has to be
	// waited for.
	auto holder = gate.acquire(3, PortGate::Clock::now());
	ASSERT_TRUE(holder);
	std::mutex mutex;
	std::vector<int> order;
	auto waiter = [&](int id, std::chrono::milliseconds patience) {
		return std::async(std::launch::async, [&, id, patience] {
			// The lease lives until the lambda returns, and that return hands the port on. The id
			// is stored before then, so order shows who was served when.
			auto lease = gate.acquire(3, PortGate::Clock::now() + patience);
			if (lease) {
				std::lock_guard lock(mutex);
				order.push_back(id);
			}
			return lease.has_value();
		});
	};
	auto a = waiter(1, 5s);
	// queued counts the holder too, so 2 means that the first waiter is in line. Without this wait
	// the threads could join in any order and the result would prove nothing.
	while (gate.queued(3) < 2)
		std::this_thread::yield();
	auto quitter = waiter(2, 50ms);
	// On a slow machine (an emulated one) the quitter may give up before it is seen queued.
	const auto gaveUp = [&quitter] { return quitter.wait_for(0s) == std::future_status::ready; };
	while (gate.queued(3) < 3 && !gaveUp())
		std::this_thread::yield();
	auto c = waiter(3, 5s);
	// Four are the holder and three waiters; once the quitter has left, three are enough. The
	// condition is worked out again on each pass, since the quitter may leave during the loop.
	while (gate.queued(3) < (gaveUp() ? 3 : 4))
		std::this_thread::yield();
	EXPECT_FALSE(gate.tryAcquire(3)) << "the watcher never jumps the queue";
	// get() blocks until the 50 ms are over, so the quitter is out of line before the holder lets
	// go.
	EXPECT_FALSE(quitter.get());
	holder.reset();
	EXPECT_TRUE(a.get());
	EXPECT_TRUE(c.get());
	EXPECT_EQ(order, (std::vector<int>{1, 3}));
	// The returned lease is a temporary and is given back at the end of the statement.
	EXPECT_TRUE(gate.tryAcquire(3));
	EXPECT_TRUE(gate.tryAcquire(4)) << "other ports are free throughout";
}

}  // namespace
