// bench_service [READS] [IDLE_SECONDS]
//
// 1. A whole card read (open, find, select, base message, close) through libidreader in this
//    process, then the same read as POST /v1/readers/1/card to idreaderd over a kept-alive
//    loopback connection; both against the paced simulator at 115200 baud. Prints the mean
//    wall time of each and their ratio (target: at most 1.10).
// 2. idreaderd idle with its watcher polling every 500 ms (the serial reader and 16 USB slots,
//    one virtual USB reader attached): its CPU time over wall time (target: at most 2 %).
#include "reader_bench.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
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

// One POST over the kept-alive connection; true on a 200 answer read whole.
bool ReadThroughService(int fd, int port)
{
	const std::string request = "POST /v1/readers/1/card HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
	                            "\r\nOrigin: " + kOrigin + "\r\nContent-Length: 0\r\n\r\n";
	if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
		return false;
	std::string answer;
	char chunk[8192];
	for (;;) {
		const std::size_t end = answer.find("\r\n\r\n");
		if (end != std::string::npos) {
			const std::size_t at = answer.find("Content-Length: ");
			const std::size_t body = at == std::string::npos ? 0 : std::stoul(answer.substr(at + 16));
			if (answer.size() >= end + 4 + body) {
				if (const std::size_t total = answer.find("\"total\":"); total != std::string::npos)
					gServiceTotalMs += std::stod(answer.substr(total + 8));
				return answer.rfind("HTTP/1.1 200", 0) == 0;
			}
		}
		const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
		if (n <= 0)
			return false;
		answer.append(chunk, static_cast<std::size_t>(n));
	}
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

}  // namespace

int main(int argc, char** argv)
{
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
	StopProcess(sim);
	settings.remove();
	return 0;
}
