// The service over real loopback sockets: limits, both addresses, WebSocket admission.
#include "core/api.h"
#include "fake_library.h"
#include "net/http_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace idreaderd;
using idreaderd::test::FakeLibrary;

constexpr const char* kOrigin = "http://127.0.0.1:8780";

// -1 when the address family is not there at all.
int Connect(int port, bool v6 = false)
{
	const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return -1;
	int rc;
	if (v6) {
		sockaddr_in6 address{};
		address.sin6_family = AF_INET6;
		address.sin6_addr = in6addr_loopback;
		// Ports go on the wire high byte first, hence htons.
		address.sin6_port = htons(static_cast<std::uint16_t>(port));
		rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
	} else {
		sockaddr_in address{};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		address.sin_port = htons(static_cast<std::uint16_t>(port));
		rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
	}
	if (rc != 0) {
		::close(fd);
		return -1;
	}
	return fd;
}

// Sends text, then reads until the answer is whole (headers and Content-Length bytes) or the
// peer closes; 5 s at most.
std::string Exchange(int fd, const std::string& text)
{
	std::size_t sent = 0;
	while (sent < text.size()) {
		// send may take only part of the text, so the loop goes on from what was accepted.
		// MSG_NOSIGNAL turns writing to a closed connection into an error return, where SIGPIPE
		// would end the test program.
		const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
		if (n <= 0)
			break;  // the server may answer and close before taking everything
		sent += static_cast<std::size_t>(n);
	}
	std::string answer;
	for (;;) {
		// Byte by byte up to the end of the headers, then exactly the body: whatever follows
		// (WebSocket frames) stays in the socket.
		std::size_t want = 1;
		const std::size_t end = answer.find("\r\n\r\n");
		if (end != std::string::npos) {
			const std::size_t length = answer.find("Content-Length: ");
			// 16 is the length of "Content-Length: ". If the headers end at position 100 and the
			// length is 20, the answer is whole at 100 + 4 + 20 = 124 bytes. Without the header
			// the body counts as empty, as in a 101 answer.
			const std::size_t body = length == std::string::npos ? 0 : std::stoul(answer.substr(length + 16));
			if (answer.size() >= end + 4 + body)
				return answer;
			want = end + 4 + body - answer.size();
		}
		pollfd p{fd, POLLIN, 0};
		// On a time-out the caller gets what has arrived so far, so a failed check can print it.
		if (::poll(&p, 1, 5000) <= 0)
			return answer;
		char chunk[4096];
		const ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, want), 0);
		if (n <= 0)
			return answer;
		answer.append(chunk, static_cast<std::size_t>(n));
	}
}

// One unmasked text frame from the server, its payload; "" on time-out.
std::string ReadFrame(int fd)
{
	std::string data;
	// size is the total wanted in data, not an amount to add. Reading never goes past it, so a
	// following frame stays in the socket for the next call.
	auto need = [&](std::size_t size) {
		while (data.size() < size) {
			pollfd p{fd, POLLIN, 0};
			if (::poll(&p, 1, 5000) <= 0)
				return false;
			char chunk[1024];
			const ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, size - data.size()), 0);
			if (n <= 0)
				return false;
			data.append(chunk, static_cast<std::size_t>(n));
		}
		return true;
	};
	if (!need(2))
		return "";
	// The low seven bits hold the payload length. The value 126 means that the length is in the
	// next two bytes, high byte first: 1 and 44 give 256 + 44 = 300.
	std::size_t length = static_cast<unsigned char>(data[1]) & 0x7F;
	std::size_t header = 2;
	if (length == 126) {
		if (!need(4))
			return "";
		length = (static_cast<unsigned char>(data[2]) << 8) | static_cast<unsigned char>(data[3]);
		header = 4;
	}
	if (!need(header + length))
		return "";
	return data.substr(header, length);
}

// Lines in extra must end in CRLF themselves. The last CRLF here is the empty line that ends the
// headers.
std::string Get(int port, const std::string& path, const std::string& origin = kOrigin, const std::string& extra = "")
{
	return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nOrigin: " + origin + "\r\n" +
	       extra + "\r\n";
}

