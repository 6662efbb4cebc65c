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

#include "core/port_gate.h"
#include "core/reader_library.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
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

	std::optional<std::string> header(const std::string& name) const;
};

struct ApiOptions {
	int port = 0;                                     // the port the service listens on
	std::vector<std::string> origins;                 // normalised allow-list
	std::chrono::milliseconds queueTimeout{10000};    // longest wait for a busy port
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
};

// The error body for a service code or a library result; also sets the HTTP status that fits.
Response ErrorResponse(int code, std::string message = {});

class Api {
public:
	// log receives one line per request: who asked (origin) and what was done; never card data.
	Api(ApiOptions options, ReaderLibrary& library, PortGate& gate, std::function<void(const std::string&)> log);

	void setPort(int port) { options_.port = port; }
	const ApiOptions& options() const { return options_; }

	Response handle(const Request& request);

	// nullopt when a WebSocket upgrade to /v1/events may go ahead; else the refusal to send.
	std::optional<Response> admitUpgrade(const Request& request);

private:
	std::optional<Response> refuse(const Request& request);
	Response route(const Request& request, const std::string& path);
	Response listReaders();
	Response readerStatus(int port);
	Response readCard(int port);
	Response cameraSerial();
	// ErrorResponse for a library result, with the library's text for it.
	Response readerError(int code);
	void logLine(const Request& request, const Response& response);

	ApiOptions options_;
	ReaderLibrary& library_;
	PortGate& gate_;
	std::function<void(const std::string&)> log_;
};

// The port of a path segment: "1".."16" and "1001".."1016"; nullopt for anything else.
std::optional<int> ParsePort(const std::string& segment);

// The queue key of the camera in the port gate (GetSN allows one caller at a time).
inline constexpr int kCameraQueue = -1;

}  // namespace idreaderd
