// bench_serial_exchange [ITERATIONS]
//
// For a short answer (11 bytes) and a long one (1,300 bytes) prints the wall time of one
// SDT_GetSAMStatus exchange on an open port, that wall time divided by the wire time of the
// bytes exchanged (10 bits a byte at 115200 baud), and the calling thread's CPU time divided
// by the wall time. Targets: ratio <= 1.05 for the long answer, CPU <= 2 %.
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
constexpr int kRequestBytes = 10;  // framed 00 03 11 FF
constexpr int kShortAnswerBytes = 11;  // preamble, length, three status bytes, check byte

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

}  // namespace

int main(int argc, char** argv)
{
	const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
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

	void* lib = dlopen(IDREADER_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
	if (!lib) {
		std::fprintf(stderr, "%s\n", dlerror());
		StopSim(sim);
		return 1;
	}
	auto openPort = reinterpret_cast<int (*)(int)>(dlsym(lib, "SDT_OpenPort"));
	auto closePort = reinterpret_cast<int (*)(int)>(dlsym(lib, "SDT_ClosePort"));
	auto getStatus = reinterpret_cast<int (*)(int, int)>(dlsym(lib, "SDT_GetSAMStatus"));
	if (openPort(1) != 0x90) {
		std::fprintf(stderr, "cannot open COM1 on %s\n", sim.slave.c_str());
		StopSim(sim);
		return 1;
	}

	std::printf("serial exchange at %d baud against the paced simulator, %d exchanges each\n", kBaud, iterations);
	std::printf("%-8s %8s %10s %10s %12s %10s\n", "answer", "bytes", "wall ms", "wire ms", "wall/wire", "cpu/wall");
	bool ok = true;
	for (const int answerBytes : {kShortAnswerBytes, 1300}) {
		std::fprintf(sim.control, "fault none\nfault pad:%d\n", answerBytes - kShortAnswerBytes);
		std::fflush(sim.control);
		usleep(100000);
		if (getStatus(1, 0) != 0x90) {  // warm-up, and the new padding is in force
			std::fprintf(stderr, "exchange failed\n");
			ok = false;
			break;
		}
		const double wall0 = WallMs();
		const double cpu0 = ThreadCpuMs();
		int failures = 0;
		for (int i = 0; i < iterations; ++i)
			failures += getStatus(1, 0) != 0x90;
		const double wall = (WallMs() - wall0) / iterations;
		const double cpu = (ThreadCpuMs() - cpu0) / iterations;
		const double wire = (kRequestBytes + answerBytes) * 10.0 * 1000.0 / kBaud;
		std::printf("%-8s %8d %10.3f %10.3f %12.3f %9.2f%%%s\n", answerBytes == kShortAnswerBytes ? "short" : "long",
		            kRequestBytes + answerBytes, wall, wire, wall / wire, 100.0 * cpu / wall,
		            failures ? "  (some exchanges failed)" : "");
		ok = ok && failures == 0;
	}
	closePort(1);
	dlclose(lib);
	StopSim(sim);
	std::remove(settings.c_str());
	rmdir(folder);
	return ok ? 0 : 1;
}