// True when the peer closed the connection (after whatever it sent first) within 10 s.
bool ClosedByPeer(int fd)
{
	for (;;) {
		pollfd p{fd, POLLIN, 0};
		if (::poll(&p, 1, 10000) <= 0)
			return false;
		char chunk[4096];
		// Data that arrives first is thrown away. Both an orderly end (0) and a reset (negative)
		// count as closed; only silence from the peer makes the result false.
		const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
		if (n <= 0)
			return true;
	}
}

bool Status(const std::string& answer, int status)
{
	// rfind with start position 0 can match only at the beginning, so it tests for a prefix
	// without searching the body.
	return answer.rfind("HTTP/1.1 " + std::to_string(status), 0) == 0;
}

// Runs the server on its own thread while the test acts as client. api_ and server_ are optional
// because they are built in start, once a test has chosen its limits.
class ServerTest : public ::testing::Test {
protected:
	void start(ServerLimits limits = {})
	{
		library_.attach(1, true);
		library_.attach(2, true);
		ApiOptions options;
		options.origins = {kOrigin};
		api_.emplace(options, library_, queues_, log_);
		server_.emplace(*api_, limits, [] { return std::string("{\"event\":\"state\",\"readers\":[]}"); }, log_);
		std::string error;
		// Port 0 lets the system pick a free one, so test runs do not collide. The Host check
		// needs the real number, so it is passed to api_ before the thread starts serving.
		port_ = server_->listen(0, error);
		ASSERT_GT(port_, 0) << error;
		api_->setPort(port_);
		thread_ = std::thread([this] { server_->run(); });
	}

	void TearDown() override
	{
		// The order matters: stop makes run return, join waits for that, and only then may the
		// server go, while the api_ it uses still exists. The queues stop last, before the members
		// their jobs use are destroyed. The conditions cover a start that failed before the thread
		// existed.
		if (server_)
			server_->stop();
		if (thread_.joinable())
			thread_.join();
		server_.reset();
		queues_.stop();
	}

	FakeLibrary library_;
	PortGate gate_;
	RequestQueues queues_{gate_, 16};
	ServiceLog log_{[](const std::string&) {}};
	std::optional<Api> api_;
	std::optional<HttpServer> server_;
	std::thread thread_;
	int port_ = 0;
};

TEST_F(ServerTest, ServesBothLoopbackAddressesOnTheSamePort)
{
	start();
	{
		// A second service on the taken port is refused and says why.
		HttpServer second(*api_, ServerLimits{}, [] { return std::string(); }, log_);
		std::string error;
		// Run while the first server is listening. The error text has to name the port, as it is
		// what tells the user why the service did not start.
		EXPECT_EQ(second.listen(port_, error), -1);
		EXPECT_NE(error.find("port " + std::to_string(port_) + " is taken"), std::string::npos) << error;
	}
	const int v4 = Connect(port_);
	ASSERT_GE(v4, 0);
	std::string answer = Exchange(v4, Get(port_, "/v1/readers/1/status"));
	EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
	EXPECT_NE(answer.find("Access-Control-Allow-Origin: http://127.0.0.1:8780"), std::string::npos);
	EXPECT_NE(answer.find("Cache-Control: no-store"), std::string::npos);
	// Keep-alive: a second request on the same connection, this one with a foreign Host.
	answer = Exchange(v4, "GET /v1/readers/1/status HTTP/1.1\r\nHost: evil.example:" + std::to_string(port_) +
	                          "\r\nOrigin: " + kOrigin + "\r\n\r\n");
	// Host is checked for each request: the good request that came first on this connection does
	// not vouch for this one.
	EXPECT_EQ(answer.rfind("HTTP/1.1 403", 0), 0u) << answer;
	::close(v4);

	const int v6 = Connect(port_, true);
	if (v6 < 0)
		GTEST_SKIP() << "no ::1 on this host";
	answer = Exchange(v6, "GET /v1/readers/1/status HTTP/1.1\r\nHost: [::1]:" + std::to_string(port_) +
	                          "\r\nOrigin: " + kOrigin + "\r\n\r\n");
	EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
	::close(v6);
}

