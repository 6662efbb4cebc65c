// The idreader tool on Windows: the library's settings are WIN.INI's sections, COMn is always
// \\.\COMn (the system numbers the ports), USB readers are the present interfaces SetupAPI
// lists, and virtual readers are *.tcp files naming loopback ports.
#include "platform.h"

#include "port_facts.h"

#include <windows.h>

#include <cstdlib>

const char kNoSerialCandidates[] = "No COM port is present now.";

const char kUsbAccessAdvice[] = "Another program may be using it, or your account may not open it.";

const char kListSourcesHelp[] =
    "Physical USB readers are the present interfaces of the reader's device class that SetupAPI\n"
    "lists; virtual readers are the *.tcp files (each holding a loopback port number) in\n"
    "%IDREADER_VIRTUAL_READERS%. On Windows the serial ports are the COM ports the system knows.\n";

const char kSettingsHelp[] =
    "Settings: WIN.INI in the Windows folder (line speeds in [sdtcom], USB slots in\n"
    "[USB!] and [SAM_USBFlag]).\n";

std::string SettingsLocation()
{
	char folder[MAX_PATH + 1];
	const UINT length = ::GetWindowsDirectoryA(folder, sizeof folder);
	if (length == 0 || length > MAX_PATH)
		return "WIN.INI";
	std::string path(folder, length);
	if (path.back() != '\\')
		path += '\\';
	return path + "win.ini";
}

// WIN.INI holds no value the tool shows.
std::string SettingValue(const std::string& /*section*/, const std::string& /*key*/)
{
	return "";
}

std::string DefaultSerialDevice(int port)
{
	return "\\\\.\\COM" + std::to_string(port);
}

std::string SerialDeviceOrigin(int port, const std::string& device, bool /*listed*/)
{
	return "COM" + std::to_string(port) + " is " + device +
	       "; Device Manager shows the COM ports present under \"Ports (COM & LPT)\" and the number of each.";
}

SerialPortListing ListSerialPorts(const ReaderList& list)
{
	SerialPortListing listing;
	listing.heading = "COM ports present:";
	listing.none = "No COM port from COM1 to COM16 is present.";
	for (const idreader_reader& port : list.serial)
		listing.ports.push_back({port.port, port.device, true});
	return listing;
}

std::vector<std::string> ListAdvice(const ReaderList& list)
{
	std::vector<std::string> advice;
	if (list.usb.empty())
		advice.push_back("Physical USB readers are looked for through SetupAPI, as present interfaces of the reader's "
		                 "device class: check in Device Manager that the reader is attached and its driver is installed.");
	if (!list.virtualFolder.empty())
		advice.push_back("Virtual readers are looked for as *.tcp in " + list.virtualFolder + " (IDREADER_VIRTUAL_READERS).");
	return advice;
}
