#include "core/api.h"

#include "core/card_fields.h"
#include "core/request_policy.h"
#include "idreader.h"
#include "kit/base64.h"
#include "kit/json_text.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <future>
#include <mutex>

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
	{kQueueFull, 429, "queue_full", "too many requests wait for this port already"},
	{kTooManySubscribers, 503, "too_many_subscribers", "the service serves no more event subscribers now"},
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

// One request on its way: who asked, and where its answer goes.
struct Api::Call {
	Request request;
	std::string origin;  // the listed origin it matched
	Clock::time_point arrived;
	std::function<bool()> gone;
	Reply reply;

	bool clientGone() const { return gone && gone(); }
};

Api::Api(ApiOptions options, ReaderLibrary& library, RequestQueues& queues, ServiceLog& log)
    : options_(std::move(options)), library_(library), queues_(queues), log_(log)
{
}

std::string PortName(int port)
{
	if (port == kCameraQueue)
		return "the camera";
	if (port > 1000)
		return "USB slot " + std::to_string(port - 1000);
	return "COM" + std::to_string(port);
}

std::variant<std::string, Response> Api::admit(const Request& request)
{
	if (!request.host || !HostAllowed(*request.host, options_.port))
		return ErrorResponse(kHostNotAllowed);
	// No Origin is refused too: every browser request that could reach a reader carries one,
	// and a local program can send a listed origin itself.
	std::optional<std::string> origin = request.origin ? MatchOrigin(*request.origin, options_.origins) : std::nullopt;
	if (!origin)
		return ErrorResponse(kOriginNotAllowed);
	return std::move(*origin);
}

Response Api::refusal(const Request& request, Response response)
{
	response.close = true;
	const std::size_t at = response.body.find("\"name\":\"");
	const std::string kind = at == std::string::npos ? std::to_string(response.status)
	                                                 : response.body.substr(at + 8, response.body.find('"', at + 8) - at - 8);
	// The listed origin when it was one, else the value sent (quoted by the log).
	std::string origin = request.origin.value_or("");
	if (auto listed = request.origin ? MatchOrigin(*request.origin, options_.origins) : std::nullopt)
		origin = *listed;
	log_.refused(origin, kind);
	return response;
}

void Api::countRefusal(const Request* request, int code)
{
	if (request)
		refusal(*request, ErrorResponse(code));
	else
		refusal(Request{}, ErrorResponse(code));
}

void Api::submit(const Request& request, Clock::time_point arrived, std::function<bool()> gone, Reply reply)
{
	auto admitted = admit(request);
	if (auto* refused = std::get_if<Response>(&admitted)) {
		reply(refusal(request, std::move(*refused)));
		return;
	}
	auto call = std::make_shared<Call>(
	    Call{request, std::move(std::get<std::string>(admitted)), arrived, std::move(gone), std::move(reply)});
	route(call, request.target.substr(0, request.target.find('?')));
}

Response Api::handle(const Request& request)
{
	auto answer = std::make_shared<std::promise<Response>>();
	auto future = answer->get_future();
	submit(request, Clock::now(), nullptr, [answer](Response response) { answer->set_value(std::move(response)); });
	return future.get();
}

std::optional<Response> Api::admitUpgrade(const Request& request, bool room)
{
	auto admitted = admit(request);
	const std::string path = request.target.substr(0, request.target.find('?'));
	if (std::holds_alternative<std::string>(admitted) && (path != "/v1/events" || request.method != "GET"))
		admitted = ErrorResponse(kNotFound);
	else if (std::holds_alternative<std::string>(admitted) && !room)
		admitted = ErrorResponse(kTooManySubscribers);
	if (auto* refused = std::get_if<Response>(&admitted))
		return refusal(request, std::move(*refused));
	log_.line(std::get<std::string>(admitted) + " events: subscribed");
	return std::nullopt;
}

void Api::deliver(Call& call, Response response)
{
	// Only a listed origin, checked before routing, ever gets CORS headers: the listed value.
	response.headers.emplace_back("Access-Control-Allow-Origin", call.origin);
	response.headers.emplace_back("Vary", "Origin");
	std::string line = call.origin + " " + call.request.method + " " +
	                   call.request.target.substr(0, call.request.target.find('?')) + " -> " +
	                   std::to_string(response.status);
	if (response.status >= 400) {
		// The error's name, from the body this file wrote itself.
		const std::size_t at = response.body.find("\"name\":\"");
		if (at != std::string::npos)
			line += " " + response.body.substr(at + 8, response.body.find('"', at + 8) - at - 8);
	}
	log_.line(line);
	call.reply(std::move(response));
}

