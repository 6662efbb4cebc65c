#pragma once

// `idreader list`: the USB readers attached now, with the slot each is bound to, found the way
// the library finds them at load.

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
};

UsbList ListUsbReaders();
