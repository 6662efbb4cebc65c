// bench_card_read [ITERATIONS]
//
// Reads the simulator's sample card the way a caller does: SDT_StartFindIDCard,
// SDT_SelectIDCard, SDT_ReadBaseMsg. Prints the wall time of one whole read, that time
// divided by the wire time of every byte exchanged (10 bits a byte at 115200 baud), and the
// calling thread's CPU time divided by the wall time; once on a port opened beforehand and
// once with every call opening and closing the port itself.
#include "idreader.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fstream>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kBaud = 115200;
constexpr int kRequestBytes = 10;          // each request: preamble, 4 packet bytes, check byte
constexpr int kAnswerOverhead = 11;        // preamble, length, three status bytes, check byte
constexpr int kFindData = 4;
constexpr int kSelectData = 8;
constexpr int kBaseMessageData = 4 + 256 + 1024;
constexpr int kWireBytes = 3 * (kRequestBytes + kAnswerOverhead) + kFindData + kSelectData + kBaseMessageData;

double ThreadCpuMs()
{
	timespec ts{};
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
	return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double WallMs()
{
	return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Sim {
	pid_t pid = -1;
	FILE* control = nullptr;
	std::string slave;
};

bool StartSim(Sim& sim)
{
	int out[2], in[2];
	if (pipe(out) != 0 || pipe(in) != 0)
		return false;
	sim.pid = fork();
	if (sim.pid == 0) {
		dup2(in[0], 0);
		dup2(out[1], 1);
		close(in[1]);
		close(out[0]);
		execl(SAM_SIM_PATH, SAM_SIM_PATH, "--paced", "--baud", "115200", static_cast<char*>(nullptr));
		_exit(127);
	}
	close(in[0]);
	close(out[1]);
	sim.control = fdopen(in[1], "w");
	FILE* output = fdopen(out[0], "r");
	char line[256] = {};
	if (!output || !fgets(line, sizeof line, output))
		return false;
	sim.slave = line;
	while (!sim.slave.empty() && sim.slave.back() == '\n')
		sim.slave.pop_back();
	fclose(output);
	return !sim.slave.empty();
}

void StopSim(Sim& sim)
{
	if (sim.control)
		fclose(sim.control);
	if (sim.pid > 0) {
		kill(sim.pid, SIGTERM);
		waitpid(sim.pid, nullptr, 0);
	}
}

struct Library {
	decltype(&SDT_OpenPort) openPort;
	decltype(&SDT_ClosePort) closePort;
	decltype(&SDT_StartFindIDCard) find;
	decltype(&SDT_SelectIDCard) select;
	decltype(&SDT_ReadBaseMsg) read;
};

// One whole card read; true when every step reported success and both blocks came whole.
bool ReadCard(const Library& lib, int openFlag)
{
	unsigned char found[4], selected[8], text[256], photo[1024];
	unsigned textLength = 0, photoLength = 0;
	return lib.find(1, found, openFlag) == 0x9F && lib.select(1, selected, openFlag) == 0x90 &&
	       lib.read(1, text, &textLength, photo, &photoLength, openFlag) == 0x90 && textLength == 256 &&
	       photoLength == 1024;
}

}  // namespace

int main(int argc, char** argv)
{
	const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
	Sim sim;
	if (!StartSim(sim)) {
		std::fprintf(stderr, "cannot start %s\n", SAM_SIM_PATH);
		StopSim(sim);
		return 1;
	}
	char folder[] = "/tmp/idreader-bench-XXXXXX";
	if (!mkdtemp(folder))
		return 1;
	const std::string settings = std::string(folder) + "/idreader.ini";
	std::ofstream(settings) << "[ports]\nCOM1=" << sim.slave << "\n";
	setenv("IDREADER_CONFIG", settings.c_str(), 1);

	void* handle = dlopen(IDREADER_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
	if (!handle) {
		std::fprintf(stderr, "%s\n", dlerror());
		StopSim(sim);
		return 1;
	}
	const Library lib{
	    reinterpret_cast<decltype(&SDT_OpenPort)>(dlsym(handle, "SDT_OpenPort")),
	    reinterpret_cast<decltype(&SDT_ClosePort)>(dlsym(handle, "SDT_ClosePort")),
	    reinterpret_cast<decltype(&SDT_StartFindIDCard)>(dlsym(handle, "SDT_StartFindIDCard")),
	    reinterpret_cast<decltype(&SDT_SelectIDCard)>(dlsym(handle, "SDT_SelectIDCard")),
	    reinterpret_cast<decltype(&SDT_ReadBaseMsg)>(dlsym(handle, "SDT_ReadBaseMsg")),
	};

	const double wire = kWireBytes * 10.0 * 1000.0 / kBaud;
	std::printf("whole card read (find, select, base message) at %d baud against the paced simulator, %d reads each\n",
	            kBaud, iterations);
	std::printf("%-22s %8s %10s %10s %12s %10s\n", "port", "bytes", "wall ms", "wire ms", "wall/wire", "cpu/wall");
	bool ok = true;
	for (const int openFlag : {0, 1}) {
		if (openFlag == 0 && lib.openPort(1) != 0x90) {
			std::fprintf(stderr, "cannot open COM1 on %s\n", sim.slave.c_str());
			ok = false;
			break;
		}
		if (!ReadCard(lib, openFlag)) {  // warm-up
			std::fprintf(stderr, "card read failed\n");
			ok = false;
			break;
		}
		const double wall0 = WallMs();
		const double cpu0 = ThreadCpuMs();
		int failures = 0;
		for (int i = 0; i < iterations; ++i)
			failures += !ReadCard(lib, openFlag);
		const double wall = (WallMs() - wall0) / iterations;
		const double cpu = (ThreadCpuMs() - cpu0) / iterations;
		std::printf("%-22s %8d %10.3f %10.3f %12.3f %9.2f%%%s\n", openFlag ? "opened by every call" : "opened once",
		            kWireBytes, wall, wire, wall / wire, 100.0 * cpu / wall, failures ? "  (some reads failed)" : "");
		ok = ok && failures == 0;
		if (openFlag == 0)
			lib.closePort(1);
	}
	dlclose(handle);
	StopSim(sim);
	std::remove(settings.c_str());
	rmdir(folder);
	return ok ? 0 : 1;
}
