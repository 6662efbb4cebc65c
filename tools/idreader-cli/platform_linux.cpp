// The idreader tool on Linux: the settings file of the library, COMn as the device section
// [ports] names (else /dev/ttyS<n-1>), USB readers by the ids in [usb], virtual readers on Unix
// sockets.
#include "platform.h"

#include "kit/settings_path.h"
#include "settings/settings_store.h"

#include <sys/stat.h>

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

std::string SerialDeviceOrigin(int port, const std::string& device)
{
	const std::string key = "COM" + std::to_string(port);
	const std::string settings = SettingsLocation();
	const auto configured = idreader::Settings().readString("ports", key);
	if (configured && !configured->empty())
		return key + " is " + device + " because key " + key + " of section [ports] in " + settings + " says so.";
	return key + " is " + device + ", the default; to use another device, set " + key + "=PATH in section [ports] of " +
	       settings + ".";
}

SerialPortListing ListSerialPorts(const std::string& settingsLocation)
{
	SerialPortListing listing;
	listing.heading = "Serial ports set in " + settingsLocation + ":";
	listing.none = "No serial port is set in " + settingsLocation + " ([ports] COMn=PATH); COMn means /dev/ttyS<n-1>.";
	for (int n = 1; n <= 16; ++n) {
		const auto configured = idreader::Settings().readString("ports", "COM" + std::to_string(n));
		if (!configured || configured->empty())
			continue;
		struct stat info {};
		listing.ports.push_back({n, *configured, ::stat(configured->c_str(), &info) == 0});
	}
	return listing;
}

std::vector<std::string> ListAdvice(const UsbList& list)
{
	std::vector<std::string> advice;
	// Where to set the ids stays said while none are set, virtual readers or not.
	if (list.usbIds.empty())
		advice.push_back("Physical USB readers are looked for only by their vendor:product ids, and none are set: add to " +
		                 list.settingsPath + "\n      [usb]\n      ids=VVVV:PPPP\n    with the reader's ids as 'lsusb' shows "
		                 "them (several: comma-separated), then run 'idreader list' again.");
	else if (list.readers.empty())
		advice.push_back("Physical USB readers with the ids " + list.usbIds + " ([usb] ids in " + list.settingsPath +
		                 ") are looked for; check with 'lsusb' that the reader is attached and has these ids.");
	if (!list.virtualFolder.empty())
		advice.push_back("Virtual readers are looked for as *.sock in " + list.virtualFolder + " (IDREADER_VIRTUAL_READERS).");
	return advice;
}
