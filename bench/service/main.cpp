// bench_service [READS] [IDLE_SECONDS]
//
// 1. A whole card read (open, find, select, base message, close) through libidreader in this
//    process, then the same read as POST /v1/readers/1/card to idreaderd over a kept-alive
//    loopback connection; both against the paced simulator at 115200 baud. Prints the mean
//    wall time of each and their ratio (target: at most 1.10).
// 2. idreaderd idle with its watcher polling every 500 ms (the serial reader and 16 USB slots,
//    one virtual USB reader attached): its CPU time over wall time (target: at most 2 %).
// 3. One slow reader (a virtual USB reader that holds every answer 900 ms, about 2.7 s a card
//    read) with twelve reads queued on it: the median time to answer a camera request, a
//    status request on COM1 and a refused request, against the same on the idle service
//    (target: each within 50 ms of it); and what became of the twelve reads.
// 4. 32 silent connections (re-opened whenever the service closes one) and 32 subscriber
//    attempts: listed card reads on COM1 over fresh connections (target: every one answered 200).
#include "reader_bench.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace bench;

constexpr const char* kOrigin = "http://127.0.0.1:8780";
double gServiceTotalMs = 0;  // the reader time the service reports, summed over the reads

// The read exactly as the service does it.
bool ReadDirect(const ReaderCalls& lib)
{
	unsigned char found[4], selected[8], text[256], photo[1024];
	unsigned textLength = 0, photoLength = 0;
	if (lib.openPort(1) != 0x90)
		return false;
	const bool ok = lib.find(1, found, 0) == 0x9F && lib.select(1, selected, 0) == 0x90 &&
	                lib.read(1, text, &textLength, photo, &photoLength, 0) == 0x90 && textLength == 256;
	lib.closePort(1);
	return ok;
}

struct Service {
	Process process;
	int port = 0;
};

// idreaderd on a free loopback port, with the settings and virtual readers named in this
// process's environment; its first line ends in the port.
bool StartService(Service& service, int interval)
{
	if (!StartProcess(service.process, IDREADERD_PATH, {"--port", "0", "--interval", std::to_string(interval)}))
		return false;
	const std::size_t colon = service.process.firstLine.rfind(':');
	service.port = colon == std::string::npos ? 0 : std::atoi(service.process.firstLine.c_str() + colon + 1);
	return service.port > 0;
}

int Connect(int port)
{
	const int fd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	address.sin_port = htons(static_cast<std::uint16_t>(port));
	if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
		close(fd);
		return -1;
	}
	const int one = 1;
	setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
	return fd;
}

// One answer from fd: what came, and whether its head and Content-Length body came whole.
// It stops early when the peer closes or, for timeoutMs >= 0, when nothing comes for that long.
std::pair<std::string, bool> ReadAnswer(int fd, int timeoutMs)
{
	std::string answer;
	char chunk[8192];
	for (;;) {
		const std::size_t end = answer.find("\r\n\r\n");
		if (end != std::string::npos) {
			const std::size_t at = answer.find("Content-Length: ");
			const std::size_t body = at == std::string::npos ? 0 : std::stoul(answer.substr(at + 16));
			if (answer.size() >= end + 4 + body)
				return {answer, true};
		}
		pollfd p{fd, POLLIN, 0};
		if (timeoutMs >= 0 && poll(&p, 1, timeoutMs) <= 0)
			return {answer, false};
		const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
		if (n <= 0)
			return {answer, false};
		answer.append(chunk, static_cast<std::size_t>(n));
	}
}

std::string HttpRequest(const std::string& method, const std::string& path, int port, const std::string& origin,
                        const std::string& extra = "")
{
	return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nOrigin: " + origin +
	       "\r\nContent-Length: 0\r\n" + extra + "\r\n";
}

// One POST over the kept-alive connection; true on a 200 answer read whole.
bool ReadThroughService(int fd, int port)
{
	const std::string request = HttpRequest("POST", "/v1/readers/1/card", port, kOrigin);
	if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
		return false;
	const auto [answer, whole] = ReadAnswer(fd, -1);
	if (!whole)
		return false;
	if (const std::size_t total = answer.find("\"total\":"); total != std::string::npos)
		gServiceTotalMs += std::stod(answer.substr(total + 8));
	return answer.rfind("HTTP/1.1 200", 0) == 0;
}

