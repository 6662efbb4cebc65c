#pragma once

// What the serial transport needs of the operating system: a serial line, a way to open one
// by device path, and a millisecond clock. A platform adapter supplies them; unit tests
// supply fakes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace idreader {

enum class LineWait {
	kReadable,  // at least one byte can be read
	kTimeout,   // nothing arrived within the time
	kHangup,    // the line is gone (device unplugged, far end closed); nothing more will come
};

class SerialLine {
public:
	// Closing: drops DTR and purges as far as the device allows, then releases it.
	virtual ~SerialLine() = default;

	// Raw 8N1 at baud in both directions, no flow control. False when the device refuses,
	// with error set to the system's error number.
	virtual bool applyLineSettings(std::int32_t baud, int& error) = 0;
	// Raises or drops DTR; a line without DTR ignores it.
	virtual void setDtr(bool on) = 0;
	// Discards everything queued in both directions.
	virtual void purge() = 0;
	// Writes all bytes; false on failure (the error state is cleared).
	virtual bool write(const std::uint8_t* bytes, std::size_t count) = 0;
	// Reads what already waits, at most capacity bytes, without blocking; -1 on failure.
	virtual long readWaiting(std::uint8_t* buffer, std::size_t capacity) = 0;
	// Blocks until a byte can be read, the line hangs up or timeout_ms pass; uses no CPU.
	virtual LineWait waitReadable(std::uint32_t timeout_ms) = 0;
};

class SerialLineOpener {
public:
	virtual ~SerialLineOpener() = default;
	// Opens the device for exclusive use; nullptr when it is missing or held by another opener,
	// with error set to the system's error number of the step that failed.
	virtual std::unique_ptr<SerialLine> open(const std::string& path, int& error) = 0;
};

class Clock {
public:
	virtual ~Clock() = default;
	// Milliseconds from an arbitrary origin; differences taken as unsigned 32-bit survive the wrap.
	virtual std::uint32_t nowMs() = 0;
	virtual void sleepMs(std::uint32_t ms) = 0;
};

// The platform's own opener, clock and name of COMn, chosen in the library's platform file.
SerialLineOpener& PlatformSerialLines();
Clock& PlatformClock();
std::string PlatformSerialDevicePath(int com_number);
// The COM numbers that name a device on this platform now, ascending.
std::vector<int> PlatformSerialPorts();

}  // namespace idreader
