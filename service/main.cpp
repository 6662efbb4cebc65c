// idreaderd: lets web pages on listed origins read identity cards and the camera's serial
// number over HTTP and WebSocket on the loopback address. See idreaderd(1).
#include "core/api.h"
#include "core/request_queues.h"
#include "core/service_log.h"
#include "core/service_settings.h"
#include "core/watcher.h"
#include "net/http_server.h"
#include "os/loaded_libraries.h"
#include "os/platform.h"
#include "os/stop_requests.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

namespace {

using namespace idreaderd;

// The stream decides the exit status: help that was asked for goes to stdout and returns 0, a
// wrong command line goes to stderr and returns 2. Callers return the result straight from main.
int Usage(FILE* to)
{
	std::fputs("usage: idreaderd [--port N] [--interval MS] [--log FILE] [--idreader LIBRARY] [--camserial LIBRARY]\n"
	           "       idreaderd --version | --help\n"
	           "  --port N          TCP port on 127.0.0.1 and ::1 (default: settings, else 8765; 0 picks a free one)\n"
	           "  --interval MS     event watcher's polling interval (default: settings, else 500; 0: no watcher)\n"
	           "  --log FILE        log to FILE, lines after their UTC time, kept under 1 MiB plus FILE.1\n"
	           "                    (default: standard error)\n",
	           to);
	std::fputs(PlatformHelp(), to);
	return to == stdout ? 0 : 2;
}

constexpr std::uintmax_t kLogFileBytes = 1024 * 1024;
constexpr int kLogLinesPerMinute = 600;
constexpr auto kRefusalSummary = std::chrono::seconds(60);
constexpr std::size_t kQueueLength = 16;

std::mutex gLogMutex;
// Set before any thread starts when standard error goes nowhere anyone looks.
ServiceLog::Writer gBackgroundLog;

// Called from several threads; the mutex keeps each line whole and the two outputs in the same
// order. The background writer, when set, gets the line in addition to standard error.
void Log(const std::string& line)
{
	std::lock_guard lock(gLogMutex);
	std::fprintf(stderr, "idreaderd: %s\n", line.c_str());
	if (gBackgroundLog)
		gBackgroundLog(line);
}

// Accepts a whole decimal number within min and max, and leaves out untouched otherwise. For "80x"
// strtol stops at the x, so *end is not zero and the text is refused; empty text is caught by
// *text. A number too big for long comes back as the limit of long, which the range check then
// refuses.
bool ParseNumber(const char* text, int min, int max, int& out)
{
	char* end = nullptr;
	const long value = std::strtol(text, &end, 10);
	if (!*text || *end || value < min || value > max)
		return false;
	out = static_cast<int>(value);
	return true;
}

// Finding nothing to stop counts as success, so a script may call this without checking first. 1
// means the service is still running, 2 that stopping is unsupported here.
int Stop()
{
	std::string detail;
	switch (StopRunningService(detail)) {
	case StopOutcome::kStopped:
		std::puts("idreaderd: stopped");
		return 0;
	case StopOutcome::kNoneRunning:
		std::puts("idreaderd: none was running");
		return 0;
	case StopOutcome::kStillRunning:
		Log("did not stop: " + detail);
		return 1;
	case StopOutcome::kUnsupported:
		break;
	}
	Log(detail);
	return 2;
}

}  // namespace

