#pragma once

// What the reader benchmarks share: the simulators and the service in processes of their own
// (so that only the library's CPU time counts), a settings file that points COM1 at the
// simulator, and the clocks the figures come from.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

struct Process {
	pid_t pid = -1;
	FILE* control = nullptr;
	std::string firstLine;  // where it listens: a terminal, a socket, a port
};

// Starts program with args; its standard input is the pipe process.control, for control
// commands. Waits for its first output line and keeps it without the line break. False when
// it cannot start or says nothing.
inline bool StartProcess(Process& process, const char* program, std::vector<std::string> args)
{
	// Close-on-exec, so that no other child holds this one's pipes; dup2 clears it in the child.
	int out[2], in[2];
	if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0)
		return false;
	std::vector<char*> argv{const_cast<char*>(program)};
	for (std::string& arg : args)
		argv.push_back(arg.data());
	argv.push_back(nullptr);
	process.pid = fork();
	if (process.pid == 0) {
		dup2(in[0], 0);
		dup2(out[1], 1);
		execv(program, argv.data());
		_exit(127);
	}
	close(in[0]);
	close(out[1]);
	process.control = fdopen(in[1], "w");
	FILE* output = fdopen(out[0], "r");
	char line[256] = {};
	const bool said = output && fgets(line, sizeof line, output);
	if (output)
		fclose(output);
	process.firstLine = said ? line : "";
	while (!process.firstLine.empty() && process.firstLine.back() == '\n')
		process.firstLine.pop_back();
	return !process.firstLine.empty();
}

inline void StopProcess(Process& process)
{
	if (process.control)
		fclose(process.control);
	process.control = nullptr;
	if (process.pid > 0) {
		kill(process.pid, SIGTERM);
		waitpid(process.pid, nullptr, 0);
	}
	process.pid = -1;
}

// The reader simulator at 115200 baud, paced like a real line; its first line names the
// pseudo-terminal.
inline bool StartPacedSim(Process& sim, const char* program)
{
	return StartProcess(sim, program, {"--paced", "--baud", "115200"});
}

// A temporary folder with a settings file mapping COM1 to the simulator's terminal, and more
// settings lines if given, named in $IDREADER_CONFIG for the library loaded next.
class BenchSettings {
public:
	bool create(const std::string& slave, const std::string& more = {})
	{
		if (!mkdtemp(folder_))
			return false;
		file_ = std::string(folder_) + "/idreader.ini";
		std::ofstream(file_) << "[ports]\nCOM1=" << slave << "\n" << more;
		setenv("IDREADER_CONFIG", file_.c_str(), 1);
		return true;
	}

	std::string folder() const { return folder_; }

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

}  // namespace bench
