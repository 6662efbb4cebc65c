// Many short connections from several threads while readers are busy, under ThreadSanitizer in
// CI (scripts/test.d/20-tsan): answers come from the queues' threads, connections end on the
// socket thread, and every slot comes back.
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
using namespace std::chrono_literals;
using idreaderd::test::FakeLibrary;

constexpr const char* kOrigin = "http://127.0.0.1:8780";

int Connect(int port)
{
	const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	address.sin_port = htons(static_cast<std::uint16_t>(port));
	if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
		::close(fd);
		return -1;
	}
	return fd;
}

// The status line of the answer, "" when the connection closed first or nothing came in 10 s.
std::string StatusLine(int fd, const std::string& request)
{
	::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
	std::string answer;
	while (answer.find("\r\n") == std::string::npos) {
		pollfd p{fd, POLLIN, 0};
		char chunk[512];
		if (::poll(&p, 1, 10000) <= 0)
			break;
		const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
		if (n <= 0)
			break;
		answer.append(chunk, static_cast<std::size_t>(n));
	}
	return answer.substr(0, answer.find("\r\n"));
}

TEST(ServiceThreads, ManyShortConnectionsLeaveNoSlotBehind)
{
	FakeLibrary library;
	for (int port : {1, 2, 1001})
		library.attach(port, true);
	PortGate gate;
	RequestQueues queues(gate, 8);
	ServiceLog log([](const std::string&) {});
	ApiOptions options;
	options.origins = {kOrigin};
	options.queueTimeout = 2s;
	options.serialReaders = {{1, false, "/dev/null"}};
	Api api(options, library, queues, log);
	ServerLimits limits;
	limits.maxConnections = 8;
	limits.maxSubscribers = 2;
	HttpServer server(api, limits, [] { return std::string("{}"); }, log);
	std::string error;
	const int port = server.listen(0, error);
	ASSERT_GT(port, 0) << error;
	api.setPort(port);
	std::thread loop([&] { server.run(); });
	std::thread events([&] {
		for (int i = 0; i < 50; ++i) {
			server.broadcast("{\"event\":\"card-present\",\"port\":1}");
			std::this_thread::sleep_for(2ms);
		}
	});

	auto request = [port](const std::string& method, const std::string& path, const std::string& origin) {
		return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nOrigin: " + origin +
		       "\r\nContent-Length: 0\r\n\r\n";
	};
	std::atomic<int> answered{0};
	std::vector<std::thread> clients;
	for (int c = 0; c < 4; ++c) {
		clients.emplace_back([&, c] {
			for (int i = 0; i < 60; ++i) {
				const int fd = Connect(port);
				if (fd < 0)
					continue;
				switch ((c + i) % 6) {
				case 0:
					answered += !StatusLine(fd, request("GET", "/v1/readers/1/status", kOrigin)).empty();
					break;
				case 1:
					answered += !StatusLine(fd, request("GET", "/v1/readers/1/status", "https://evil.example")).empty();
					break;
				case 2:  // asks and hangs up at once
				{
					const std::string read = request("POST", "/v1/readers/1001/card", kOrigin);
					::send(fd, read.data(), read.size(), MSG_NOSIGNAL);
					break;
				}
				case 3:
					answered += !StatusLine(fd, request("POST", "/v1/readers/2/card", kOrigin)).empty();
					break;
				case 4:  // connects and says nothing
					break;
				case 5:
					answered += !StatusLine(fd, request("GET", "/v1/readers", kOrigin)).empty();
					break;
				}
				::close(fd);
			}
		});
	}
	// A slow reader meanwhile, released part way.
	library.hold(2);
	std::this_thread::sleep_for(100ms);
	library.release(2);
	for (std::thread& client : clients)
		client.join();
	events.join();
	EXPECT_GT(answered.load(), 0);
	for (int i = 0; i < 1000 && server.connections() > 0; ++i)
		std::this_thread::sleep_for(10ms);
	EXPECT_EQ(server.connections(), 0u);
	server.stop();
	loop.join();
	queues.stop();
}

}  // namespace
