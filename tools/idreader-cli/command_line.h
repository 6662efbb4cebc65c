#pragma once

// The tool's command line: options anywhere (before or after the command), the commands with
// their help texts, and the usage errors that stop a run before any reader is touched.

#include <string>
#include <vector>

class UsageError {
public:
	explicit UsageError(std::string text) : text_(std::move(text)) {}
	const std::string& text() const { return text_; }

private:
	std::string text_;
};

enum class PortUse {
	kNone,        // the command uses no port (--port is ignored)
	kAny,         // serial or USB
	kSerialOnly,  // COM1 to COM16
};

struct CommandInfo {
	const char* name;
	const char* synopsis;  // after "idreader [OPTIONS] "
	const char* summary;   // one line for the overview
	const char* details;   // the command's own help, after its synopsis
	PortUse ports;
	const char* platformDetails = "";  // then what differs between systems
	const char* detailsEnd = "";       // and the rest
};

// Every command, in the order the overview lists them; nullptr when name is not one.
const std::vector<CommandInfo>& Commands();
const CommandInfo* FindCommand(const std::string& name);

struct Invocation {
	int port = 1;
	bool portGiven = false;  // --port was given (watch: else every reader present)
	bool json = false;
	bool help = false;
	bool helpAll = false;
	bool version = false;
	std::string command;             // "" when none was given
	std::vector<std::string> words;  // the command's own words, options of the tool taken out
};

// --port PORT / --port=PORT, --json, --help / -h, --version are taken wherever they stand;
// "--" ends them. Throws UsageError.
Invocation ParseCommandLine(int argc, char** argv);

// 1 to 16 for COM1 to COM16 ("COM3", "com3" or "3"), 1001 to 1016 for USB slots; 0 when not a port.
int ParsePort(const std::string& text);

std::string OverviewHelp();
// The overview and every command's help, for the manual page (--help-all).
std::string FullHelp();
std::string CommandHelp(const CommandInfo& command);
std::string VersionText();
