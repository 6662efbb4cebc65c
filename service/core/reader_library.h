#pragma once

// The two kit libraries as the service uses them: the reader calls of libidreader and GetSN
// of libcamserial, with their own result codes. The real ones are loaded by file name
// (os/loaded_libraries); tests put fakes in their place.

#include <string>
#include <vector>

namespace idreaderd {

// A reader the library lists (idreader_list_readers).
struct ListedReader {
	int port = 0;  // 1..16, 1001..1016; 0: a USB reader bound to no slot
	bool usb = false;
	std::string device;
};

// idreader_result_class's answers.
enum class ResultClass : int { kSuccess = 0, kLocal = 1, kModule = 2 };

class ReaderLibrary {
public:
	virtual ~ReaderLibrary() = default;

	// The serial ports the library's settings name and the USB readers attached now.
	virtual std::vector<ListedReader> listReaders() = 0;
	// The library's text for a result code or module status.
	virtual std::string resultText(int code) = 0;
	// Whether the library failed on its own or the reader's module answered.
	virtual ResultClass resultClass(int code) = 0;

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
};

}  // namespace idreaderd
