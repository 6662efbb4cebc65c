#pragma once

// The readers present as the library lists them (idreader_list_readers), with where the
// settings are and where readers are looked for, for `idreader list` and for advice.

#include "idreader.h"

#include <string>
#include <vector>

struct ReaderList {
	std::vector<idreader_reader> serial;  // the ports the platform names, in port order
	std::vector<idreader_reader> usb;     // attached readers in listing order; port 0: no slot
	std::string mode;                     // "plain" or "registry"; "" when no USB reader shows it
	std::string settingsPath;             // the settings file the library reads
	std::string usbIds;                   // [usb] ids as written there, "" when not set
	std::string virtualFolder;            // $IDREADER_VIRTUAL_READERS, "" when not set
};

ReaderList ListReaders();

// The entry of port, nullptr when the library lists no reader on it.
const idreader_reader* FindReader(const ReaderList& list, int port);

// Where physical and virtual readers are looked for and how to configure that, for a listing
// that found none (the platform file's words).
std::vector<std::string> ListAdvice(const ReaderList& list);
