#include "net/http_server.h"

#include "os/listen_socket.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace idreaderd {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

Request ConvertRequest(const http::request<http::string_body>& req)
{
	Request request;
	request.method = std::string(req.method_string());
	request.target = std::string(req.target());
	if (auto host = req.find(http::field::host); host != req.end())
		request.host = std::string(host->value());
	if (auto origin = req.find(http::field::origin); origin != req.end())
		request.origin = std::string(origin->value());
	if (auto pna = req.find("Access-Control-Request-Private-Network"); pna != req.end())
		request.privateNetwork = beast::iequals(pna->value(), "true");
	return request;
}

http::response<http::string_body> ConvertResponse(const Response& response, unsigned version, bool keepAlive)
{
	http::response<http::string_body> res{static_cast<http::status>(response.status), version};
	res.set(http::field::server, "idreaderd");
	res.set(http::field::cache_control, "no-store");
	for (const auto& [name, value] : response.headers)
		res.insert(name, value);
	if (!response.body.empty())
		res.set(http::field::content_type, "application/json; charset=utf-8");
	res.body() = response.body;
	res.keep_alive(keepAlive);
	res.prepare_payload();
	return res;
}

// Why a request head that Beast accepts is refused all the same, or nullptr. A body framing
// other than chunked would leave the body to be read as the next request; two Host or Origin
// headers would let the checks and the browser see different ones.
const char* MalformedHead(const http::request<http::string_body>& req)
{
	if (req.target().empty() || req.target().front() != '/')
		return "target does not start with /";
	if (req.count(http::field::host) > 1 || req.count(http::field::origin) > 1)
		return "Host or Origin given twice";
	const std::size_t codings = req.count(http::field::transfer_encoding);
	if (codings > 1)
		return "Transfer-Encoding given twice";
	if (codings == 1) {
		if (!beast::iequals(req[http::field::transfer_encoding], "chunked"))
			return "Transfer-Encoding other than chunked";
		if (req.count(http::field::content_length) > 0)
			return "Transfer-Encoding with Content-Length";
	}
	return nullptr;
}

}  // namespace

struct HttpServer::Impl {
	Impl(Api& owner, ServerLimits bounds, std::function<std::string()> stateMessage, ServiceLog& logSink)
	    : api(owner), limits(bounds), snapshot(std::move(stateMessage)), log(logSink)
	{
	}

	~Impl()
	{
		// Answers still to come from the queues' threads have nowhere to go now.
		std::lock_guard lock(poster->mutex);
		poster->io = nullptr;
	}

	// Counts a connection in one of the two pools from accept (or upgrade) until released.
	// Released on the socket thread or at the session's end, wherever that is: atomic.
	struct Slot {
		std::atomic<std::size_t>& count;
		explicit Slot(std::atomic<std::size_t>& counter) : count(counter) { ++count; }
		~Slot() { --count; }
	};

	// Where the queues' threads hand answers back to the socket thread, for as long as it runs.
	struct Poster {
		std::mutex mutex;
		asio::io_context* io = nullptr;

		template <class F>
		void post(F&& handler)
		{
			std::lock_guard lock(mutex);
			if (io)
				asio::post(*io, std::forward<F>(handler));
		}
	};

	class WsSession;

	class HttpSession : public std::enable_shared_from_this<HttpSession> {
	public:
		HttpSession(Impl& impl, tcp::socket socket, std::unique_ptr<Slot> slot)
		    : impl_(impl), stream_(std::move(socket)), slot_(std::move(slot))
		{
		}

		void start()
		{
			beast::error_code ignored;
			stream_.socket().non_blocking(true, ignored);
			waitForRequest();
		}

		// Closes a connection that waits for a request, to make room; on the socket thread.
		void evict()
		{
			slot_.reset();
			close();
		}

	private:
		// Until the first byte of a request: the connection is idle, and may be evicted.
		void waitForRequest()
		{
			if (buffer_.size() > 0) {  // the next request is here already
				readHeader();
				return;
			}
			impl_.idle.push_back(weak_from_this());
			idle_ = std::prev(impl_.idle.end());
			stream_.expires_after(served_ ? impl_.limits.keepAliveTimeout : impl_.limits.headerTimeout);
			stream_.async_read_some(buffer_.prepare(2048), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
				self->leaveIdle();
				self->buffer_.commit(n);
				if (ec || !self->slot_) {
					self->close();
					return;
				}
				self->readHeader();
			});
		}

