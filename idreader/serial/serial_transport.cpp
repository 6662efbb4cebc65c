#include "serial/serial_transport.h"

#include "core/result_codes.h"
#include "frame/sam_frame.h"
#include "serial/serial_line.h"
#include "settings/settings_store.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>

namespace idreader {

namespace {

constexpr int kPortCount = 16;
constexpr std::int32_t kDefaultBaudRate = 115200;
constexpr std::size_t kBaudTableSize = 3 * kPortCount;
constexpr char kBaudSection[] = "sdtcom";
constexpr char kBaudKey[] = "Baud";

constexpr int kOpenAttempts = 3;
// An answer starts to count once this many bytes wait.
constexpr std::size_t kAnswerStartBytes = 9;
// The first read takes up to this many bytes and waits at most kFirstReadMs for them.
constexpr std::size_t kFirstReadBytes = 10;
constexpr std::uint32_t kFirstReadMs = 1000;
// Once the length is known the rest of the answer must follow within this time.
constexpr std::uint32_t kAnswerRestMs = 3000;

struct SerialPortRecord {
	std::int32_t open = 0;
	std::int32_t baudRate = kDefaultBaudRate;
	std::int32_t comNumber = 0;
	std::int32_t answerLength = 0;
	std::uint8_t command = 0;
	std::uint8_t parameter = 0;
	std::unique_ptr<SerialLine> line;
	// The system's error of the last failed open, 0 after one that succeeded. Read by
	// idreader_open_error without the port's lock.
	std::atomic<int> openError{0};
};

// The SerialPortTable: index 0 is COM1.
std::array<SerialPortRecord, kPortCount> g_ports;

SerialLineOpener* g_testOpener = nullptr;
Clock* g_testClock = nullptr;

SerialLineOpener& Lines()
{
	return g_testOpener ? *g_testOpener : PlatformSerialLines();
}

Clock& Ticks()
{
	return g_testClock ? *g_testClock : PlatformClock();
}

bool IsSerialPort(int port)
{
	return port >= 1 && port <= kPortCount;
}

SerialPortRecord& Record(int port)
{
	return g_ports[static_cast<std::size_t>(port - 1)];
}

// Gathers the bytes of an answer into the caller's buffer as they arrive. Reading what waits
// as soon as it waits lets the exchange block in the line's wait without spinning on a count;
// bytes taken this way but not yet "read" by the rules below simply sit where the next read
// would have put them.
class AnswerReceiver {
public:
	AnswerReceiver(SerialLine& line, Clock& clock, std::int32_t baud, std::uint8_t* buffer, std::size_t capacity)
	    : line_(line), clock_(clock), baud_(baud > 0 ? baud : kDefaultBaudRate), buffer_(buffer), capacity_(capacity)
	{
	}

	std::size_t have() const { return have_; }

	// True when at least want bytes have arrived at a moment less than limit_ms after since.
	// False once that time has passed or the line is gone.
	bool fill(std::size_t want, std::uint32_t since, std::uint32_t limit_ms)
	{
		want = std::min(want, capacity_);
		bool slept = false;
		for (;;) {
			const std::size_t before = have_;
			if (!pull())
				return false;
			if (have_ != before)
				slept = false;
			const std::uint32_t elapsed = clock_.nowMs() - since;
			if (elapsed >= limit_ms)
				return false;
			if (have_ >= want)
				return true;
			const std::uint32_t left = limit_ms - elapsed;
			// The missing bytes cannot arrive faster than the line carries them, so sleep
			// through their wire time once instead of waking for every few bytes; after
			// that, wait on the line so that a late burst is seen as soon as it lands.
			const std::uint32_t wire = WireMs(want - have_ - 1);
			if (wire >= 2 && !slept) {
				clock_.sleepMs(std::min(wire, left));
				slept = true;
				continue;
			}
			if (line_.waitReadable(left) == LineWait::kHangup) {
				pull();
				return have_ >= want && clock_.nowMs() - since < limit_ms;
			}
		}
	}

