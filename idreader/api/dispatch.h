#pragma once

// The one road every reader command takes: port number -> serial or USB transport.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace idreader {

inline constexpr int kFirstComPort = 1;
inline constexpr int kLastComPort = 16;
inline constexpr int kFirstUsbPort = 1001;
inline constexpr int kLastUsbPort = 1016;
inline constexpr int kUsbPortBase = 1000;

inline bool IsComPort(int port) { return port >= kFirstComPort && port <= kLastComPort; }
inline bool IsUsbPort(int port) { return port >= kFirstUsbPort && port <= kLastUsbPort; }

// Holds the lock of one port (a serial port record or a USB slot). Every call that concerns
// the port holds it for its whole run, so overlapping calls on one port run one after the
// other while other ports go on in parallel; an export that runs several exchanges holds it
// across them. It may be taken again by the thread that holds it. A number that names no port
// gets an empty lock: there is no state to guard.
std::unique_lock<std::recursive_mutex> LockPort(int port);

// Exchanges one CommandPacket with the reader on port. packet holds packet_size bytes at the
// start of a kFrameBufferSize buffer and is framed in place; answer is a kFrameBufferSize
// buffer (it may be packet). On 0, answer holds the AnswerPacket from offset 0 and
// *answer_length the AnswerLength; otherwise a library result code and both are undefined.
// A non-zero open_flag opens the port first and closes it afterwards.
std::int32_t PortTransceive(int port, std::uint8_t* packet, int packet_size, std::uint8_t* answer,
                            std::uint32_t* answer_length, int open_flag);

// SDT_OpenPort and SDT_ClosePort without the C boundary.
std::int32_t OpenPort(int port);
std::int32_t ClosePort(int port);

// A reader present now, as idreader_list_readers gives it (kind and binding take the values of
// IDREADER_SERIAL/IDREADER_USB and IDREADER_BINDING_*).
struct PresentReader {
	int port = 0;  // 0: a USB reader bound to no slot
	int kind = 0;
	int binding = 0;
	std::string device;
};
// Serial ports first (those the platform names, in port order), then the attached USB readers
// in listing order, the USB binding brought up to date as an open would.
std::vector<PresentReader> ListPresentReaders();

// The system's error behind the last failed open of port; 0 for none or no such port.
int PortOpenError(int port);

// What the library does once when a process loads it: serial records closed with their
// stored baud rates (the default table written when none can be read), then the USB
// readers listed once.
void LibraryStartUp();

// When start-up runs is the platform's choice, made in the library's platform file: one of
// these two does it. StartUpAtLoad runs as the shared library is loaded; StartUpBeforeExport
// at the top of every export that reaches a port or its settings.
void StartUpAtLoad() noexcept;
void StartUpBeforeExport() noexcept;

// The system's text for an error number as PortOpenError gives it, UTF-8, no line break at
// the end; from the platform file.
std::string PlatformErrorText(int error);

}  // namespace idreader