		void leaveIdle()
		{
			if (idle_) {
				impl_.idle.erase(*idle_);
				idle_.reset();
			}
		}

		void readHeader()
		{
			parser_.emplace();
			parser_->header_limit(static_cast<std::uint32_t>(impl_.limits.maxHeaderBytes));
			parser_->body_limit(impl_.limits.maxBodyBytes);
			stream_.expires_after(impl_.limits.headerTimeout);
			// The head first: what it says decides whether a body is read at all.
			http::async_read_header(stream_, buffer_, *parser_,
			                        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
		}

		void onHeader(beast::error_code ec)
		{
			if (refuseReadError(ec))
				return;
			if (MalformedHead(parser_->get())) {
				const Request request = ConvertRequest(parser_->get());
				impl_.api.countRefusal(&request, kBadRequest);
				write(ErrorResponse(kBadRequest), 11, false);
				return;
			}
			http::async_read(stream_, buffer_, *parser_,
			                 [self = shared_from_this()](beast::error_code readEc, std::size_t) { self->onRead(readEc); });
		}

		// True when the read failed and the connection has been dealt with.
		bool refuseReadError(beast::error_code ec)
		{
			if (ec == http::error::body_limit || ec == http::error::header_limit || ec == http::error::buffer_overflow) {
				impl_.api.countRefusal(nullptr, kRequestTooLarge);
				write(ErrorResponse(kRequestTooLarge), 11, false);
				return true;
			}
			if (!ec)
				return false;
			if (ec != http::error::end_of_stream && ec != beast::error::timeout && ec != asio::error::eof &&
			    ec != asio::error::connection_reset && ec != asio::error::operation_aborted) {
				// A malformed request: say so once, then close.
				impl_.api.countRefusal(nullptr, kBadRequest);
				write(ErrorResponse(kBadRequest), 11, false);
				return true;
			}
			close();
			return true;
		}

		void onRead(beast::error_code ec)
		{
			if (refuseReadError(ec))
				return;
			const auto arrived = Api::Clock::now();
			auto req = parser_->release();
			const Request request = ConvertRequest(req);
			if (websocket::is_upgrade(req)) {
				upgrade(request, std::move(req));
				return;
			}
			const unsigned version = req.version();
			const bool keepAlive = req.keep_alive();
			stream_.expires_never();
			gone_ = std::make_shared<std::atomic<bool>>(false);
			waiting_ = true;
			impl_.waiting.insert(shared_from_this());
			watchClient();
			// The answer may come from a queue's thread: it holds no reference to this session,
			// which the socket thread alone ends.
			impl_.api.submit(request, arrived, [gone = gone_] { return gone->load(); },
			                 [poster = impl_.poster, weak = weak_from_this(), version, keepAlive](Response response) {
				                 poster->post([weak, response = std::move(response), version, keepAlive] {
					                 if (auto self = weak.lock())
						                 self->answer(response, version, keepAlive);
				                 });
			                 });
		}

		// While the request waits: a peer that closes is gone, and its request with it. Bytes of
		// a next request mean it is still there; they wait in the socket.
		void watchClient()
		{
			stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
				if (!self->waiting_ || ec == asio::error::operation_aborted)
					return;
				char byte;
				beast::error_code peek;
				const std::size_t n = ec ? 0 : self->stream_.socket().receive(asio::buffer(&byte, 1), tcp::socket::message_peek, peek);
				if (!ec && peek == asio::error::would_block)
					return self->watchClient();
				if (!ec && !peek && n > 0)
					return;
				self->gone_->store(true);
				self->impl_.api.clientGone();
				self->waiting_ = false;
				self->slot_.reset();
				self->close();
				self->impl_.waiting.erase(self);
			});
		}

		void answer(const Response& response, unsigned version, bool keepAlive)
		{
			if (!waiting_)
				return;
			waiting_ = false;
			auto self = shared_from_this();
			impl_.waiting.erase(self);
			beast::error_code ignored;
			stream_.socket().cancel(ignored);  // the watch
			write(response, version, keepAlive && !response.close);
		}

		void upgrade(const Request& request, http::request<http::string_body> req)
		{
			const bool room = impl_.subscriberCount < impl_.limits.maxSubscribers;
			if (std::optional<Response> refusal = impl_.api.admitUpgrade(request, room)) {
				write(*refusal, req.version(), false);
				return;
			}
			stream_.expires_never();
			// From here on it counts as a subscriber, not as an HTTP connection.
			slot_.reset();
			std::make_shared<WsSession>(impl_, stream_.release_socket(), std::make_unique<Slot>(impl_.subscriberCount))
			    ->start(std::move(req));
		}

		void write(const Response& response, unsigned version, bool keepAlive)
		{
			auto res = std::make_shared<http::response<http::string_body>>(ConvertResponse(response, version, keepAlive));
			stream_.expires_after(impl_.limits.headerTimeout);
			http::async_write(stream_, *res, [self = shared_from_this(), res, keepAlive](beast::error_code ec, std::size_t) {
				if (!ec && keepAlive && self->slot_) {
					self->served_ = true;
					self->waitForRequest();
				} else {
					self->close();
				}
			});
		}

		void close()
		{
			leaveIdle();
			beast::error_code ignored;
			stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
			stream_.close();
		}

		Impl& impl_;
		beast::tcp_stream stream_;
		beast::flat_buffer buffer_;
		std::optional<http::request_parser<http::string_body>> parser_;
		std::unique_ptr<Slot> slot_;
		std::optional<std::list<std::weak_ptr<HttpSession>>::iterator> idle_;
		std::shared_ptr<std::atomic<bool>> gone_;
		bool waiting_ = false;
		bool served_ = false;
	};

	class WsSession : public std::enable_shared_from_this<WsSession> {
	public:
		WsSession(Impl& impl, tcp::socket socket, std::unique_ptr<Slot> slot)
		    : impl_(impl), ws_(std::move(socket)), slot_(std::move(slot))
		{
		}

		void start(http::request<http::string_body> req)
		{
			ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
			ws_.set_option(websocket::stream_base::decorator(
			    [](websocket::response_type& res) { res.set(http::field::server, "idreaderd"); }));
			ws_.read_message_max(impl_.limits.maxBodyBytes);
			auto request = std::make_shared<http::request<http::string_body>>(std::move(req));
			ws_.async_accept(*request, [self = shared_from_this(), request](beast::error_code ec) {
				if (ec)
					return;
				self->impl_.subscribers.push_back(self);
				self->send(self->impl_.snapshot());
				self->readLoop();
			});
		}

		// On the socket thread only.
		void send(std::string message)
		{
			if (closing_)
				return;
			if (queue_.size() >= impl_.limits.maxQueuedEvents) {
				closing_ = true;
				beast::get_lowest_layer(ws_).close();
				return;
			}
			queue_.push_back(std::move(message));
			if (queue_.size() == 1)
				writeNext();
		}

	private:
		void readLoop()
		{
			// Subscribers have nothing to say; reading keeps pings, pongs and the close going.
			ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
				if (ec) {
					self->closing_ = true;
					return;
				}
				self->buffer_.consume(self->buffer_.size());
				self->readLoop();
			});
		}

		void writeNext()
		{
			ws_.text(true);
			ws_.async_write(asio::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
				if (ec) {
					self->closing_ = true;
					return;
				}
				self->queue_.pop_front();
				if (!self->queue_.empty())
					self->writeNext();
			});
		}

		Impl& impl_;
		websocket::stream<beast::tcp_stream> ws_;
		std::unique_ptr<Slot> slot_;
		beast::flat_buffer buffer_;
		std::deque<std::string> queue_;
		bool closing_ = false;
	};

	// Room for one more HTTP connection: a free slot, or one taken from the connection that
	// has waited longest for a request.
	bool makeRoom()
	{
		while (connectionCount >= limits.maxConnections && !idle.empty()) {
			if (auto oldest = idle.front().lock())
				oldest->evict();  // leaves the list itself
			else
				idle.pop_front();
		}
		return connectionCount < limits.maxConnections;
	}

	void accept(tcp::acceptor& acceptor)
	{
		acceptor.async_accept(io, [this, &acceptor](beast::error_code ec, tcp::socket socket) {
			if (ec == asio::error::operation_aborted)
				return;
			if (!ec) {
				if (!makeRoom()) {
					api.countRefusal(nullptr, kTooManyConnections);
					auto res = ConvertResponse(ErrorResponse(kTooManyConnections), 11, false);
					beast::error_code ignored;
					// A fresh socket's send buffer takes this small answer without blocking.
					http::write(socket, res, ignored);
					socket.shutdown(tcp::socket::shutdown_both, ignored);
				} else {
					std::make_shared<HttpSession>(*this, std::move(socket), std::make_unique<Slot>(connectionCount))->start();
				}
			}
			accept(acceptor);
		});
	}

	Api& api;
	ServerLimits limits;
	std::function<std::string()> snapshot;
	ServiceLog& log;
	// Slots may be released where a session ends, after the context: they outlive it.
	std::atomic<std::size_t> connectionCount{0};
	std::atomic<std::size_t> subscriberCount{0};
	std::shared_ptr<Poster> poster = std::make_shared<Poster>();
	asio::io_context io{1};
	// The rest belongs to the socket thread. Connections that wait for a request, oldest first.
	std::list<std::weak_ptr<HttpSession>> idle;
	std::vector<std::weak_ptr<WsSession>> subscribers;
	// Sessions whose request waits in a queue: nothing else holds them meanwhile. Cleared
	// before the context goes.
	std::set<std::shared_ptr<HttpSession>> waiting;
	std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
};

