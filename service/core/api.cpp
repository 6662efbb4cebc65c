#include "core/api.h"

#include "core/card_fields.h"
#include "core/request_policy.h"
#include "idreader.h"
#include "kit/base64.h"
#include "kit/json_text.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace idreaderd {

namespace {

using kit::JsonString;
using Clock = std::chrono::steady_clock;

constexpr int kSuccess = IDREADER_SUCCESS;
constexpr int kCardFound = IDREADER_STATUS_CARD_FOUND;
constexpr int kTextBlock = IDREADER_TEXT_BLOCK_SIZE;
constexpr int kPhotoBlock = IDREADER_PHOTO_BLOCK_SIZE;
constexpr int kCameraSerialSize = 21;  // 20 characters and the terminator

struct CodeInfo {
	int code;
	int http;
	const char* name;
	const char* message;  // nullptr: the reader library's text
};

// The service's codes with their texts, and the HTTP status and name of the library results a
// caller is likely to see (their texts are the library's). Any other library result is a
// module status: 502.
constexpr CodeInfo kCodes[] = {
	{kOriginNotAllowed, 403, "origin_not_allowed", "the request's origin is not on the service's list"},
	{kHostNotAllowed, 403, "host_not_allowed", "the Host header does not name this service on the loopback address"},
	{kNotFound, 404, "not_found", "no such resource"},
	{kMethodNotAllowed, 405, "method_not_allowed", "the resource does not take this method"},
	{kNoSuchPort, 404, "no_such_port", "no such port: 1 to 16 are serial ports, 1001 to 1016 USB slots"},
	{kPortBusy, 409, "port_busy", "the port stayed busy with other requests until the wait ran out"},
	{kRequestTooLarge, 413, "request_too_large", "the request is larger than the service accepts"},
	{kTooManyConnections, 503, "too_many_connections", "the service serves no more connections now"},
	{kNoCamera, 404, "no_camera", "no document camera was found"},
	{kUpgradeRequired, 426, "upgrade_required", "events are served over a WebSocket"},
	{kBadRequest, 400, "bad_request", "the request cannot be read"},
	{IDREADER_PORT_ERROR, 503, "port_open_failed", nullptr},
	{IDREADER_NO_ANSWER, 503, "no_answer", nullptr},
	{IDREADER_EXCHANGE_ERROR, 503, "exchange_failed", nullptr},
	{IDREADER_SLOT_NOT_REGISTERED, 404, "slot_not_registered", nullptr},
	{IDREADER_SLOT_DISABLED, 503, "slot_disabled", nullptr},
	{IDREADER_STATUS_WRONG_COMMAND, 502, "wrong_command", nullptr},
	{IDREADER_STATUS_FIND_NOT_DONE, 422, "find_card_not_done", nullptr},
	{IDREADER_STATUS_UNKNOWN_CARD_TYPE, 422, "unrecognised_card", nullptr},
	{IDREADER_STATUS_READ_FAILED, 422, "read_card_failed", nullptr},
	{IDREADER_STATUS_SELF_TEST_FAILED, 503, "self_test_failed", nullptr},
	{IDREADER_STATUS_FIND_FAILED, 422, "no_card", nullptr},
	{IDREADER_STATUS_SELECT_FAILED, 422, "select_card_failed", nullptr},
};

const CodeInfo* FindCode(int code)
{
	for (const CodeInfo& info : kCodes)
		if (info.code == code)
			return &info;
	return nullptr;
}

std::string Lower(std::string text)
{
	std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
	return text;
}

Response Json(int status, std::string body)
{
	Response response;
	response.status = status;
	response.body = std::move(body);
	return response;
}

double Ms(Clock::time_point from, Clock::time_point to)
{
	return std::chrono::duration<double, std::milli>(to - from).count();
}

std::string Number(double value)
{
	char text[32];
	std::snprintf(text, sizeof text, "%.1f", value);
	return text;
}

std::vector<std::string> Segments(const std::string& path)
{
	std::vector<std::string> segments;
	std::size_t start = 1;
	while (start <= path.size()) {
		const std::size_t end = std::min(path.find('/', start), path.size());
		segments.push_back(path.substr(start, end - start));
		start = end + 1;
	}
	return segments;
}

// For the log: printable ASCII only, cut short, so that a request cannot forge log lines.
std::string Printable(const std::string& text, std::size_t limit = 80)
{
	std::string out;
	for (char c : text.substr(0, limit))
		out += (c >= 0x20 && c < 0x7F) ? c : '?';
	if (text.size() > limit)
		out += "...";
	return out;
}

}  // namespace

std::optional<std::string> Response::header(const std::string& name) const
{
	for (const auto& [key, value] : headers)
		if (Lower(key) == Lower(name))
			return value;
	return std::nullopt;
}

