// `idreader watch` as a script runs it: started once, its standard output read line by line
// while the simulated card and reader come and go, then stopped with Ctrl-C.
#include "module_state.h"
#include "pty_link.h"
#include "simulator.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace e2e;
using nlohmann::json;

// The tool as a child process whose standard output is a pipe read here.
class WatchProcess {
public:
	// If pipe() fails, pid_ and out_ keep their -1, so the destructor has nothing to kill or
	// close. Otherwise the pipe must exist before the fork, for both processes to inherit its two
	// ends.
	WatchProcess(const std::string& settings, const std::string& readers, const std::vector<std::string>& args)
	{
		int out[2];
		if (pipe(out) != 0)
			return;
		pid_ = fork();
		if (pid_ == 0) {
			dup2(out[1], STDOUT_FILENO);
			close(out[0]);
			close(out[1]);
			// Set in the child only, so the test process keeps its own environment.
			setenv("IDREADER_CONFIG", settings.c_str(), 1);
			setenv("IDREADER_VIRTUAL_READERS", readers.c_str(), 1);
			std::vector<char*> argv{const_cast<char*>(IDREADER_TOOL_PATH)};
			for (const std::string& arg : args)
				argv.push_back(const_cast<char*>(arg.c_str()));
			argv.push_back(nullptr);
			execv(IDREADER_TOOL_PATH, argv.data());
			// Reached only when execv fails. _exit skips the exit handlers and stdio buffers
			// copied from the test process, and exitStatus() then gives 127.
			_exit(127);
		}
		// While the parent held a write end, read() would not see end of file after the tool has
		// ended, and line() would wait out its whole limit.
		close(out[1]);
		out_ = out[0];
	}

	~WatchProcess()
	{
		// Once exitStatus() has reaped the child, its pid may belong to another process, so it
		// must not be signalled again.
		if (pid_ > 0 && !exited_) {
			kill(pid_, SIGKILL);
			waitpid(pid_, nullptr, 0);
		}
		if (out_ >= 0)
			close(out_);
	}

	// The next line, or "" when none comes within the time.
	std::string line(std::chrono::seconds limit = std::chrono::seconds(15))
	{
		const auto deadline = std::chrono::steady_clock::now() + limit;
		while (true) {
			// One read may bring several lines, so the buffer is searched first: "a\nb\n" returns
			// "a" and keeps "b\n" for the next call.
			if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
				std::string text = buffer_.substr(0, end);
				buffer_.erase(0, end + 1);
				return text;
			}
			const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
			pollfd wait = {out_, POLLIN, 0};
			// The time is checked before poll(), because a negative timeout would make it wait for
			// ever.
			if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0)
				return "";
			char chunk[4096];
			const ssize_t n = read(out_, chunk, sizeof chunk);
			if (n <= 0)
				return "";
			buffer_.append(chunk, static_cast<std::size_t>(n));
		}
	}

	// The exit status once it has ended by itself, -1 when it did not within the time.
	int exitStatus(std::chrono::seconds limit = std::chrono::seconds(10))
	{
		const auto deadline = std::chrono::steady_clock::now() + limit;
		int status = 0;
		while (waitpid(pid_, &status, WNOHANG) == 0) {
			if (std::chrono::steady_clock::now() > deadline)
				return -1;
			usleep(20 * 1000);
		}
		exited_ = true;
		// An end by signal is told apart as a shell does it: SIGINT, 2, gives 130. A 0 after
		// interrupt() thus means the tool handled the signal and left by itself.
		return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	}

	void interrupt() { kill(pid_, SIGINT); }

private:
	pid_t pid_ = -1;
	int out_ = -1;
	bool exited_ = false;
	std::string buffer_;
};

class IdreaderWatch : public ::testing::Test {
protected:
	void SetUp() override
	{
		link_ = std::make_unique<samsim::PtyLink>(sim_);
		std::string error;
		ASSERT_TRUE(link_->start(&error)) << error;
		settings_ = (dir_.path() / "idreader.ini").string();
		readers_ = (dir_.path() / "readers").string();
		std::filesystem::create_directory(readers_);
		// The link's terminal path is configured as COM2, which is why the events name port 2.
		WriteFile(settings_, "[ports]\nCOM2=" + link_->slavePath() + "\n");
	}

	void putCard(bool present)
	{
		sim_.withModule([&](samsim::Module& m) { m.extension<samsim::CardState>().present = present; });
	}

	void silence(bool silent)
	{
		// Starts from default faults each time, so silence(false) clears the fault again.
		samsim::Faults faults;
		faults.silent = silent;
		sim_.setFaults(faults);
	}

	TempFolder dir_;
	std::string settings_, readers_;
	samsim::Simulator sim_;
	// Declared after sim_, so it is destroyed before the simulator it was built on.
	std::unique_ptr<samsim::PtyLink> link_;
};

// "event port" of a JSON line, and its card's name when it carries one.
std::string Event(const std::string& line)
{
	// Parsing without exceptions turns a timed-out, empty line into a readable mismatch.
	const json event = json::parse(line, nullptr, false);
	if (event.is_discarded() || !event.contains("event"))
		return "not JSON: " + line;
	std::string text = event["event"].get<std::string>() + " " + std::to_string(event["port"].get<int>());
	if (event.contains("card") && event["card"].is_object())
		text += " " + event["card"]["fields"]["name"]["value"].get<std::string>();
	return text;
}

TEST_F(IdreaderWatch, EveryReaderPresentAsCardsAndTheReaderComeAndGo)
{
	// Without --port: every reader the library lists, here COM2 alone.
	WatchProcess watch(settings_, readers_, {"watch", "--json", "--interval", "100"});
	EXPECT_EQ(Event(watch.line()), "reader-attached 2");
	EXPECT_EQ(Event(watch.line()), "card-present 2 ORVIK TESTER");
	putCard(false);
	EXPECT_EQ(Event(watch.line()), "card-removed 2");
	silence(true);
	EXPECT_EQ(Event(watch.line()), "reader-detached 2");
	// The card returns while the reader is still silent, so the reader must be announced before
	// it.
	putCard(true);
	silence(false);
	EXPECT_EQ(Event(watch.line()), "reader-attached 2");
	EXPECT_EQ(Event(watch.line()), "card-present 2 ORVIK TESTER");
	watch.interrupt();
	EXPECT_EQ(watch.exitStatus(), 0);
	EXPECT_EQ(watch.line(std::chrono::seconds(1)), "");
}

TEST_F(IdreaderWatch, OnceEndsAfterTheFirstCardAndPrintsOneLineEach)
{
	// With a card already present, --once could end before the test has seen an empty reader.
	putCard(false);
	WatchProcess watch(settings_, readers_, {"--port", "COM2", "watch", "--once", "--interval", "100"});
	const std::string attached = watch.line();
	EXPECT_NE(attached.find(" COM2 reader-attached"), std::string::npos) << attached;
	// The time differs from run to run, so only the length is compared: 20 characters of timestamp
	// and 21 of text.
	EXPECT_EQ(attached.size(), std::string("2026-01-01T00:00:00Z COM2 reader-attached").size()) << attached;
	putCard(true);
	const std::string card = watch.line();
	EXPECT_NE(card.find(" COM2 card-present: resident identity card; name: ORVIK TESTER; sex: 男"), std::string::npos)
		<< card;
	// No interrupt here: the tool has to end on its own.
	EXPECT_EQ(watch.exitStatus(), 0);
	EXPECT_EQ(watch.line(std::chrono::seconds(1)), "");
}

}  // namespace
