#pragma once

// The two kit libraries as the service uses them: the reader calls of libidreader and GetSN
// of libcamserial, with their own result codes. The real ones are loaded by file name
// (os/loaded_libraries); tests put fakes in their place.

#include <optional>
#include <string>
#include <vector>

namespace idreaderd {

// A reader the library lists: its port (1..16 serial, 1001..1016 USB slot), kind and the
// device behind it.
struct ReaderInfo {
	enum Kind { Serial = 1, Usb = 2 };
	int port = 0;
	int kind = Serial;
	std::string device;
};

class ReaderLibrary {
public:
	virtual ~ReaderLibrary() = default;

	virtual int openPort(int port) = 0;
	virtual int closePort(int port) = 0;
	virtual int getSamStatus(int port, int openFlag) = 0;
	// text: 45 bytes
	virtual int getSamIdText(int port, char* text, int openFlag) = 0;
	// findData: 4 bytes
	virtual int startFindCard(int port, unsigned char* findData, int openFlag) = 0;
	// selectData: 8 bytes
	virtual int selectCard(int port, unsigned char* selectData, int openFlag) = 0;
	// text: 256 bytes, photo: 1024 bytes
	virtual int readBaseMessage(int port, unsigned char* text, unsigned* textLength, unsigned char* photo,
	                            unsigned* photoLength, int openFlag) = 0;
	// GetSN: 1 with the serial in out, -1 when no camera was found.
	virtual int getCameraSerial(char* out, int size) = 0;
	// The readers present now, USB slots bound as an open would bind them; nullopt when the
	// library cannot list them (then only asking each port tells). Touches the USB readers:
	// must not overlap another USB call.
	virtual std::optional<std::vector<ReaderInfo>> listReaders() { return std::nullopt; }
};

}  // namespace idreaderd