HttpServer::HttpServer(Api& api, ServerLimits limits, std::function<std::string()> snapshot, ServiceLog& log)
    : impl_(std::make_unique<Impl>(api, limits, std::move(snapshot), log))
{
	impl_->poster->io = &impl_->io;
}

HttpServer::~HttpServer()
{
	stop();
	{
		std::lock_guard lock(impl_->poster->mutex);
		impl_->poster->io = nullptr;
	}
	impl_->waiting.clear();
}

std::size_t HttpServer::connections() const
{
	return impl_->connectionCount + impl_->subscriberCount;
}

std::size_t HttpServer::subscribers() const
{
	return impl_->subscriberCount;
}

int HttpServer::listen(int port, std::string& error)
{
	// With port 0 the IPv4 socket picks the port and ::1 takes the same one; when another
	// program holds it on ::1, try again with another.
	for (int attempt = 0; attempt < 20; ++attempt) {
		impl_->acceptors.clear();
		beast::error_code ec;
		auto v4 = std::make_unique<tcp::acceptor>(impl_->io);
		const tcp::endpoint v4End(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
		v4->open(v4End.protocol(), ec);
		std::string optionError;
		if (!ec && !PrepareListeningSocket(static_cast<std::uintptr_t>(v4->native_handle()), optionError)) {
			error = "127.0.0.1:" + std::to_string(port) + ": " + optionError;
			return -1;
		}
		if (!ec)
			v4->bind(v4End, ec);
		if (!ec)
			v4->listen(asio::socket_base::max_listen_connections, ec);
		if (ec == asio::error::address_in_use) {
			error = "port " + std::to_string(port) + " is taken on 127.0.0.1 (another idreaderd or another program listens on it)";
			return -1;
		}
		if (ec) {
			error = "127.0.0.1:" + std::to_string(port) + ": " + ec.message();
			return -1;
		}
		const unsigned short bound = v4->local_endpoint().port();
		impl_->acceptors.push_back(std::move(v4));

		auto v6 = std::make_unique<tcp::acceptor>(impl_->io);
		const tcp::endpoint v6End(asio::ip::address_v6::loopback(), bound);
		v6->open(v6End.protocol(), ec);
		if (!ec)
			v6->set_option(asio::ip::v6_only(true), ec);
		if (!ec && !PrepareListeningSocket(static_cast<std::uintptr_t>(v6->native_handle()), optionError))
			ec = asio::error::invalid_argument;
		if (!ec)
			v6->bind(v6End, ec);
		if (!ec)
			v6->listen(asio::socket_base::max_listen_connections, ec);
		if (ec == asio::error::address_in_use && port == 0)
			continue;
		if (ec == asio::error::address_in_use) {
			error = "port " + std::to_string(port) + " is taken on ::1 (another idreaderd or another program listens on it)";
			return -1;
		}
		if (ec)
			impl_->log.line("- [::1] not served: " + ec.message());
		else
			impl_->acceptors.push_back(std::move(v6));
		for (auto& acceptor : impl_->acceptors)
			impl_->accept(*acceptor);
		return bound;
	}
	error = "no free port on both loopback addresses";
	return -1;
}

void HttpServer::run()
{
	impl_->io.run();
}

void HttpServer::stop()
{
	impl_->io.stop();
}

void HttpServer::broadcast(const std::string& event)
{
	asio::post(impl_->io, [impl = impl_.get(), event] {
		auto& subscribers = impl->subscribers;
		std::erase_if(subscribers, [](const std::weak_ptr<Impl::WsSession>& weak) { return weak.expired(); });
		for (auto& weak : subscribers)
			if (auto session = weak.lock())
				session->send(event);
	});
}

}  // namespace idreaderd