Response ErrorResponse(int code, std::string message)
{
	const CodeInfo* info = FindCode(code);
	const int http = info ? info->http : 502;
	const std::string name = info ? info->name : "module_status";
	if (message.empty())
		message = info && info->message ? info->message : "result " + std::to_string(code);
	return Json(http, "{\"error\":{\"code\":" + std::to_string(code) + ",\"name\":" + JsonString(name) +
	                      ",\"message\":" + JsonString(message) + "}}");
}

std::optional<int> ParsePort(const std::string& segment)
{
	if (segment.empty() || segment.size() > 4 || !std::all_of(segment.begin(), segment.end(), [](char c) { return c >= '0' && c <= '9'; }) || segment[0] == '0')
		return std::nullopt;
	const int port = std::stoi(segment);
	if ((port >= 1 && port <= 16) || (port >= 1001 && port <= 1016))
		return port;
	return std::nullopt;
}

Api::Api(ApiOptions options, ReaderLibrary& library, PortGate& gate, std::function<void(const std::string&)> log)
    : options_(std::move(options)), library_(library), gate_(gate), log_(std::move(log))
{
}

std::optional<Response> Api::refuse(const Request& request)
{
	if (!request.host || !HostAllowed(*request.host, options_.port))
		return ErrorResponse(kHostNotAllowed);
	// No Origin is refused too: every browser request that could reach a reader carries one,
	// and a local program can send a listed origin itself.
	if (!request.origin || !OriginListed(*request.origin, options_.origins))
		return ErrorResponse(kOriginNotAllowed);
	return std::nullopt;
}

Response Api::handle(const Request& request)
{
	const std::string path = request.target.substr(0, request.target.find('?'));
	Response response;
	if (auto refusal = refuse(request)) {
		response = std::move(*refusal);
	} else {
		response = route(request, path);
		// Only a listed origin, checked above, ever gets CORS headers.
		response.headers.emplace_back("Access-Control-Allow-Origin", *request.origin);
		response.headers.emplace_back("Vary", "Origin");
	}
	logLine(request, response);
	return response;
}

std::optional<Response> Api::admitUpgrade(const Request& request)
{
	std::optional<Response> refusal = refuse(request);
	const std::string path = request.target.substr(0, request.target.find('?'));
	if (!refusal && (path != "/v1/events" || request.method != "GET"))
		refusal = ErrorResponse(kNotFound);
	if (refusal)
		logLine(request, *refusal);
	else
		log_(Printable(request.origin.value_or("-")) + " events: subscribed");
	return refusal;
}

