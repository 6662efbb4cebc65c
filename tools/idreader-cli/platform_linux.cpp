// The idreader tool on Linux: the settings file of the library, COMn as the device section
// [ports] names (else /dev/ttyS<n-1>), USB readers by the ids in [usb], virtual readers on Unix
// sockets.
#include "platform.h"

#include "kit/ini_text.h"
#include "kit/settings_path.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

const char kNoSerialCandidates[] = "No USB serial device is present now.";

const char kUsbAccessAdvice[] =
    "Another program may be using it, or your account may not open it: for a USB reader, a "
    "udev rule with TAG+=\"uaccess\" for its vendor and product ids gives the logged-in user access.";

const char kListSourcesHelp[] =
    "Physical USB readers are looked for only when key 'ids' of section [usb] lists their\n"
    "vendor:product ids; virtual readers are the *.sock sockets in $IDREADER_VIRTUAL_READERS.\n";

const char kSettingsHelp[] =
    "Settings: $IDREADER_CONFIG, else ~/.config/idreader/idreader.ini (serial devices\n"
    "in [ports] as COMn=PATH, USB reader ids in [usb] as ids=VVVV:PPPP).\n";

std::string SettingsLocation()
{
	return kit::DefaultSettingsPath();
}

std::string SettingValue(const std::string& section, const std::string& key)
{
	const std::string path = SettingsLocation();
	if (path.empty())
		return "";
	std::ifstream in(path, std::ios::binary);
	std::ostringstream text;
	text << in.rdbuf();
	return kit::IniLookup(text.str(), section, key).value_or("");
}

std::string DefaultSerialDevice(int port)
{
	return "/dev/ttyS" + std::to_string(port - 1);
}

std::string SerialDeviceOrigin(int port, const std::string& device, bool listed)
{
	const std::string key = "COM" + std::to_string(port);
	const std::string settings = SettingsLocation();
	if (listed)
		return key + " is " + device + " because key " + key + " of section [ports] in " + settings + " says so.";
	return key + " is " + device + ", the default; to use another device, set " + key + "=PATH in section [ports] of " +
	       settings + ".";
}

SerialPortListing ListSerialPorts(const ReaderList& list)
{
	SerialPortListing listing;
	listing.heading = "Serial ports set in " + list.settingsPath + ":";
	listing.none = "No serial port is set in " + list.settingsPath + " ([ports] COMn=PATH); COMn means /dev/ttyS<n-1>.";
	for (const idreader_reader& port : list.serial) {
		struct stat info {};
		listing.ports.push_back({port.port, port.device, ::stat(port.device, &info) == 0});
	}
	return listing;
}

std::vector<std::string> ListAdvice(const ReaderList& list)
{
	std::vector<std::string> advice;
	// Where to set the ids stays said while none are set, virtual readers or not.
	if (list.usbIds.empty())
		advice.push_back("Physical USB readers are looked for only by their vendor:product ids, and none are set: add to " +
		                 list.settingsPath + "\n      [usb]\n      ids=VVVV:PPPP\n    with the reader's ids as 'lsusb' shows "
		                 "them (several: comma-separated), then run 'idreader list' again.");
	else if (list.usb.empty())
		advice.push_back("Physical USB readers with the ids " + list.usbIds + " ([usb] ids in " + list.settingsPath +
		                 ") are looked for; check with 'lsusb' that the reader is attached and has these ids.");
	if (!list.virtualFolder.empty())
		advice.push_back("Virtual readers are looked for as *.sock in " + list.virtualFolder + " (IDREADER_VIRTUAL_READERS).");
	return advice;
}
