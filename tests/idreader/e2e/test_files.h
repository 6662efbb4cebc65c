#pragma once

// Files and processes for tests of the idreader kit: a temporary folder removed with its
// contents, whole-file reads and writes, open descriptor counts, and shell commands whose
// output and exit status are collected.

#include <filesystem>
#include <string>

namespace e2e {

class TempFolder {
public:
	TempFolder();
	~TempFolder();
	TempFolder(const TempFolder&) = delete;
	TempFolder& operator=(const TempFolder&) = delete;
	const std::filesystem::path& path() const { return path_; }

private:
	std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& text);

struct ToolRun {
	int status;  // the exit status, -1 when the command did not exit normally or could not start
	std::string out;
};

// Runs command with /bin/sh and collects what it writes to standard output.
ToolRun RunCommand(const std::string& command);

}  // namespace e2e