Response Api::route(const Request& request, const std::string& path)
{
	const std::vector<std::string> segments = Segments(path);
	if (request.method == "OPTIONS") {
		Response preflight;
		preflight.status = 204;
		preflight.headers = {{"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
		                     {"Access-Control-Allow-Headers", "Content-Type"},
		                     {"Access-Control-Max-Age", "600"}};
		if (request.privateNetwork)
			preflight.headers.emplace_back("Access-Control-Allow-Private-Network", "true");
		return preflight;
	}
	auto expect = [&](const char* method, auto&& serve) -> Response {
		if (request.method != method) {
			Response refused = ErrorResponse(kMethodNotAllowed);
			refused.headers.emplace_back("Allow", std::string(method) + ", OPTIONS");
			return refused;
		}
		return serve();
	};
	if (segments.size() < 2 || segments[0] != "v1")
		return ErrorResponse(kNotFound);
	if (segments.size() == 2 && segments[1] == "readers")
		return expect("GET", [&] { return listReaders(); });
	if (segments.size() == 2 && segments[1] == "events")
		return ErrorResponse(kUpgradeRequired);
	if (segments.size() == 3 && segments[1] == "camera" && segments[2] == "serial")
		return expect("GET", [&] { return cameraSerial(); });
	if (segments.size() == 4 && segments[1] == "readers" && (segments[3] == "status" || segments[3] == "card")) {
		const std::optional<int> port = ParsePort(segments[2]);
		if (!port)
			return ErrorResponse(kNoSuchPort);
		if (segments[3] == "status")
			return expect("GET", [&] { return readerStatus(*port); });
		return expect("POST", [&] { return readCard(*port); });
	}
	return ErrorResponse(kNotFound);
}

Response Api::listReaders()
{
	std::vector<ListedReader> listed;
	{
		// The listing touches the USB readers: it waits for the USB ports' gates like a call.
		auto lease = gate_.acquire(IDREADER_PORT_USB(1), Clock::now() + options_.queueTimeout);
		if (lease)
			listed = library_.listReaders();
	}
	std::string readers;
	for (const ListedReader& reader : listed) {
		if (reader.port == 0)
			continue;  // bound to no slot: no port can ask it
		auto lease = gate_.acquire(reader.port, Clock::now() + options_.queueTimeout);
		if (!lease)
			continue;  // busy all along: it is there, but cannot be asked now
		char samId[IDREADER_SAM_ID_TEXT_SIZE] = {};
		if (library_.getSamIdText(reader.port, samId, 1) != kSuccess)
			continue;
		samId[sizeof samId - 1] = '\0';
		if (!readers.empty())
			readers += ',';
		readers += "{\"port\":" + std::to_string(reader.port) + ",\"kind\":" + (reader.usb ? "\"usb\"" : "\"serial\"") +
		           ",\"path\":" + JsonString(reader.device) + ",\"sam_id\":" + JsonString(samId) + "}";
	}
	return Json(200, "{\"readers\":[" + readers + "]}");
}

Response Api::readerError(int code)
{
	return ErrorResponse(code, library_.resultText(code));
}

Response Api::readerStatus(int port)
{
	auto lease = gate_.acquire(port, Clock::now() + options_.queueTimeout);
	if (!lease)
		return ErrorResponse(kPortBusy);
	const int status = library_.getSamStatus(port, 1);
	if (status == kSuccess || status == IDREADER_STATUS_SELF_TEST_FAILED)
		return Json(200, "{\"port\":" + std::to_string(port) + ",\"ready\":" + (status == kSuccess ? "true" : "false") +
		                     ",\"code\":" + std::to_string(status) + "}");
	return readerError(status);
}

Response Api::readCard(int port)
{
	const Clock::time_point asked = Clock::now();
	auto lease = gate_.acquire(port, asked + options_.queueTimeout);
	if (!lease)
		return ErrorResponse(kPortBusy);
	const Clock::time_point start = Clock::now();
	int status = library_.openPort(port);
	if (status != kSuccess)
		return readerError(status);
	// The port stays open for the three exchanges only; closed whatever happens.
	struct Closer {
		ReaderLibrary& library;
		int port;
		~Closer() { library.closePort(port); }
	} closer{library_, port};

	unsigned char found[IDREADER_FIND_DATA_SIZE], selected[IDREADER_SELECT_DATA_SIZE], text[kTextBlock], photo[kPhotoBlock];
	unsigned textLength = 0, photoLength = 0;
	if ((status = library_.startFindCard(port, found, 0)) != kCardFound)
		return readerError(status);
	const Clock::time_point afterFind = Clock::now();
	if ((status = library_.selectCard(port, selected, 0)) != kSuccess)
		return readerError(status);
	const Clock::time_point afterSelect = Clock::now();
	if ((status = library_.readBaseMessage(port, text, &textLength, photo, &photoLength, 0)) != kSuccess)
		return readerError(status);
	const Clock::time_point done = Clock::now();
	textLength = std::min<unsigned>(textLength, kTextBlock);
	photoLength = std::min<unsigned>(photoLength, kPhotoBlock);
	return Json(200, "{\"port\":" + std::to_string(port) + ",\"card\":" + CardFieldsJson(text, textLength) +
	                     ",\"text\":\"" + kit::Base64({text, textLength}) + "\",\"photo\":\"" + kit::Base64({photo, photoLength}) +
	                     "\",\"timings_ms\":{\"queued\":" + Number(Ms(asked, start)) + ",\"find\":" +
	                     Number(Ms(start, afterFind)) + ",\"select\":" + Number(Ms(afterFind, afterSelect)) +
	                     ",\"read\":" + Number(Ms(afterSelect, done)) + ",\"total\":" + Number(Ms(start, done)) + "}}");
}

Response Api::cameraSerial()
{
	auto lease = gate_.acquire(kCameraQueue, Clock::now() + options_.queueTimeout);
	if (!lease)
		return ErrorResponse(kPortBusy);
	char serial[kCameraSerialSize] = {};
	if (library_.getCameraSerial(serial, sizeof serial) != 1)
		return ErrorResponse(kNoCamera);
	serial[sizeof serial - 1] = '\0';
	return Json(200, "{\"serial\":" + JsonString(serial) + "}");
}

void Api::logLine(const Request& request, const Response& response)
{
	std::string line = Printable(request.origin.value_or("-")) + " " + Printable(request.method, 10) + " " +
	                   Printable(request.target.substr(0, request.target.find('?'))) + " -> " +
	                   std::to_string(response.status);
	if (response.status >= 400) {
		// The error's name, from the body this file wrote itself.
		const std::size_t at = response.body.find("\"name\":\"");
		if (at != std::string::npos)
			line += " " + response.body.substr(at + 8, response.body.find('"', at + 8) - at - 8);
	}
	log_(line);
}

}  // namespace idreaderd