// utime + stime of a process, in milliseconds.
double ProcessCpuMs(pid_t pid)
{
	std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
	std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
	std::istringstream fields(text.substr(text.rfind(')') + 2));
	std::string field;
	double utime = 0, stime = 0;
	for (int i = 3; fields >> field; ++i) {
		if (i == 14)
			utime = std::stod(field);
		if (i == 15) {
			stime = std::stod(field);
			break;
		}
	}
	return (utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}


// A program that says nothing on standard output (the camera simulator): started, not waited for.
bool StartSilent(Process& process, const char* program, std::vector<std::string> args)
{
	std::vector<char*> argv{const_cast<char*>(program)};
	for (std::string& arg : args)
		argv.push_back(arg.data());
	argv.push_back(nullptr);
	process.pid = fork();
	if (process.pid == 0) {
		const int null = open("/dev/null", O_RDWR);
		dup2(null, 0);
		dup2(null, 1);
		execv(program, argv.data());
		_exit(127);
	}
	return process.pid > 0;
}

// Reads one whole answer (or up to the close); its status, 0 when none came in timeoutMs.
int ReadStatus(int fd, int timeoutMs)
{
	const std::string answer = ReadAnswer(fd, timeoutMs).first;
	return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

// One request on a fresh connection: wall ms from connect to the whole answer, and its status.
std::pair<double, int> TimedRequest(int port, const std::string& request)
{
	const double start = WallMs();
	const int fd = Connect(port);
	if (fd < 0)
		return {WallMs() - start, 0};
	send(fd, request.data(), request.size(), MSG_NOSIGNAL);
	const int status = ReadStatus(fd, 30000);
	close(fd);
	return {WallMs() - start, status};
}

// Median wall ms of count requests; expected: the status every one must have.
double MedianMs(int port, const std::string& request, int expected, int count, bool& ok)
{
	std::vector<double> times;
	for (int i = 0; i < count; ++i) {
		const auto [ms, status] = TimedRequest(port, request);
		ok = ok && status == expected;
		times.push_back(ms);
	}
	std::sort(times.begin(), times.end());
	return times[times.size() / 2];
}

struct Probe {
	const char* name;
	std::string request;
	int status;
};

// Part 3: the slow reader with twelve reads queued, against the idle service.
bool MeasureBusyReader(int port)
{
	const std::vector<Probe> probes = {
	    {"camera serial", HttpRequest("GET", "/v1/camera/serial", port, kOrigin), 200},
	    {"status of COM1", HttpRequest("GET", "/v1/readers/1/status", port, kOrigin), 200},
	    {"refused (unlisted origin)", HttpRequest("GET", "/v1/readers/1/status", port, "https://evil.example"), 403},
	};
	constexpr int kSamples = 15;
	bool ok = true;
	std::vector<double> idle;
	for (const Probe& probe : probes)
		idle.push_back(MedianMs(port, probe.request, probe.status, kSamples, ok));

	// Twelve reads of the slow reader, all sent at once.
	const double sent = WallMs();
	std::vector<int> reads;
	for (int i = 0; i < 12; ++i) {
		const int fd = Connect(port);
		const std::string read = HttpRequest("POST", "/v1/readers/1001/card", port, kOrigin);
		if (fd >= 0)
			send(fd, read.data(), read.size(), MSG_NOSIGNAL);
		reads.push_back(fd);
	}
	std::this_thread::sleep_for(std::chrono::milliseconds(300));
	std::vector<double> busy;
	for (const Probe& probe : probes)
		busy.push_back(MedianMs(port, probe.request, probe.status, kSamples, ok));
	const double probesDone = (WallMs() - sent) / 1000.0;

	// Each read answered in its own time: 200 while the deadline allows, then 409.
	std::vector<std::pair<int, double>> outcomes(reads.size());
	std::vector<std::thread> waiters;
	for (std::size_t i = 0; i < reads.size(); ++i)
		waiters.emplace_back([&, i] {
			outcomes[i] = {reads[i] < 0 ? 0 : ReadStatus(reads[i], 60000), (WallMs() - sent) / 1000.0};
		});
	for (std::thread& waiter : waiters)
		waiter.join();
	for (int fd : reads)
		if (fd >= 0)
			close(fd);

	std::printf("\none slow reader (virtual USB, 900 ms an answer), 12 reads queued on it; median of %d requests "
	            "over fresh connections (probes done %.1f s after the reads were sent)\n",
	            kSamples, probesDone);
	std::printf("%-28s %10s %10s %12s\n", "", "idle ms", "busy ms", "difference");
	for (std::size_t i = 0; i < probes.size(); ++i)
		std::printf("%-28s %10.2f %10.2f %+12.2f   (target <= +50)\n", probes[i].name, idle[i], busy[i], busy[i] - idle[i]);
	std::string line;
	for (const auto& [status, seconds] : outcomes) {
		char item[32];
		std::snprintf(item, sizeof item, " %d@%.1fs", status, seconds);
		line += item;
	}
	std::printf("the 12 queued reads (status@seconds after sending):%s\n", line.c_str());
	if (!ok)
		std::printf("(some probe got another status than expected)\n");
	return ok;
}

// Part 4: silent connections and subscribers do not keep a listed read out.
void MeasureCrowd(int port)
{
	std::atomic<bool> stop{false};
	std::atomic<int> reopened{0};
	std::thread silent([&] {
		std::vector<int> fds(32, -1);
		while (!stop) {
			for (int& fd : fds) {
				pollfd p{fd, POLLIN, 0};
				if (fd >= 0 && poll(&p, 1, 0) == 0)
					continue;  // still open and silent
				if (fd >= 0) {
					close(fd);
					++reopened;
				}
				fd = Connect(port);
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
		}
		for (int fd : fds)
			if (fd >= 0)
				close(fd);
	});
	const std::string upgrade = "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
	                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
	std::vector<int> subscribers;
	int admitted = 0;
	for (int i = 0; i < 32; ++i) {
		const int fd = Connect(port);
		const std::string request = "GET /v1/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
		                            "\r\nOrigin: " + kOrigin + "\r\n" + upgrade + "\r\n";
		send(fd, request.data(), request.size(), MSG_NOSIGNAL);
		// The upgrade's answer has no body: its head is all ReadStatus waits for.
		admitted += ReadStatus(fd, 5000) == 101;
		subscribers.push_back(fd);
	}
	std::this_thread::sleep_for(std::chrono::milliseconds(500));
	constexpr int kReads = 20;
	int served = 0;
	double worst = 0;
	for (int i = 0; i < kReads; ++i) {
		const auto [ms, status] = TimedRequest(port, HttpRequest("POST", "/v1/readers/1/card", port, kOrigin));
		served += status == 200;
		worst = std::max(worst, ms);
	}
	stop = true;
	silent.join();
	for (int fd : subscribers)
		close(fd);
	std::printf("\n32 silent connections (re-opened %d times as the service closed them), 32 subscriber attempts "
	            "(%d admitted):\nlisted card reads on COM1 answered 200: %d of %d (target: all), slowest %.0f ms\n",
	            reopened.load(), admitted, served, kReads, worst);
}
}  // namespace

int main(int argc, char** argv)
{
	std::setvbuf(stdout, nullptr, _IOLBF, 0);
	const int reads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
	const int idleSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
	Process sim;
	if (!StartPacedSim(sim, SAM_SIM_PATH)) {
		std::fprintf(stderr, "cannot start the simulator\n");
		return 1;
	}
	BenchSettings settings;
	if (!settings.create(sim.firstLine, std::string("[service]\norigins=") + kOrigin + "\n"))
		return 1;
	const std::string readers = settings.folder() + "/readers";
	std::filesystem::create_directories(readers);
	setenv("IDREADER_VIRTUAL_READERS", readers.c_str(), 1);

	void* handle = dlopen(IDREADER_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
	if (!handle) {
		std::fprintf(stderr, "%s\n", dlerror());
		return 1;
	}
	ReaderCalls lib;
	bool ok = LoadReaderCalls(handle, lib) && ReadDirect(lib);  // warm-up
	double start = WallMs();
	for (int i = 0; ok && i < reads; ++i)
		ok = ReadDirect(lib);
	const double direct = (WallMs() - start) / reads;
	dlclose(handle);

	Service service;
	double through = 0;
	if (ok && StartService(service, 0)) {
		const int fd = Connect(service.port);
		ok = fd >= 0 && ReadThroughService(fd, service.port);
		gServiceTotalMs = 0;
		start = WallMs();
		for (int i = 0; ok && i < reads; ++i)
			ok = ReadThroughService(fd, service.port);
		through = (WallMs() - start) / reads;
		if (fd >= 0)
			close(fd);
	} else {
		ok = false;
	}
	StopProcess(service.process);
	if (!ok) {
		std::fprintf(stderr, "card read failed\n");
		StopProcess(sim);
		return 1;
	}
	std::printf("card read (open, find, select, base message, close) at 115200 baud, paced simulator, %d reads each\n",
	            reads);
	std::printf("%-28s %10s\n", "", "wall ms");
	std::printf("%-28s %10.2f\n", "libidreader directly", direct);
	std::printf("%-28s %10.2f   (of which the reader calls inside the service: %.2f)\n", "through idreaderd (HTTP)",
	            through, gServiceTotalMs / reads);
	std::printf("%-28s %10.3f   (target <= 1.10)\n", "ratio", through / direct);

	// A virtual USB reader too, so that the watcher has one of each to ask.
	Process usb;
	StartProcess(usb, SAM_SIM_PATH, {"--usb", readers + "/a.sock"});
	Service idle;
	if (!StartService(idle, 500)) {
		std::fprintf(stderr, "cannot start idreaderd\n");
		StopProcess(idle.process);
		StopProcess(usb);
		StopProcess(sim);
		return 1;
	}
	std::this_thread::sleep_for(std::chrono::seconds(1));  // start-up and the first rounds
	const double cpu0 = ProcessCpuMs(idle.process.pid);
	const double wall0 = WallMs();
	std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
	const double cpu = ProcessCpuMs(idle.process.pid) - cpu0;
	const double wall = WallMs() - wall0;
	StopProcess(idle.process);
	std::printf("idle, watcher every 500 ms (COM1 and 16 USB slots, one reader on each kind), %d s: "
	            "CPU %.2f %%   (target <= 2 %%)\n",
	            idleSeconds, 100.0 * cpu / wall);
	StopProcess(usb);
	std::filesystem::remove(readers + "/a.sock");

	// 3 and 4: a slow USB reader and a camera beside COM1, no watcher.
	const std::string cameras = settings.folder() + "/cameras";
	std::filesystem::create_directories(cameras);
	setenv("CAMSERIAL_VIRTUAL_CAMERAS", cameras.c_str(), 1);
	Process slow, camera;
	Service pressed;
	bool pressedOk = StartProcess(slow, SAM_SIM_PATH, {"--usb", readers + "/slow.sock", "--usb-delay", "900"}) &&
	                 StartSilent(camera, CAM_SIM_PATH, {"--socket", cameras + "/camera.sock", "--serial", "ORV3370A24120001XY7Q"});
	for (int i = 0; pressedOk && i < 100 && !std::filesystem::exists(cameras + "/camera.sock"); ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
	pressedOk = pressedOk && StartService(pressed, 0);
	if (pressedOk) {
		MeasureBusyReader(pressed.port);
		MeasureCrowd(pressed.port);
	} else {
		std::fprintf(stderr, "cannot start the slow reader, the camera or idreaderd\n");
	}
	StopProcess(pressed.process);
	StopProcess(camera);
	StopProcess(slow);
	StopProcess(sim);
	settings.remove();
	return 0;
}