void Api::route(const std::shared_ptr<Call>& call, const std::string& path)
{
	const Request& request = call->request;
	const std::vector<std::string> segments = Segments(path);
	auto refuse = [&](Response response) {
		response.headers.emplace_back("Access-Control-Allow-Origin", call->origin);
		response.headers.emplace_back("Vary", "Origin");
		call->reply(refusal(request, std::move(response)));
	};
	if (request.method == "OPTIONS") {
		Response preflight;
		preflight.status = 204;
		preflight.headers = {{"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
		                     {"Access-Control-Allow-Headers", "Content-Type"},
		                     {"Access-Control-Max-Age", "600"}};
		if (request.privateNetwork)
			preflight.headers.emplace_back("Access-Control-Allow-Private-Network", "true");
		deliver(*call, std::move(preflight));
		return;
	}
	// method: the one the resource takes; false when the request was refused for another.
	auto expect = [&](const char* method) {
		if (request.method == method)
			return true;
		Response refused = ErrorResponse(kMethodNotAllowed);
		refused.headers.emplace_back("Allow", std::string(method) + ", OPTIONS");
		refuse(std::move(refused));
		return false;
	};
	if (segments.size() < 2 || segments[0] != "v1")
		return refuse(ErrorResponse(kNotFound));
	if (segments.size() == 2 && segments[1] == "readers") {
		if (expect("GET"))
			listReaders(call);
		return;
	}
	if (segments.size() == 2 && segments[1] == "events")
		return refuse(ErrorResponse(kUpgradeRequired));
	if (segments.size() == 3 && segments[1] == "camera" && segments[2] == "serial") {
		if (expect("GET"))
			enqueue(call, kCameraQueue, [this] { return cameraSerial(); });
		return;
	}
	if (segments.size() == 4 && segments[1] == "readers" && (segments[3] == "status" || segments[3] == "card")) {
		const std::optional<int> port = ParsePort(segments[2]);
		if (!port)
			return refuse(ErrorResponse(kNoSuchPort));
		if (segments[3] == "status") {
			if (expect("GET"))
				enqueue(call, *port, [this, port = *port] { return readerStatus(port); });
		} else if (expect("POST")) {
			enqueue(call, *port, [this, port = *port, arrived = call->arrived] { return readCard(port, arrived); });
		}
		return;
	}
	refuse(ErrorResponse(kNotFound));
}

void Api::enqueue(const std::shared_ptr<Call>& call, int port, std::function<Response()> work)
{
	RequestQueues::Job job;
	job.deadline = call->arrived + options_.queueTimeout;
	job.gone = [call] { return call->clientGone(); };
	job.finish = [this, call, port, work = std::move(work)](RequestQueues::Outcome outcome) {
		switch (outcome) {
		case RequestQueues::Outcome::Run:
			deliver(*call, work());
			break;
		case RequestQueues::Outcome::Expired:
			deliver(*call, ErrorResponse(kPortBusy, PortName(port) + " stayed busy with other requests until the wait ran out" +
			                                            (port > 1000 ? " (all USB slots share one queue)" : "")));
			break;
		case RequestQueues::Outcome::Gone:
			log_.line(call->origin + " " + call->request.method + " " +
			          call->request.target.substr(0, call->request.target.find('?')) +
			          " -> dropped: the client went away before its turn");
			break;
		}
	};
	if (!queues_.submit(PortGate::QueueOf(port), std::move(job))) {
		Response full = ErrorResponse(kQueueFull, "too many requests wait for " + PortName(port) + " already");
		full.headers.emplace_back("Access-Control-Allow-Origin", call->origin);
		full.headers.emplace_back("Vary", "Origin");
		call->reply(refusal(call->request, std::move(full)));
	}
}

void Api::listReaders(const std::shared_ptr<Call>& call)
{
	// Each serial port is asked in its own queue; the USB listing, which touches the USB
	// readers, takes its turn in the USB queue and asks the USB readers there. The answer is put
	// together when every queue has had its turn or its deadline: a reader busy all along is
	// there, but cannot be asked now.
	struct Gather {
		std::mutex mutex;
		std::map<int, std::string> entries;
		int left = 0;
	};
	auto gather = std::make_shared<Gather>();
	gather->left = static_cast<int>(options_.serialReaders.size()) + 1;
	auto partDone = [this, call, gather](std::vector<std::pair<int, std::string>> entries) {
		std::string readers;
		{
			std::lock_guard lock(gather->mutex);
			for (auto& [port, entry] : entries)
				gather->entries[port] = std::move(entry);
			if (--gather->left > 0)
				return;
			for (const auto& [port, entry] : gather->entries)
				readers += (readers.empty() ? "" : ",") + entry;
		}
		if (!call->clientGone())
			deliver(*call, Json(200, "{\"readers\":[" + readers + "]}"));
	};
	auto submit = [this, call, partDone](int port, std::function<std::vector<std::pair<int, std::string>>()> work) {
		RequestQueues::Job job;
		job.deadline = call->arrived + options_.queueTimeout;
		job.gone = [call] { return call->clientGone(); };
		job.finish = [partDone, work = std::move(work)](RequestQueues::Outcome outcome) {
			partDone(outcome == RequestQueues::Outcome::Run ? work() : std::vector<std::pair<int, std::string>>{});
		};
		if (!queues_.submit(PortGate::QueueOf(port), std::move(job)))
			partDone({});
	};
	for (const ListedReader& reader : options_.serialReaders)
		submit(reader.port, [this, reader] {
			std::vector<std::pair<int, std::string>> entries;
			if (std::string entry = readerEntry(reader); !entry.empty())
				entries.emplace_back(reader.port, std::move(entry));
			return entries;
		});
	submit(IDREADER_PORT_USB(1), [this] {
		std::vector<std::pair<int, std::string>> entries;
		for (const ListedReader& reader : library_.listReaders()) {
			// Serial ports are asked in their own queues; a USB reader bound to no slot cannot be asked.
			if (!reader.usb || reader.port == 0)
				continue;
			if (std::string entry = readerEntry(reader); !entry.empty())
				entries.emplace_back(reader.port, std::move(entry));
		}
		return entries;
	});
}

// "" when the reader does not answer.
std::string Api::readerEntry(const ListedReader& reader)
{
	char samId[IDREADER_SAM_ID_TEXT_SIZE] = {};
	if (library_.getSamIdText(reader.port, samId, 1) != kSuccess)
		return {};
	samId[sizeof samId - 1] = '\0';
	return "{\"port\":" + std::to_string(reader.port) + ",\"kind\":" + (reader.usb ? "\"usb\"" : "\"serial\"") +
	       ",\"path\":" + JsonString(reader.device) + ",\"sam_id\":" + JsonString(samId) + "}";
}

Response Api::readerError(int code)
{
	return ErrorResponse(code, library_.resultText(code));
}

Response Api::readerStatus(int port)
{
	const int status = library_.getSamStatus(port, 1);
	if (status == kSuccess || status == IDREADER_STATUS_SELF_TEST_FAILED)
		return Json(200, "{\"port\":" + std::to_string(port) + ",\"ready\":" + (status == kSuccess ? "true" : "false") +
		                     ",\"code\":" + std::to_string(status) + "}");
	return readerError(status);
}

Response Api::readCard(int port, Clock::time_point arrived)
{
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
	                     "\",\"timings_ms\":{\"queued\":" + Number(Ms(arrived, start)) + ",\"find\":" +
	                     Number(Ms(start, afterFind)) + ",\"select\":" + Number(Ms(afterFind, afterSelect)) +
	                     ",\"read\":" + Number(Ms(afterSelect, done)) + ",\"total\":" + Number(Ms(start, done)) + "}}");
}

Response Api::cameraSerial()
{
	char serial[kCameraSerialSize] = {};
	if (library_.getCameraSerial(serial, sizeof serial) != 1)
		return ErrorResponse(kNoCamera);
	serial[sizeof serial - 1] = '\0';
	return Json(200, "{\"serial\":" + JsonString(serial) + "}");
}

}  // namespace idreaderd