TEST_F(ServerTest, RefusesOversizedRequestsBeforeAnyReaderWork)
{
	start();
	struct Row {
		const char* name;
		std::string request;
	};
	const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\nOrigin: " + kOrigin + "\r\n";
	// The three ways to send too much: a declared length of 100000, a chunk of hex 10000 (65536
	// bytes) with no total given beforehand, and a header of 20000 bytes. The server may answer
	// before it has read everything, which Exchange allows for.
	const Row rows[] = {
	    {"body", "POST /v1/readers/1/card HTTP/1.1\r\n" + host + "Content-Length: 100000\r\n\r\n" + std::string(100000, 'x')},
	    {"chunked body", "POST /v1/readers/1/card HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n10000\r\n" +
	                         std::string(0x10000, 'x') + "\r\n0\r\n\r\n"},
	    {"headers", "GET /v1/readers/1/status HTTP/1.1\r\n" + host + "X-Pad: " + std::string(20000, 'p') + "\r\n\r\n"},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.name);
		const int fd = Connect(port_);
		const std::string answer = Exchange(fd, row.request);
		EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer.substr(0, 200);
		EXPECT_NE(answer.find("request_too_large"), std::string::npos);
		::close(fd);
	}
	EXPECT_TRUE(library_.calls().empty());
}

TEST_F(ServerTest, RefusesAmbiguousRequestsAndClosesEveryRefusedConnection)
{
	start();
	const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
	const std::string origin = std::string("Origin: ") + kOrigin + "\r\n";
	struct Row {
		const char* name;
		std::string request;
		int status;
	};
	// In the first rows it is unclear where the body ends, so bytes after it could be taken for
	// another request; the gzip row really has a second request there. Refusing is therefore not
	// enough, and the connection has to end as well. The unlisted origin asks for keep-alive and
	// must not get it.
	const Row rows[] = {
	    {"coding other than chunked", "POST /v1/readers/1/card HTTP/1.1\r\n" + host + origin +
	                                      "Transfer-Encoding: gzip\r\n\r\nGET /v1/readers/1/status HTTP/1.1\r\n" + host +
	                                      origin + "\r\n",
	     400},
	    {"chunked and a length", "POST /v1/readers/1/card HTTP/1.1\r\n" + host + origin +
	                                 "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n",
	     400},
	    {"two origins", "GET /v1/readers/1/status HTTP/1.1\r\n" + host + origin + "Origin: https://evil.example\r\n\r\n", 400},
	    {"two hosts", "GET /v1/readers/1/status HTTP/1.1\r\n" + host + "Host: evil.example\r\n" + origin + "\r\n", 400},
	    {"absolute target", "GET http://127.0.0.1/v1/readers/1/status HTTP/1.1\r\n" + host + origin + "\r\n", 400},
	    {"asterisk target", "OPTIONS * HTTP/1.1\r\n" + host + origin + "\r\n", 400},
	    {"unlisted origin, kept alive", "GET /v1/readers/1/status HTTP/1.1\r\n" + host +
	                                        "Origin: https://evil.example\r\nConnection: keep-alive\r\n\r\n",
	     403},
	    {"no such route", "GET /v1/nothing HTTP/1.1\r\n" + host + origin + "\r\n", 404},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.name);
		const int fd = Connect(port_);
		const std::string answer = Exchange(fd, row.request);
		EXPECT_TRUE(Status(answer, row.status)) << answer.substr(0, 200);
		EXPECT_EQ(answer.find("Access-Control-Allow-Origin: https://evil"), std::string::npos);
		EXPECT_TRUE(ClosedByPeer(fd)) << "a refused connection stays open";
		::close(fd);
	}
	// Holds for all rows: the status request that follows in the gzip row was not carried out
	// either.
	EXPECT_TRUE(library_.calls().empty());
}

