#pragma once

// What the idreader tool needs of the operating system beyond the library: where the settings
// live, how serial ports are named and found, the platform's words in help and advice, and the
// console. The platform file (platform_linux.cpp, platform_windows.cpp) holds the choices and
// words; the device facts (port_facts.h) and the console have one adapter per system.

#include "reader_list.h"

#include <cstdio>
#include <string>
#include <vector>

// The settings file the library reads, as the user would look for it.
std::string SettingsLocation();
// A value of that file, "" when it is not set (or the platform keeps no such value).
std::string SettingValue(const std::string& section, const std::string& key);

// The device of a COM port the library does not list: the platform's default for COMn.
std::string DefaultSerialDevice(int port);
// Where COMn's device comes from and how another is chosen, for advice. listed: the library
// lists the port (Linux: [ports] names it).
std::string SerialDeviceOrigin(int port, const std::string& device, bool listed);

// The serial ports `list` shows, with whether their devices exist now.
struct ListedSerialPort {
	int port = 0;
	std::string path;
	bool present = false;
};
struct SerialPortListing {
	std::vector<ListedSerialPort> ports;
	std::string heading;  // the line before them
	std::string none;     // the line instead of them when there are none
};
SerialPortListing ListSerialPorts(const ReaderList& list);

// Said when ListSerialCandidates() finds nothing.
extern const char kNoSerialCandidates[];
// For a USB reader that is listed but cannot be opened.
extern const char kUsbAccessAdvice[];
// The `list` help's paragraph on where readers are looked for, and the overview's settings note.
extern const char kListSourcesHelp[];
extern const char kSettingsHelp[];

// Called first: the console takes the UTF-8 the tool prints.
void PrepareConsole();
// True when standard input is a terminal, whose echo is then off until RestoreInputEcho().
bool SilenceInputEcho();
void RestoreInputEcho();
// Bytes written to stream reach it unchanged (no line-end translation).
void SetBinaryOutput(std::FILE* stream);
