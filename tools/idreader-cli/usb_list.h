#pragma once

// `idreader list`: the USB readers attached now, with the slot each is bound to, found the way
// the library finds them at load, and where they were looked for.

#include <string>
#include <vector>

struct UsbListedReader {
	std::string path;
	int port = 0;           // 1001 to 1016, 0 when no slot is bound to the reader
	std::string samIdHex;   // empty when the reader cannot be opened or asked
};

struct UsbList {
	bool listed = false;    // false when the readers cannot be listed at all
	bool registryMode = false;
	std::vector<UsbListedReader> readers;
	std::string settingsPath;   // the settings file the library reads
	std::string usbIds;         // [usb] ids as written there, "" when not set
	std::string virtualFolder;  // $IDREADER_VIRTUAL_READERS, "" when not set
};

UsbList ListUsbReaders();

// Where physical and virtual readers are looked for and how to configure that, for a listing
// that found none or could not list at all (the platform file's words).
std::vector<std::string> ListAdvice(const UsbList& list);