	// Takes whatever waits now, up to the capacity.
	void drain() { pull(); }

private:
	bool pull()
	{
		while (have_ < capacity_) {
			const std::size_t room = capacity_ - have_;
			const long n = line_.readWaiting(buffer_ + have_, room);
			if (n < 0)
				return false;
			have_ += static_cast<std::size_t>(n);
			// A short read took everything that waited.
			if (static_cast<std::size_t>(n) < room)
				break;
		}
		return true;
	}

	std::uint32_t WireMs(std::size_t bytes) const
	{
		// Ten bits a byte: start, eight data bits, stop.
		return static_cast<std::uint32_t>(bytes * 10 * 1000 / static_cast<std::size_t>(baud_));
	}

	SerialLine& line_;
	Clock& clock_;
	std::int32_t baud_;
	std::uint8_t* buffer_;
	std::size_t capacity_;
	std::size_t have_ = 0;
};

// Reads one answer frame into buffer and leaves its AnswerPacket at offset 0. Returns the
// number of bytes from the length field on (trailing bytes included), 0 for no answer.
std::size_t SerialReadAnswer(SerialPortRecord& record, std::uint8_t* buffer, std::size_t capacity)
{
	Clock& clock = Ticks();
	AnswerReceiver rx(*record.line, clock, record.baudRate, buffer, capacity);

	const std::uint32_t budget = static_cast<std::uint32_t>(AnswerTimeSeconds(record.command, record.parameter)) * 1000;
	const std::uint32_t t0 = clock.nowMs();
	if (!rx.fill(kAnswerStartBytes, t0, budget))
		return 0;

	// The first read returns when its ten bytes are in or after a second with what came.
	rx.fill(kFirstReadBytes, clock.nowMs(), kFirstReadMs);
	const std::size_t r = std::min(rx.have(), kFirstReadBytes);

	const std::optional<std::size_t> found = FindAnswerStart(buffer, r);
	if (!found)
		return 0;
	const std::size_t s = *found;

	const std::uint32_t t1 = clock.nowMs();
	// Noise ahead of the preamble can push the length field out of the first ten bytes; it is
	// then awaited like the rest of the answer rather than taken from stale buffer bytes.
	if (s + 2 > rx.have() && !rx.fill(s + 2, t1, kAnswerRestMs))
		return 0;

	// With noise ahead of the preamble a full-size answer would run past the buffer, so the
	// length is clamped to what fits behind the preamble as well.
	const std::uint32_t room = static_cast<std::uint32_t>(capacity - s - 2);
	const std::uint32_t length = std::min({ReadBigEndian16(buffer + s), kSerialMaxAnswerLength, room});
	record.answerLength = static_cast<std::int32_t>(length);

	const std::size_t end = s + 2 + length;
	std::size_t count;
	if (r >= end) {
		count = r - s;
	} else {
		if (!rx.fill(end, t1, kAnswerRestMs))
			return 0;
		rx.drain();
		count = rx.have() - s;
	}
	// Everything counted moves down, not only the frame: bytes behind the check byte count as
	// answer data, and they must be the ones received rather than what the buffer held.
	std::memmove(buffer, buffer + s, std::max<std::size_t>(count, length + 2));
	return count;
}

bool SerialOpenDevice(SerialPortRecord& record)
{
	if (record.line)
		return true;
	const std::string path = PlatformSerialDevicePath(record.comNumber);
	std::unique_ptr<SerialLine> line;
	int error = 0;
	for (int attempt = 0; attempt < kOpenAttempts && !line; ++attempt)
		line = Lines().open(path, error);
	if (!line) {
		record.openError = error;
		return false;
	}
	line->purge();
	error = 0;
	if (!line->applyLineSettings(record.baudRate, error)) {
		record.openError = error;
		return false;  // the line closes as it goes out of scope
	}
	line->setDtr(true);
	record.line = std::move(line);
	record.openError = 0;
	return true;
}

void SerialCloseDevice(SerialPortRecord& record)
{
	if (record.line) {
		record.line->setDtr(false);
		record.line->purge();
		record.line.reset();
	}
	record.open = 0;
}

void DefaultBaudTable(std::uint8_t* table)
{
	for (std::size_t i = 0; i < kPortCount; ++i) {
		table[3 * i] = static_cast<std::uint8_t>(kDefaultBaudRate >> 16);
		table[3 * i + 1] = static_cast<std::uint8_t>(kDefaultBaudRate >> 8);
		table[3 * i + 2] = static_cast<std::uint8_t>(kDefaultBaudRate);
	}
}

}  // namespace

std::int32_t SerialOpenPort(int port)
{
	if (!IsSerialPort(port))
		return kPortError;
	SerialPortRecord& record = Record(port);
	record.comNumber = port;
	record.answerLength = 0;
	if (!SerialOpenDevice(record))
		return kPortError;
	record.open = 1;
	return kAnswerReceived;
}

std::int32_t SerialClosePort(int port)
{
	if (IsSerialPort(port))
		SerialCloseDevice(Record(port));
	return kSuccess;
}

std::int32_t SerialTransceive(int port, std::uint8_t* packet, int packet_size, std::uint8_t* answer,
                              std::uint32_t* answer_length)
{
	if (!IsSerialPort(port))
		return kPortError;
	SerialPortRecord& record = Record(port);
	if (!record.open || !record.line)
		return kPortError;
	record.command = packet[2];
	record.parameter = packet[3];
	record.line->purge();

	// A failed write shows up as a missing answer.
	const int frame_size = BuildSamFrame(packet, packet_size);
	record.line->write(packet, static_cast<std::size_t>(frame_size));

	const std::size_t count = SerialReadAnswer(record, answer, kFrameBufferSize);
	if (count == 0)
		return kNoAnswer;
	*answer_length = static_cast<std::uint32_t>(count - 1);
	return CheckAnswer(answer, static_cast<std::uint32_t>(record.answerLength)) ? kAnswerReceived : kExchangeError;
}

void LoadBaudTable()
{
	std::uint8_t table[kBaudTableSize];
	// Read and, when missing or damaged, replaced by the default as one step, so that a rate
	// another process stores meanwhile is not overwritten by the default.
	const bool updated = Settings().updateStruct(kBaudSection, kBaudKey, kBaudTableSize,
	                                             [&table](std::span<std::uint8_t> stored, bool valid) {
		                                             if (!valid)
			                                             DefaultBaudTable(stored.data());
		                                             std::copy(stored.begin(), stored.end(), table);
		                                             return !valid;
	                                             });
	if (!updated)
		DefaultBaudTable(table);  // a store that cannot be read or written: the built-in rates
	for (std::size_t i = 0; i < kPortCount; ++i) {
		SerialPortRecord& record = g_ports[i];
		record.line.reset();
		record.open = 0;
		record.baudRate = table[3 * i] << 16 | table[3 * i + 1] << 8 | table[3 * i + 2];
	}
}

void StoreBaudRate(int port, std::int32_t rate)
{
	if (!IsSerialPort(port))
		return;
	// The table is read and rewritten under the store's lock: two ports stored at once (from
	// two threads or two processes) both keep their rates.
	Settings().updateStruct(kBaudSection, kBaudKey, kBaudTableSize, [port, rate](std::span<std::uint8_t> table, bool valid) {
		if (!valid) {
			DefaultBaudTable(table.data());
			return true;
		}
		const std::size_t at = 3 * static_cast<std::size_t>(port - 1);
		table[at] = static_cast<std::uint8_t>(rate >> 16);
		table[at + 1] = static_cast<std::uint8_t>(rate >> 8);
		table[at + 2] = static_cast<std::uint8_t>(rate);
		return true;
	});
}

std::int32_t SerialBaudRate(int port)
{
	return IsSerialPort(port) ? Record(port).baudRate : 0;
}

void SetSerialBaudRate(int port, std::int32_t rate)
{
	if (IsSerialPort(port))
		Record(port).baudRate = rate;
}

int SerialOpenError(int port)
{
	return IsSerialPort(port) ? Record(port).openError.load() : 0;
}

std::int32_t SerialAnswerLength(int port)
{
	return IsSerialPort(port) ? Record(port).answerLength : 0;
}

void SetSerialPlatformForTesting(SerialLineOpener* opener, Clock* clock)
{
	g_testOpener = opener;
	g_testClock = clock;
}

}  // namespace idreader
