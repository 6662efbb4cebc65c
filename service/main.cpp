// idreaderd: lets web pages on listed origins read identity cards and the camera's serial
// number over HTTP and WebSocket on the loopback address. See idreaderd(1).
#include "core/api.h"
#include "core/service_settings.h"
#include "core/watcher.h"
#include "net/http_server.h"
#include "os/loaded_libraries.h"
#include "os/settings_file.h"

#include "kit/settings_path.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>

namespace {

using namespace idreaderd;

int Usage(FILE* to)
{
	std::fputs("usage: idreaderd [--port N] [--interval MS] [--idreader LIBRARY] [--camserial LIBRARY]\n"
	           "  --port N          TCP port on 127.0.0.1 and ::1 (default: settings, else 8765; 0 picks a free one)\n"
	           "  --interval MS     event watcher's polling interval (default: settings, else 500; 0: no watcher)\n"
	           "  --idreader, --camserial   the libraries to load (default libidreader.so.1, libcamserial.so.1)\n"
	           "Settings: [service] origins=, port=, interval= in $IDREADER_CONFIG\n"
	           "(default ${XDG_CONFIG_HOME:-~/.config}/idreader/idreader.ini).\n",
	           to);
	return to == stdout ? 0 : 2;
}

std::mutex gLogMutex;

void Log(const std::string& line)
{
	std::lock_guard lock(gLogMutex);
	std::fprintf(stderr, "idreaderd: %s\n", line.c_str());
}

bool ParseNumber(const char* text, int min, int max, int& out)
{
	char* end = nullptr;
	const long value = std::strtol(text, &end, 10);
	if (!*text || *end || value < min || value > max)
		return false;
	out = static_cast<int>(value);
	return true;
}

}  // namespace

int main(int argc, char** argv)
{
	int port = -1;
	int interval = -1;
	std::string idreaderLibrary = "libidreader.so.1";
	std::string camserialLibrary = "libcamserial.so.1";
	for (int i = 1; i < argc; ++i) {
		const std::string arg = argv[i];
		const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
		if (arg == "--help" || arg == "-h")
			return Usage(stdout);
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
		} else {
			return Usage(stderr);
		}
	}

	// The library's own rule, so the service reads the file the library reads.
	const std::string settingsPath = kit::DefaultSettingsPath();
	Log("settings: " + (settingsPath.empty() ? "none (no home folder)" : settingsPath));
	std::string text, error;
	if (!settingsPath.empty() && !ReadSettingsText(settingsPath, text, error)) {
		Log("settings not read: " + error);
		return 1;
	}
	const ServiceSettings settings = ParseServiceSettings(text);
	for (const std::string& warning : settings.warnings)
		Log(settingsPath + ": " + warning);
	if (port < 0)
		port = settings.port.value_or(kDefaultPort);
	if (interval < 0)
		interval = settings.intervalMs.value_or(kDefaultIntervalMs);
	if (settings.origins.empty())
		Log("no origins are listed in " + settingsPath + " ([service] origins=): every request will be refused");

	// Signals are taken by one thread of their own; every other thread inherits the mask.
	sigset_t signals;
	sigemptyset(&signals);
	sigaddset(&signals, SIGINT);
	sigaddset(&signals, SIGTERM);
	pthread_sigmask(SIG_BLOCK, &signals, nullptr);
	std::signal(SIGPIPE, SIG_IGN);

	std::unique_ptr<ReaderLibrary> library = LoadLibraries(idreaderLibrary, camserialLibrary, error);
	if (!library) {
		Log("cannot load the libraries: " + error);
		return 1;
	}

	ApiOptions options;
	options.origins = settings.origins;
	PortGate gate;
	Api api(options, *library, gate, Log);
	// The serial ports the reader library's settings name, and every USB slot: readers come and go.
	std::vector<int> watched;
	for (const ListedReader& reader : library->listReaders())
		if (!reader.usb)
			watched.push_back(reader.port);
	for (int usb = 1001; usb <= 1016; ++usb)
		watched.push_back(usb);

	HttpServer* serverRef = nullptr;
	Watcher watcher(*library, gate, watched, [&serverRef](const std::string& event) {
		// Events name a port and what happened, never card data.
		Log("watcher: " + event);
		if (serverRef)
			serverRef->broadcast(event);
	});
	HttpServer server(api, ServerLimits{}, [&watcher] { return watcher.snapshot(); }, Log);
	serverRef = &server;
	const int bound = server.listen(port, error);
	if (bound < 0) {
		Log("cannot listen: " + error);
		return 1;
	}
	api.setPort(bound);
	std::printf("idreaderd listening on http://127.0.0.1:%d\n", bound);
	std::fflush(stdout);
	Log("listening on 127.0.0.1 and ::1 port " + std::to_string(bound) + ", " + std::to_string(settings.origins.size()) +
	    " origin(s) allowed, watcher every " + std::to_string(interval) + " ms");

	std::thread signalThread([&signals, &server] {
		int received = 0;
		sigwait(&signals, &received);
		server.stop();
	});
	watcher.start(std::chrono::milliseconds(interval));
	server.run();
	watcher.stop();
	// The signal thread is still waiting when the server stopped by itself: wake it.
	pthread_kill(signalThread.native_handle(), SIGTERM);
	signalThread.join();
	Log("stopped");
	return 0;
}