TEST_F(ServerTest, FullSlotsCloseTheConnectionIdleLongestToMakeRoom)
{
	ServerLimits limits;
	limits.maxConnections = 2;
	start(limits);
	const int a = Connect(port_), b = Connect(port_);
	// Both served once and kept alive: a has been idle longer.
	EXPECT_TRUE(Status(Exchange(a, Get(port_, "/v1/readers/1/status")), 200));
	EXPECT_TRUE(Status(Exchange(b, Get(port_, "/v1/readers/1/status")), 200));
	// The third connection with room for two. The order of the requests above decides which one
	// gives way: a was answered before b, so a has been idle longer.
	const int c = Connect(port_);
	EXPECT_TRUE(Status(Exchange(c, Get(port_, "/v1/readers/1/status")), 200));
	EXPECT_TRUE(ClosedByPeer(a));
	// The same connection is used again, so a 200 proves that b was not closed along with a.
	EXPECT_TRUE(Status(Exchange(b, Get(port_, "/v1/readers/1/status")), 200)) << "only the oldest was closed";
	::close(a);
	::close(b);
	::close(c);
}

TEST_F(ServerTest, AnswersBeyondTheLimitWith503OnlyWhenNoConnectionIsIdle)
{
	ServerLimits limits;
	limits.maxConnections = 2;
	start(limits);
	// A held reader keeps both connections busy: one read sits in the card search and the other
	// waits behind it. Neither is idle, so neither may be closed to make room.
	library_.hold(1);
	const int a = Connect(port_), b = Connect(port_);
	const std::string read = "POST /v1/readers/1/card HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
	                         "\r\nOrigin: " + kOrigin + "\r\nContent-Length: 0\r\n\r\n";
	::send(a, read.data(), read.size(), MSG_NOSIGNAL);
	::send(b, read.data(), read.size(), MSG_NOSIGNAL);
	library_.waitInFind(1);
	// waiting leaves out the request being carried out, so 1 means that the second read has been
	// queued. Which of a and b runs first does not matter.
	while (queues_.waiting(1) < 1)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	const int c = Connect(port_);
	// Asks for reader 2, which is free, so the 503 can come only from the connection limit.
	const std::string refused = Exchange(c, Get(port_, "/v1/readers/2/status"));
	EXPECT_TRUE(Status(refused, 503)) << refused;
	EXPECT_NE(refused.find("too_many_connections"), std::string::npos);
	::close(c);
	library_.release(1);
	// Sends nothing and just reads the answer to the request already sent.
	EXPECT_TRUE(Status(Exchange(a, ""), 200));
	EXPECT_TRUE(Status(Exchange(b, ""), 200));
	::close(a);
	::close(b);
}

TEST_F(ServerTest, SilentAndIdleConnectionsAreClosedAfterAFewSeconds)
{
	ServerLimits limits;
	limits.headerTimeout = std::chrono::milliseconds(200);
	limits.keepAliveTimeout = std::chrono::milliseconds(200);
	start(limits);
	const int silent = Connect(port_);
	// The 26 bytes are one complete request line without the empty line that ends the headers, so
	// this request stays unfinished.
	const int partial = Connect(port_);
	::send(partial, "GET /v1/readers HTTP/1.1\r\n", 26, MSG_NOSIGNAL);
	// The three differ in how far they got: nothing sent, headers unfinished, and one request
	// answered. With limits of 200 ms, each should close well within the 10 s that ClosedByPeer
	// waits.
	const int kept = Connect(port_);
	EXPECT_TRUE(Status(Exchange(kept, Get(port_, "/v1/readers/1/status")), 200));
	for (int fd : {silent, partial, kept}) {
		EXPECT_TRUE(ClosedByPeer(fd));
		::close(fd);
	}
}

