#pragma once

// The service's HTTP interface, free of sockets: a parsed request in, a response out. The
// network layer hands every request here, WebSocket upgrades included (admitUpgrade).
//
//   GET  /v1/readers                  readers that answer: configured serial ports, USB slots
//   GET  /v1/readers/{port}/status    the module's status
//   POST /v1/readers/{port}/card      find, select and read the card
//   GET  /v1/camera/serial            the document camera's serial number
//   GET  /v1/events                   WebSocket of reader and card events (network layer)
//
// Every request must name the service in Host and carry a listed Origin; anything else gets
// 403 before any reader is touched. Errors are {"error":{"code":N,"name":"...","message":"..."}}.
//
// Refusals, routing and preflights are answered at once on the caller's thread; only reader
// work waits, in the queue of its reader (core/request_queues.h), with a deadline counted from
// the request's arrival.

#include "core/port_gate.h"
#include "core/reader_library.h"
#include "core/request_queues.h"
#include "core/service_log.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace idreaderd {

struct Request {
	std::string method;                 // "GET", "POST", "OPTIONS", ...
	std::string target;                 // "/v1/readers?x=y"
	std::optional<std::string> host;
	std::optional<std::string> origin;
	bool privateNetwork = false;        // Access-Control-Request-Private-Network: true
};

struct Response {
	int status = 200;
	std::vector<std::pair<std::string, std::string>> headers;
	std::string body;                   // JSON, or empty
	bool close = false;                 // a refusal: the connection ends with it

	std::optional<std::string> header(const std::string& name) const;
};

struct ApiOptions {
	int port = 0;                                     // the port the service listens on
	std::vector<std::string> origins;                 // normalised allow-list
	std::chrono::milliseconds queueTimeout{10000};    // longest wait from arrival for a busy port
	// The serial ports the reader library's settings name (its listing at start-up): asked in
	// their own queues, so a busy USB reader does not keep them out of the reader list.
	std::vector<ListedReader> serialReaders;
};

// Service codes for refusals that are not the reader library's; the library's own codes and
// the module's status bytes are passed through as they are.
enum ServiceCode : int {
	kOriginNotAllowed = -1,
	kHostNotAllowed = -2,
	kNotFound = -3,
	kMethodNotAllowed = -4,
	kNoSuchPort = -5,
	kPortBusy = -6,
	kRequestTooLarge = -7,
	kTooManyConnections = -8,
	kNoCamera = -9,
	kUpgradeRequired = -10,
	kBadRequest = -11,
	kQueueFull = -12,
	kTooManySubscribers = -13,
};

// The error body for a service code or a library result; also sets the HTTP status that fits.
Response ErrorResponse(int code, std::string message = {});

class Api {
public:
	using Clock = std::chrono::steady_clock;
	using Reply = std::function<void(Response)>;

	// Served requests are logged a line each (who asked, what was done, never card data);
	// refusals are counted in log and summarised there.
	Api(ApiOptions options, ReaderLibrary& library, RequestQueues& queues, ServiceLog& log);

	void setPort(int port) { options_.port = port; }
	const ApiOptions& options() const { return options_; }

	// Answers what needs no reader at once, on this thread; reader work goes to its queue and
	// reply is called from a queue's thread. reply is called exactly once, unless gone (may be
	// empty) says the client went away before the answer was ready.
	void submit(const Request& request, Clock::time_point arrived, std::function<bool()> gone, Reply reply);

	// submit, then wait for the answer: for callers without a socket.
	Response handle(const Request& request);

	// nullopt when a WebSocket upgrade to /v1/events may go ahead; else the refusal to send.
	// room: whether the service takes one more subscriber.
	std::optional<Response> admitUpgrade(const Request& request, bool room = true);

	// The network side saw a waiting request's client go away.
	void clientGone() { queues_.purgeGone(); }

	// A refusal the network side made itself (too large, malformed, too many connections).
	void countRefusal(const Request* request, int code);

private:
	struct Call;

	// The listed origin the request matched, or the refusal.
	std::variant<std::string, Response> admit(const Request& request);
	void route(const std::shared_ptr<Call>& call, const std::string& path);
	void enqueue(const std::shared_ptr<Call>& call, int port, std::function<Response()> work);
	void listReaders(const std::shared_ptr<Call>& call);
	std::string readerEntry(const ListedReader& reader);
	Response readerStatus(int port);
	Response readCard(int port, Clock::time_point arrived);
	Response cameraSerial();
	// ErrorResponse for a library result, with the library's text for it.
	Response readerError(int code);
	void deliver(Call& call, Response response);
	Response refusal(const Request& request, Response response);

	ApiOptions options_;
	ReaderLibrary& library_;
	RequestQueues& queues_;
	ServiceLog& log_;
};

// How a port is named to people: "COM3", "USB slot 2", "the camera".
std::string PortName(int port);

// The port of a path segment: "1".."16" and "1001".."1016"; nullopt for anything else.
std::optional<int> ParsePort(const std::string& segment);

// The queue key of the camera in the port gate (GetSN allows one caller at a time).
inline constexpr int kCameraQueue = -1;

}  // namespace idreaderd
