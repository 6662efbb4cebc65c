// The simulator programs answer every control line once it has taken effect, so a test or a
// soak can wait for a fault to be in force before its next request.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs a simulator as a child process and talks to it line by line over its standard input and
// output. The object owns the process and both pipe ends.
class Program {
public:
	explicit Program(std::vector<std::string> args)
	{
		// Close-on-exec keeps the original pipe ends out of the program; the copies made by dup2()
		// lose the flag and stay open as its input and output.
		int in[2], out[2];
		EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
		EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
		// The pointers lead into the strings of args, which stay alive until exec. The list must
		// end with a null pointer.
		std::vector<char*> argv;
		for (std::string& arg : args)
			argv.push_back(arg.data());
		argv.push_back(nullptr);
		pid_ = ::fork();
		// If the program cannot be started, the child leaves with 127 and its pipe end closes, so
		// line() returns the closed mark.
		if (pid_ == 0) {
			::dup2(in[0], 0);
			::dup2(out[1], 1);
			::execv(argv[0], argv.data());
			::_exit(127);
		}
		::close(in[0]);
		::close(out[1]);
		in_ = in[1];
		out_ = ::fdopen(out[0], "r");
	}
	// The child is told to stop and is waited for, so no zombie remains.
	~Program()
	{
		::close(in_);
		::kill(pid_, SIGTERM);
		::waitpid(pid_, nullptr, 0);
		std::fclose(out_);
	}
	// Blocks until a whole line arrives. The closed mark cannot be taken for an answer that a test
	// expects.
	std::string line()
	{
		char text[512] = {};
		if (!std::fgets(text, sizeof text, out_))
			return "<closed>";
		std::string s = text;
		if (!s.empty() && s.back() == '\n')
			s.pop_back();
		return s;
	}
	// Sends one command and reads one line, so each command must get exactly one answer or later
	// ones shift.
	std::string ask(const std::string& control)
	{
		const std::string text = control + "\n";
		EXPECT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
		return line();
	}

private:
	pid_t pid_ = -1;
	int in_ = -1;
	FILE* out_ = nullptr;
};

struct Case {
	const char* line;
	const char* answer;
};

TEST(SimulatorControl, ReaderSimulatorAnswersEachLine)
{
	char folder[] = "/tmp/samsim-control-XXXXXX";
	ASSERT_NE(mkdtemp(folder), nullptr);
	const std::string socket = std::string(folder) + "/r.sock";
	Program sim({SAM_SIM_PATH, "--usb", socket});
	// The simulator first prints its socket path. This line must be read before ask(), or it would
	// be taken for the first answer.
	EXPECT_EQ(sim.line(), socket);
	const Case cases[] = {
		{"fault silence", "ok"},
		{"fault slow:20", "ok"},
		{"fault none", "ok"},
		{"fault bogus", "error: unknown fault bogus"},
		{"status 60", "ok"},
		{"status 600", "error: bad status 600"},
		{"usb-fault short-header:4", "ok"},
		{"unplug", "ok"},
		{"unplug", "ok"},
		{"plug", "ok"},
		{"plug", "ok"},
		{"card off", "ok"},
		{"hello", "error: unknown command hello"},
	};
	// One process takes the lines in order, so the second unplug and the second plug show that
	// repeating a command is accepted.
	for (const Case& c : cases) {
		SCOPED_TRACE(c.line);
		EXPECT_EQ(sim.ask(c.line), c.answer);
		// An unplugged reader's socket is gone when the answer comes, and back after "plug".
		if (std::string(c.line) == "unplug") {
			EXPECT_NE(::access(socket.c_str(), F_OK), 0);
		}
		if (std::string(c.line) == "plug") {
			EXPECT_EQ(::access(socket.c_str(), F_OK), 0);
		}
	}
	std::remove(socket.c_str());
	::rmdir(folder);
}

TEST(SimulatorControl, CameraSimulatorAnswersEachLine)
{
	char folder[] = "/tmp/camsim-control-XXXXXX";
	ASSERT_NE(mkdtemp(folder), nullptr);
	const std::string socket = std::string(folder) + "/c.sock";
	// No opening line is read here; the first output is already the answer to the first command.
	Program sim({CAM_SIM_PATH, "--socket", socket});
	const Case cases[] = {
		{"vendor present", "ok"},
		{"vendor sideways", "error: bad vendor route sideways"},
		{"topology none", "ok"},
		{"path-status -5", "ok"},
		{"bind-status 1", "ok"},
		{"busy 12", "ok"},
		{"busy 5000", "error: unknown command busy 5000"},
		{"silent-after 3", "ok"},
		{"silent-after -1", "ok"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.line);
		EXPECT_EQ(sim.ask(c.line), c.answer);
	}
	// The socket has to go first, since rmdir() removes only an empty folder.
	std::remove(socket.c_str());
	::rmdir(folder);
}

}  // namespace
