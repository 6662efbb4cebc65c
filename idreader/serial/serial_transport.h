#pragma once

// Readers on COM1 to COM16: the process-wide SerialPortTable, the exchange with its timing
// rules and the stored baud table.

#include <cstdint>
#include <string>

namespace idreader {

class SerialLineOpener;
class Clock;

// 0 when the port's record is open afterwards (opening an open port changes nothing), else 1.
std::int32_t SerialOpenPort(int port);
// Closes the port's device if it is open; always kSuccess (0x90).
std::int32_t SerialClosePort(int port);
// One exchange on an open port: 0, kPortError (not open), kNoAnswer or kExchangeError.
std::int32_t SerialTransceive(int port, std::uint8_t* packet, int packet_size, std::uint8_t* answer,
                              std::uint32_t* answer_length);

// Start-up: mark every record closed and set its baud rate from the stored table, writing the
// default table (115200 for every port) when none can be read.
void LoadBaudTable();
// Records the rate for the port (1 to 16) in the stored table; when the table cannot be read
// the default table is written instead and the rate is not recorded.
void StoreBaudRate(int port, std::int32_t rate);

// The baud-rate field of a port's record (1 to 16); it takes effect at the port's next open.
std::int32_t SerialBaudRate(int port);
void SetSerialBaudRate(int port, std::int32_t rate);

// The system's error number behind the port's last failed open; 0 when the last open
// succeeded or failed without one, or none was tried.
int SerialOpenError(int port);

// The declared answer length L of the port's last exchange, after clamping (0 after an open).
std::int32_t SerialAnswerLength(int port);

// Replaces the platform's serial lines and clock, for tests; nullptr restores the platform's.
void SetSerialPlatformForTesting(SerialLineOpener* opener, Clock* clock);

}  // namespace idreader
