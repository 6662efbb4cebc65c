/*
 * Gives tests a temporary folder that lives as long as its object, whole-file reads and writes,
 * and shell commands with collected output.
 */
#include "test_files.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace e2e {

namespace fs = std::filesystem;

TempFolder::TempFolder()
{
	std::string pattern = (fs::temp_directory_path() / "idreader-e2e-XXXXXX").string();
	// mkdtemp replaces the X's inside pattern itself, so path_ must be copied afterwards; on
	// failure path_ stays empty.
	if (::mkdtemp(pattern.data()))
		path_ = pattern;
}

TempFolder::~TempFolder()
{
	std::error_code ec;
	fs::remove_all(path_, ec);
}

std::string ReadFile(const fs::path& path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

void WriteFile(const fs::path& path, const std::string& text)
{
	std::ofstream(path, std::ios::binary) << text;
}

ToolRun RunCommand(const std::string& command)
{
	ToolRun run{-1, {}};
	FILE* pipe = ::popen(command.c_str(), "r");
	if (!pipe)
		return run;
	char chunk[512];
	for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
		run.out.append(chunk, n);
	const int status = ::pclose(pipe);
	// A command ended by a signal has no exit status and is reported as -1.
	run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	return run;
}

}  // namespace e2e
