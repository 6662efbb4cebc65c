// Stand-ins for the serial records until the transport lands.
#include "api/dispatch.h"
#include "serial/serial_transport.h"

#include "stored_baud.h"

#include <map>

namespace idreader {

namespace {
// Slot 0 is a filler, so that ports 1 to 16 index the array directly. The port is not checked, so
// callers must stay within 0 to 16.
std::int32_t gRates[17] = {0, 115200, 115200, 115200, 115200, 115200, 115200, 115200, 115200,
                           115200, 115200, 115200, 115200, 115200, 115200, 115200, 115200};
}

std::map<int, std::int32_t> gStoredRates;

std::int32_t PortTransceive(int, std::uint8_t*, int, std::uint8_t*, std::uint32_t*, int) { return 1; }
std::int32_t SerialBaudRate(int port) { return gRates[port]; }
void SetSerialBaudRate(int port, std::int32_t rate) { gRates[port] = rate; }
void StoreBaudRate(int port, std::int32_t rate) { gStoredRates[port] = rate; }

}  // namespace idreader

namespace idreader::test {
// A port that was never stored reads as 0, because the lookup inserts a zero entry for it.
std::int32_t StoredBaud(int port) { return gStoredRates[port]; }
void SetStoredBaud(int port, std::int32_t rate) { gStoredRates[port] = rate; }
}  // namespace idreader::test