int main(int argc, char** argv)
{
	// -1 stands for "not given": ParseNumber takes nothing below 0, so 0 stays a real choice for
	// both options.
	int port = -1;
	int interval = -1;
	const LibraryNames defaults = DefaultLibraryNames();
	std::string idreaderLibrary = defaults.idreader;
	std::string camserialLibrary = defaults.camserial;
	std::filesystem::path logFile;
	for (int i = 1; i < argc; ++i) {
		const std::string arg = argv[i];
		const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
		if (arg == "--help" || arg == "-h")
			return Usage(stdout);
		if (arg == "--version") {
			std::puts("idreaderd (Orvik kit) " KIT_VERSION);
			return 0;
		}
		// Accepted only as the sole argument, since it acts on a running service and starts none.
		if (arg == "--stop")
			return argc == 2 ? Stop() : Usage(stderr);
		// Every option from here on takes a value, so one at the end of the line is an error.
		if (!value)
			return Usage(stderr);
		++i;
		if (arg == "--port") {
			if (!ParseNumber(value, 0, 65535, port))
				return Usage(stderr);
		} else if (arg == "--interval") {
			if (!ParseNumber(value, 0, 3600000, interval))
				return Usage(stderr);
		} else if (arg == "--idreader") {
			idreaderLibrary = value;
		} else if (arg == "--camserial") {
			camserialLibrary = value;
		} else if (arg == "--log") {
			logFile = value;
		} else {
			return Usage(stderr);
		}
	}

	// Done before the settings are read, so that a failure from there on also reaches the
	// background file.
	if (logFile.empty()) {
		const std::filesystem::path background = BackgroundLogFile();
		if (!background.empty())
			gBackgroundLog = RotatingFileWriter(background, kLogFileBytes);
	}

	PlatformSettings found;
	std::string error;
	const bool read = ReadPlatformSettings(found, error);
	Log("settings: " + (found.location.empty() ? "none (no home folder)" : found.location));
	if (!read) {
		Log("settings not read: " + error);
		return 1;
	}
	const ServiceSettings& settings = found.settings;
	for (const std::string& warning : settings.warnings)
		Log(found.location + " [" + found.section + "]: " + warning);
	// The command line wins over the settings, and those over the default. With --port 0 the test
	// is false and 0 goes on to listen().
	if (port < 0)
		port = settings.port.value_or(kDefaultPort);
	if (interval < 0)
		interval = settings.intervalMs.value_or(kDefaultIntervalMs);
	if (settings.origins.empty())
		Log("no origins are listed in " + found.location + " ([" + found.section +
		    "] origins=): every request will be refused");

	std::unique_ptr<StopRequests> stopRequests = WatchStopRequests(error);
	if (!stopRequests) {
		Log("cannot watch for stop requests: " + error);
		return 1;
	}

	std::unique_ptr<ReaderLibrary> library = LoadLibraries(idreaderLibrary, camserialLibrary, error);
	if (!library) {
		Log("cannot load the libraries: " + error);
		return 1;
	}

	// Without --log, lines pass through Log() under a cap of 600 a minute; a named file is bounded
	// by its size instead.
	ServiceLog log(logFile.empty() ? RateCappedWriter(Log, kLogLinesPerMinute, std::chrono::seconds(60))
	                               : RotatingFileWriter(logFile, kLogFileBytes));
	log.start(kRefusalSummary);
	ApiOptions options;
	options.origins = settings.origins;
	for (const ListedReader& reader : library->listReaders())
		if (!reader.usb)
			options.serialReaders.push_back(reader);
	// Shared by the queues and the watcher, so that a poll can skip a port busy with a request.
	// Declared before both, it is destroyed after them.
	PortGate gate;
	RequestQueues queues(gate, kQueueLength);
	Api api(options, *library, queues, log);
	// The serial ports the reader library's settings name, and every USB slot: readers come and go.
	std::vector<int> watched;
	for (const ListedReader& reader : api.options().serialReaders)
		watched.push_back(reader.port);
	for (int usb = 1001; usb <= 1016; ++usb)
		watched.push_back(usb);

	// The watcher broadcasts through the server and the server takes its snapshot from the
	// watcher, so one must exist first. The pointer is set before watcher.start(), so the polling
	// thread never sees it change.
	HttpServer* serverRef = nullptr;
	Watcher watcher(*library, gate, watched, [&serverRef, &log](const std::string& event) {
		// Events name a port and what happened, never card data.
		log.line("watcher: " + event);
		if (serverRef)
			serverRef->broadcast(event);
	});
	HttpServer server(api, ServerLimits{}, [&watcher] { return watcher.snapshot(); }, log);
	serverRef = &server;
	const int bound = server.listen(port, error);
	if (bound < 0) {
		Log("cannot listen: " + error);
		return 1;
	}
	// Set before run(), which is what starts handling connections. With port 0 only bound holds
	// the real number.
	api.setPort(bound);
	std::printf("idreaderd listening on http://127.0.0.1:%d\n", bound);
	// Into a pipe stdout is buffered in blocks, and a program waiting for this line would not see
	// it yet.
	std::fflush(stdout);
	log.line("listening on 127.0.0.1 and ::1 port " + std::to_string(bound) + ", " + std::to_string(settings.origins.size()) +
	    " origin(s) allowed, watcher every " + std::to_string(interval) + " ms");

	HideOwnConsole();
	// Only now is there a server to stop. A request that comes before run() is not lost: the
	// stopped context makes run() return at once.
	stopRequests->start([&server] { server.stop(); });
	watcher.start(std::chrono::milliseconds(interval));
	server.run();
	// run() has returned, so no new requests arrive. The watcher ends first, as its thread uses
	// the server, the log and the gate.
	watcher.stop();
	// Reads still running end before what they answer through goes.
	queues.stop();
	// Its callback refers to server, so it goes while server still exists.
	stopRequests.reset();
	log.stop();
	log.line("stopped");
	return 0;
}
