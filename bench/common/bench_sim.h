#pragma once

// What the serial benchmarks share: the paced reader simulator in a process of its own (so
// that only the library's CPU time counts), a settings file that points COM1 at it, and the
// clocks the figures come from.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <dlfcn.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

inline double ThreadCpuMs()
{
	timespec ts{};
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
	return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

inline double WallMs()
{
	return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Sim {
	pid_t pid = -1;
	FILE* control = nullptr;
	std::string slave;
};

// Starts the simulator at 115200 baud, paced like a real line; its first output line names the
// pseudo-terminal, its standard input takes control commands.
inline bool StartSim(Sim& sim, const char* program)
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
		execl(program, program, "--paced", "--baud", "115200", static_cast<char*>(nullptr));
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

inline void StopSim(Sim& sim)
{
	if (sim.control)
		fclose(sim.control);
	if (sim.pid > 0) {
		kill(sim.pid, SIGTERM);
		waitpid(sim.pid, nullptr, 0);
	}
}

// A temporary folder with a settings file mapping COM1 to the simulator's terminal, named in
// $IDREADER_CONFIG for the library loaded next.
class BenchSettings {
public:
	bool create(const std::string& slave)
	{
		if (!mkdtemp(folder_))
			return false;
		file_ = std::string(folder_) + "/idreader.ini";
		std::ofstream(file_) << "[ports]\nCOM1=" << slave << "\n";
		setenv("IDREADER_CONFIG", file_.c_str(), 1);
		return true;
	}

	void remove()
	{
		if (file_.empty())
			return;
		// The folder goes whole: the library keeps its lock file beside the settings.
		std::error_code ec;
		std::filesystem::remove_all(folder_, ec);
		file_.clear();
	}

private:
	char folder_[32] = "/tmp/idreader-bench-XXXXXX";
	std::string file_;
};

// Starts the simulator, maps COM1 to it and loads the library, whose start-up reads those
// settings. nullptr when a step fails; the simulator is stopped then.
inline void* StartBench(Sim& sim, BenchSettings& settings, const char* simProgram, const char* library)
{
	if (!StartSim(sim, simProgram)) {
		std::fprintf(stderr, "cannot start %s\n", simProgram);
		StopSim(sim);
		return nullptr;
	}
	if (!settings.create(sim.slave)) {
		StopSim(sim);
		return nullptr;
	}
	void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
	if (!handle) {
		std::fprintf(stderr, "%s\n", dlerror());
		StopSim(sim);
	}
	return handle;
}

}  // namespace bench
