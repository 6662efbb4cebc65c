#pragma once

// What the system shows about a reader's device once the library could not open it, so the
// tool can say why: the library's own error of that open (idreader_open_error) and what the
// device looks like now, without opening it again. Gathered by the platform's adapter
// (port_facts_linux.cpp, port_facts_win32.cpp); the tool's wording never touches the OS.

#include <string>
#include <vector>

struct ProcessRef {
	int pid = 0;
	std::string name;  // the program's name, "" when the system does not say
};

enum class DeviceState {
	kNoSystemError,      // the library's open failed without a system error
	kMissing,            // no such path (nor a link's target)
	kNotTerminal,        // exists but is no serial device
	kPermissionDenied,   // the account may not open it
	kBusy,               // another opener holds it (exclusive mode or lock)
	kOtherError,         // any other refusal; error holds the errno
};

struct DeviceFacts {
	DeviceState state = DeviceState::kOtherError;
	int error = 0;                    // the system's error number of the library's failed open
	bool ownershipKnown = false;      // owner, group and mode below were read
	std::string linkTarget;           // where the path leads when it is a symbolic link
	std::string owner;                // the device's owner and group names
	std::string group;
	unsigned mode = 0;                // permission bits
	bool accountInGroup = false;      // the account is a member of group
	bool processInGroup = false;      // and this process already has it
	std::vector<ProcessRef> holders;  // processes that have the device open or locked
};

// error: idreader_open_error's value for the port whose device is path.
DeviceFacts InspectSerialDevice(const std::string& path, int error);

// Serial devices a reader may hang on that exist now. Linux: /dev/serial/by-id links, then
// /dev/ttyUSB* and /dev/ttyACM* (built-in /dev/ttyS* ports always exist and say nothing).
// Windows: the COM ports the system knows.
std::vector<std::string> ListSerialCandidates();

// The account's login name, "" when unknown.
std::string AccountName();