TEST_F(ServerTest, AClientThatHangsUpTakesItsReadOutOfTheQueue)
{
	start();
	library_.hold(1);
	const std::string read = "POST /v1/readers/1/card HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
	                         "\r\nOrigin: " + kOrigin + "\r\nContent-Length: 0\r\n\r\n";
	const int first = Connect(port_);
	::send(first, read.data(), read.size(), MSG_NOSIGNAL);
	library_.waitInFind(1);
	const int quitter = Connect(port_);
	::send(quitter, read.data(), read.size(), MSG_NOSIGNAL);
	// The read must be in the queue before its client hangs up, or the test would not cover taking
	// it out.
	while (queues_.waiting(1) < 1)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	::close(quitter);
	// Reader 1 is still held here, so the count can fall only if the server notices the hang-up
	// and removes the read, not because its turn came.
	while (queues_.waiting(1) > 0)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	library_.release(1);
	EXPECT_TRUE(Status(Exchange(first, ""), 200));
	::close(first);
	EXPECT_EQ(library_.count(1, "open"), 1) << "the read of a client that hung up was carried out";
	// The server learns of the closed sockets a little later, so this allows up to 500 times 10
	// ms, or 5 s, for the count to reach 0.
	for (int i = 0; i < 500 && server_->connections() > 0; ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	EXPECT_EQ(server_->connections(), 0u) << "a slot was lost";
}

TEST_F(ServerTest, SubscribersHaveTheirOwnSmallerLimit)
{
	ServerLimits limits;
	limits.maxConnections = 2;
	limits.maxSubscribers = 2;
	start(limits);
	const std::string upgrade = "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
	                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
	std::vector<int> subscribers;
	for (int i = 0; i < 2; ++i) {
		subscribers.push_back(Connect(port_));
		EXPECT_TRUE(Status(Exchange(subscribers.back(), Get(port_, "/v1/events", kOrigin, upgrade)), 101));
	}
	// One more than maxSubscribers. The refusal has its own name, which tells it apart from a full
	// set of ordinary connections.
	const int extra = Connect(port_);
	const std::string refused = Exchange(extra, Get(port_, "/v1/events", kOrigin, upgrade));
	EXPECT_TRUE(Status(refused, 503)) << refused;
	EXPECT_NE(refused.find("too_many_subscribers"), std::string::npos);
	::close(extra);
	// The HTTP slots are all still there for reads.
	const int a = Connect(port_), b = Connect(port_);
	// Four connections are open now, two subscribers and two for requests, with both limits at 2.
	// These answers show that subscribers take up no request slots.
	EXPECT_TRUE(Status(Exchange(a, Get(port_, "/v1/readers/1/status")), 200));
	EXPECT_TRUE(Status(Exchange(b, Get(port_, "/v1/readers/1/status")), 200));
	for (int fd : subscribers)
		::close(fd);
	::close(a);
	::close(b);
}

TEST_F(ServerTest, EventsSocketAdmitsListedOriginsOnly)
{
	start();
	const std::string upgrade = "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
	                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
	int fd = Connect(port_);
	std::string answer = Exchange(fd, Get(port_, "/v1/events", "https://evil.example", upgrade));
	EXPECT_EQ(answer.rfind("HTTP/1.1 403", 0), 0u) << answer;
	EXPECT_EQ(answer.find("Access-Control-Allow-Origin"), std::string::npos);
	::close(fd);

	fd = Connect(port_);
	answer = Exchange(fd, Get(port_, "/v1/events", kOrigin, upgrade));
	ASSERT_EQ(answer.rfind("HTTP/1.1 101", 0), 0u) << answer;
	// The first frame is the text from the callback given to the server in start, sent without
	// being asked for. Exchange stopped at the end of the headers, so the frame is still in the
	// socket.
	EXPECT_EQ(ReadFrame(fd), "{\"event\":\"state\",\"readers\":[]}");
	// Called from the test's thread while run works on the other. The frame read above shows that
	// the subscriber is already being served, so the broadcast has someone to reach.
	server_->broadcast("{\"event\":\"card-present\",\"port\":1}");
	EXPECT_EQ(ReadFrame(fd), "{\"event\":\"card-present\",\"port\":1}");
	::close(fd);
}

}  // namespace
