#pragma once

// The network side of the service: HTTP/1.1 and WebSocket on the loopback addresses only,
// over Boost.Beast. One thread runs every socket and answers at once whatever needs no reader;
// reader work waits in its reader's queue (core/request_queues.h) and its answer comes back to
// the socket thread. While a request waits, its connection is watched: a client that hangs up
// takes its request out of the queue.

#include "core/api.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace idreaderd {

struct ServerLimits {
	// HTTP connections. When all are taken, the connection that has waited longest for a
	// request (a kept-alive one, or a new one that has sent nothing) is closed to make room;
	// only when none waits is a new one answered 503.
	std::size_t maxConnections = 32;
	// WebSocket event subscribers, counted apart so that they never take the slots of reads.
	std::size_t maxSubscribers = 8;
	std::size_t maxHeaderBytes = 8 * 1024;
	std::size_t maxBodyBytes = 4 * 1024;  // no route takes a body; larger ones are answered 413
	std::size_t maxQueuedEvents = 256;    // a subscriber further behind is dropped
	// A new connection must begin its request, and a request's head must be whole, within this.
	std::chrono::milliseconds headerTimeout{5000};
	// A kept-alive connection with no request is closed after this.
	std::chrono::milliseconds keepAliveTimeout{5000};
};

class HttpServer {
public:
	// snapshot: the message a new events subscriber gets first.
	HttpServer(Api& api, ServerLimits limits, std::function<std::string()> snapshot, ServiceLog& log);
	~HttpServer();
	HttpServer(const HttpServer&) = delete;
	HttpServer& operator=(const HttpServer&) = delete;

	// Binds 127.0.0.1 and ::1 (when the host has it) on port, 0 choosing a free one.
	// The bound port, or -1 with a reason.
	int listen(int port, std::string& error);

	// Serves until stop(); call from one thread.
	void run();
	// From any thread.
	void stop();
	// Sends an event to every subscriber; from any thread.
	void broadcast(const std::string& event);

	// Connections counted now, HTTP and subscribers (for tests); from any thread.
	std::size_t connections() const;
	std::size_t subscribers() const;

private:
	struct Impl;
	std::unique_ptr<Impl> impl_;
};

}  // namespace idreaderd
