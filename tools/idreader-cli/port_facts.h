#pragma once

// What the system shows about a reader's device once the library could not open it, so the
// tool can say why. Gathered by the platform's adapter (port_facts_linux.cpp,
// port_facts_win32.cpp); the tool's wording never touches the OS.

#include <string>
#include <vector>

struct ProcessRef {
	int pid = 0;
	std::string name;  // the program's name, "" when the system does not say
};

enum class DeviceState {
	kOpenable,           // opens and locks now: the failure has passed
	kMissing,            // no such path (nor a link's target)
	kNotTerminal,        // exists but is no serial device
	kPermissionDenied,   // the account may not open it
	kBusy,               // another opener holds it (exclusive mode or lock)
	kOtherError,         // any other refusal; error holds the errno
};

struct DeviceFacts {
	DeviceState state = DeviceState::kOtherError;
	int error = 0;                    // the system's error number of the step that failed
	bool ownershipKnown = false;      // owner, group and mode below were read
	std::string linkTarget;           // where the path leads when it is a symbolic link
	std::string owner;                // the device's owner and group names
	std::string group;
	unsigned mode = 0;                // permission bits
	bool accountInGroup = false;      // the account is a member of group
	bool processInGroup = false;      // and this process already has it
	std::vector<ProcessRef> holders;  // processes that have the device open or locked
};

// Looks at a serial device path the way the library opens it, then lets it go again.
DeviceFacts InspectSerialDevice(const std::string& path);

// Serial devices a reader may hang on that exist now. Linux: /dev/serial/by-id links, then
// /dev/ttyUSB* and /dev/ttyACM* (built-in /dev/ttyS* ports always exist and say nothing).
// Windows: the COM ports the system knows.
std::vector<std::string> ListSerialCandidates();

// The account's login name, "" when unknown.
std::string AccountName();

// The text of an error number as DeviceFacts::error holds it.
std::string ErrorText(int error);
