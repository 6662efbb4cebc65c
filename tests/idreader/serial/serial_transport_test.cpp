/*
 * Runs the serial transport without a device or real waiting. The opener hands out scripted lines
 * whose bytes arrive at set times after the request is written, and waiting on a line moves the
 * shared fake clock instead of sleeping. That makes time-outs exact, so tests compare elapsed
 * milliseconds directly. A memory-backed settings store supplies device paths and the baud table.
 * The fixture must install these before the baud table is loaded and remove them after open lines
 * are released.
 */
#include "serial/serial_transport.h"

#include "core/result_codes.h"
#include "frame/sam_frame.h"
#include "serial/serial_line.h"
#include "settings/settings_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <map>
#include <optional>
#include <random>
#include <vector>

namespace idreader {
namespace {

using Bytes = std::vector<std::uint8_t>;

class FakeClock final : public Clock {
public:
	// Starts just short of the wrap of the 32-bit counter.
	std::uint32_t now = 0xFFFFF000u;
	std::uint32_t nowMs() override { return now; }
	void sleepMs(std::uint32_t ms) override { now += ms; }
};

// What arrives on the line, in ms after the request was written.
struct Arrival {
	std::uint32_t at;
	Bytes bytes;
};

// Everything the tests want to see after the line is gone.
struct LineLog {
	// Owned by the opener and shared by the lines it hands out, so entries add up over several
	// opens until a test resets them.
	std::vector<Bytes> writes;
	std::vector<std::int32_t> bauds;
	std::vector<bool> dtr;
	int waits = 0;
	bool closed = false;
};

// Plays a script of arrivals against the fake clock. Times count from the latest write, so nothing
// arrives before a request has gone out.
class FakeLine final : public SerialLine {
public:
	FakeLine(FakeClock& clock, LineLog& log, std::vector<Arrival> script, std::optional<std::uint32_t> hangup, bool refuse)
	    : clock_(clock), log_(log), script_(std::move(script)), hangup_(hangup), refuseSettings_(refuse)
	{
	}
	~FakeLine() override { log_.closed = true; }

	bool applyLineSettings(std::int32_t baud, int& error) override
	{
		log_.bauds.push_back(baud);
		// Imitates a device that opens but rejects its line settings; the transport then has to
		// close it again.
		if (refuseSettings_)
			error = EINVAL;
		return !refuseSettings_;
	}
	void setDtr(bool on) override { log_.dtr.push_back(on); }
	void purge() override {}
	bool write(const std::uint8_t* bytes, std::size_t count) override
	{
		log_.writes.emplace_back(bytes, bytes + count);
		// Starts the script's time: an arrival at 100 becomes readable 100 ms from here.
		written_ = clock_.now;
		return true;
	}
	long readWaiting(std::uint8_t* buffer, std::size_t capacity) override
	{
		std::size_t n = 0;
		// Joins chunks that have already arrived, up to capacity, and returns 0 when nothing is
		// waiting; it does not move the clock.
		while (next_ < script_.size() && arrived(script_[next_].at) && n < capacity) {
			Bytes& chunk = script_[next_].bytes;
			// A chunk may be larger than the read. With capacity 10 and a chunk of 1301 bytes, 10
			// are taken, taken_ becomes 10, and the next read continues at byte 10.
			const std::size_t take = std::min(capacity - n, chunk.size() - taken_);
			std::copy_n(chunk.begin() + static_cast<long>(taken_), take, buffer + n);
			n += take;
			taken_ += take;
			if (taken_ == chunk.size()) {
				++next_;
				taken_ = 0;
			}
		}
		return static_cast<long>(n);
	}
	// Jumps the clock to the next event if it falls within the time-out, otherwise by the whole
	// time-out. Bytes win over a hang-up due at the same moment, so data that arrived before an
	// unplug can still be read.
	LineWait waitReadable(std::uint32_t timeout_ms) override
	{
		++log_.waits;
		if (!written_)
			return LineWait::kTimeout;
		if (next_ < script_.size() && arrived(script_[next_].at))
			return LineWait::kReadable;
		if (hangup_ && arrived(*hangup_))
			return LineWait::kHangup;
		// UINT32_MAX stands for no further event.
		std::uint32_t event = UINT32_MAX;
		if (next_ < script_.size())
			event = script_[next_].at;
		if (hangup_)
			event = std::min(event, *hangup_);
		// Events already due were handled above, so event is later than since and event - since
		// cannot wrap. With since = 10, event = 900 and a time-out of 1000, the 890 ms left fit
		// and the clock moves to 900 ms after the write.
		const std::uint32_t since = clock_.now - *written_;
		if (event != UINT32_MAX && event - since <= timeout_ms) {
			clock_.now = *written_ + event;
			return next_ < script_.size() && arrived(script_[next_].at) ? LineWait::kReadable : LineWait::kHangup;
		}
		clock_.now += timeout_ms;
		return LineWait::kTimeout;
	}

private:
	// Unsigned subtraction stays right across the counter's wrap: written at 0xFFFFFF00 and now at
	// 0x100 gives 0x200, or 512 ms.
	bool arrived(std::uint32_t at) const { return written_ && clock_.now - *written_ >= at; }

	FakeClock& clock_;
	LineLog& log_;
	std::vector<Arrival> script_;
	std::optional<std::uint32_t> hangup_;
	bool refuseSettings_;
	// Empty until the first write; the checks above rely on that to hold the script back.
	std::optional<std::uint32_t> written_;
	// next_ is the current chunk and taken_ the number of its bytes already delivered.
	std::size_t next_ = 0;
	std::size_t taken_ = 0;
};

// Devices by path; each open hands out a new line playing the path's script.
class FakeOpener final : public SerialLineOpener {
public:
	explicit FakeOpener(FakeClock& clock) : clock_(clock) {}

	struct Device {
		std::vector<Arrival> script;
		std::optional<std::uint32_t> hangup;
		int failOpens = 0;  // opens that fail before one succeeds
		bool refuseSettings = false;
	};
	std::map<std::string, Device> devices;
	std::vector<std::string> opens;
	LineLog log;

	// Records the path even when the open fails, so tests can count attempts. An unknown path
	// reports ENOENT, a device with failures left reports EBUSY.
	std::unique_ptr<SerialLine> open(const std::string& path, int& error) override
	{
		opens.push_back(path);
		auto it = devices.find(path);
		if (it == devices.end()) {
			error = ENOENT;
			return nullptr;
		}
		if (it->second.failOpens > 0) {
			--it->second.failOpens;
			error = EBUSY;
			return nullptr;
		}
		log.closed = false;
		// The script is copied into the line, so a later open replays it from the start, and
		// changes to the device do not reach a line already open.
		return std::make_unique<FakeLine>(clock_, log, it->second.script, it->second.hangup, it->second.refuseSettings);
	}

private:
	FakeClock& clock_;
};

class MemoryStore final : public SettingsStore {
public:
	std::map<std::pair<std::string, std::string>, std::string> values;
	// Counts stores, which lets a test tell a table that was left alone from one rewritten with
	// the same text.
	int writes = 0;
	std::optional<std::string> readString(std::string_view section, std::string_view key) override
	{
		auto it = values.find({std::string(section), std::string(key)});
		return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
	}
	bool writeString(std::string_view section, std::string_view key, std::string_view value) override
	{
		++writes;
		values[{std::string(section), std::string(key)}] = std::string(value);
		return true;
	}
};

// An answer frame: preamble, L, SW1 SW2 SW3, data, check byte.
Bytes AnswerFrame(std::uint8_t sw3, const Bytes& data = {}, Bytes preamble = {0xAA, 0xAA, 0xAA, 0x96, 0x69})
{
	// The length field counts the three status bytes, the data and the check byte, but not itself:
	// no data gives 4, sixteen bytes give 20.
	const std::size_t length = data.size() + 4;
	Bytes body = {static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 0x00, 0x00, sw3};
	body.insert(body.end(), data.begin(), data.end());
	std::uint8_t check = 0;
	// The check covers the length field through the last data byte; the preamble is added
	// afterwards and stays out of it.
	for (std::uint8_t b : body)
		check ^= b;
	body.push_back(check);
	preamble.insert(preamble.end(), body.begin(), body.end());
	return preamble;
}

// Copies [from, to), with to cut at the end of bytes; from must not lie beyond the end.
Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t to = SIZE_MAX)
{
	return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(std::min(to, bytes.size())));
}

Bytes Concat(Bytes a, const Bytes& b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

class SerialTransportTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// The fakes go in first because LoadBaudTable reads the settings store. With the store
		// empty it also writes the default table, so each test starts with one write counted and
		// every port at 115200.
		SetSettingsForTesting(&store_);
		SetSerialPlatformForTesting(&opener_, &clock_);
		LoadBaudTable();
	}
	void TearDown() override
	{
		LoadBaudTable();  // releases any line still open
		// Must follow the load above: lines still open refer to the fake clock and log and have to
		// be gone before the fakes are withdrawn.
		SetSerialPlatformForTesting(nullptr, nullptr);
		SetSettingsForTesting(nullptr);
	}

	struct Outcome {
		std::int32_t result;
		std::uint32_t elapsed;
		std::uint32_t answerLength;
		Bytes answer;  // the AnswerPacket, answerLength + 1 bytes
	};

	// Sends packet and receives into the same buffer, which is zeroed for each call.
	Outcome Exchange(Bytes packet, int port = 3)
	{
		std::array<std::uint8_t, kFrameBufferSize> buffer{};
		std::copy(packet.begin(), packet.end(), buffer.begin());
		// A recognisable starting value: an answer length that was not written shows up in a
		// failed comparison.
		std::uint32_t answer_length = 0xDEAD;
		const std::uint32_t start = clock_.now;
		const std::int32_t result = SerialTransceive(port, buffer.data(), static_cast<int>(packet.size()), buffer.data(), &answer_length);
		Outcome out{result, clock_.now - start, answer_length, {}};
		// Other results deliver no packet, so answer stays empty. The minimum keeps the copy
		// inside the buffer even if the reported length is wrong.
		if (result == kAnswerReceived || result == kExchangeError)
			out.answer = Bytes(buffer.begin(), buffer.begin() + std::min<std::size_t>(answer_length + 1, buffer.size()));
		return out;
	}

	// Creates the device if it is missing, so a test that never calls this works with a port that
	// has no device.
	FakeOpener::Device& Device(int com = 3) { return opener_.devices[PlatformSerialDevicePath(com)]; }

	std::string& BaudValue() { return store_.values[{"sdtcom", "Baud"}]; }

	// clock_ is declared before opener_, which keeps a reference to it.
	FakeClock clock_;
	FakeOpener opener_{clock_};
	MemoryStore store_;
};

// Packets before framing; the length 3 counts two bytes and the check byte added on sending. Two
// requests are needed because their waits differ: 2000 ms for kStatus and 15000 ms for kReadCard.
const Bytes kStatus = {0x00, 0x03, 0x11, 0xFF};
const Bytes kReadCard = {0x00, 0x03, 0x30, 0x01};

// Three limits apply in turn. Nine bytes must arrive within the request's own wait, the first read
// then allows 1000 ms for a tenth, and the rest of the frame has 3000 ms after that first read.
TEST_F(SerialTransportTest, AnswerTimingRules)
{
	const Bytes ok = AnswerFrame(0x90);
	// 1290 data bytes make a frame of 5 + 2 + 3 + 1290 + 1 = 1301 bytes, far more than the first
	// read takes.
	const Bytes big = AnswerFrame(0x90, Bytes(1290, 0x5A));
	struct Row {
		const char* name;
		Bytes packet;
		std::vector<Arrival> script;
		std::optional<std::uint32_t> hangup;
		std::int32_t result;
		std::uint32_t elapsed;  // when the exchange ends, ms after the write
	};
	// Elapsed times pin each limit to the millisecond. Nine bytes at 1999 are accepted and at 2000
	// refused; a rest due by 10 + 3000 = 3010 is accepted at 3009; the nine-byte single AA frame
	// ends at 10 + 1000 = 1010. A preamble incomplete within the first ten bytes fails at once,
	// while a length field that is cut off there is waited for.
	const Row rows[] = {
		{"whole answer at once", kStatus, {{100, ok}}, {}, kAnswerReceived, 100},
		{"status never answered", kStatus, {}, {}, kNoAnswer, 2000},
		{"card read never answered", kReadCard, {}, {}, kNoAnswer, 15000},
		{"nine bytes just in time", kStatus, {{1999, Slice(ok, 0, 9)}, {2100, Slice(ok, 9)}}, {}, kAnswerReceived, 2100},
		{"nine bytes too late", kStatus, {{2000, ok}}, {}, kNoAnswer, 2000},
		{"eight bytes are not a start", kStatus, {{10, Slice(ok, 0, 8)}}, {}, kNoAnswer, 2000},
		{"first read waits for its tenth byte", kStatus, {{10, Slice(ok, 0, 9)}, {900, Slice(ok, 9)}}, {}, kAnswerReceived, 900},
		{"rest in time", kStatus, {{10, Slice(big, 0, 10)}, {3009, Slice(big, 10)}}, {}, kAnswerReceived, 3009},
		{"rest stops", kStatus, {{10, Slice(big, 0, 600)}}, {}, kNoAnswer, 3010},
		{"rest one byte short", kStatus, {{10, Slice(big, 0, big.size() - 1)}}, {}, kNoAnswer, 3010},
		{"unplugged mid-answer", kStatus, {{10, Slice(ok, 0, 9)}}, 50, kNoAnswer, 50},
		{"unplugged before answering", kReadCard, {}, 20, kNoAnswer, 20},
		{"noise ahead of the preamble", kStatus, {{10, Concat({0x55, 0x00}, ok)}}, {}, kAnswerReceived, 10},
		{"short preamble AA AA 96 69", kStatus, {{10, AnswerFrame(0x90, {}, {0xAA, 0xAA, 0x96, 0x69})}}, {}, kAnswerReceived, 10},
		{"short preamble AA 55 96 69", kStatus, {{10, AnswerFrame(0x90, {}, {0xAA, 0x55, 0x96, 0x69})}}, {}, kAnswerReceived, 10},
		// Nine bytes in all: the first read waits its second for a tenth.
		{"single AA rejected", kStatus, {{10, AnswerFrame(0x90, {}, {0xAA, 0x96, 0x69})}}, {}, kNoAnswer, 1010},
		{"preamble beyond the first ten bytes", kStatus, {{10, Concat(Bytes(6, 0x00), ok)}}, {}, kNoAnswer, 10},
		{"length beyond the first ten bytes is awaited",
		 kStatus, {{10, Concat(Bytes(4, 0x00), Slice(ok, 0, 6))}, {500, Slice(ok, 6)}}, {}, kAnswerReceived, 500},
		{"wrong check byte", kStatus, {{10, Concat(Slice(ok, 0, ok.size() - 1), {0x00})}}, {}, kExchangeError, 10},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.name);
		// Set before the open, which copies the script into the line.
		Device() = {row.script, row.hangup, 0, false};
		ASSERT_EQ(SerialOpenPort(3), 0);
		const Outcome out = Exchange(row.packet);
		EXPECT_EQ(out.result, row.result);
		EXPECT_EQ(out.elapsed, row.elapsed);
		// Waiting never turns into a busy loop, however long the wait.
		EXPECT_LE(opener_.log.waits, 40);
		// The log outlives the line, so the count starts again for the next row.
		opener_.log.waits = 0;
		SerialClosePort(3);
	}
}

// Two lengths are checked. The declared one comes from the frame's length field, while
// answerLength is one less than the number of bytes received from the length field on. An ordinary
// frame gives 4 and 5; two extra bytes raise only the second, to 7.
TEST_F(SerialTransportTest, AnswerPacketAndLengthAsDelivered)
{
	const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
	struct Row {
		const char* name;
		Bytes wire;
		std::int32_t result;
		std::uint32_t answerLength;
		std::int32_t declared;
	};
	// Declares 65535 bytes but fills the buffer exactly. The usable length is the buffer size less
	// five preamble and two length bytes, and the check byte goes last so that the clamped packet
	// still verifies.
	Bytes huge = {0xAA, 0xAA, 0xAA, 0x96, 0x69, 0xFF, 0xFF, 0x00, 0x00, 0x90};
	huge.resize(kFrameBufferSize - 1, 0x33);
	std::uint8_t check = 0;
	for (std::size_t i = 5; i < huge.size(); ++i)
		check ^= huge[i];
	huge.push_back(check);
	const Row rows[] = {
		{"status only", AnswerFrame(0x90), kAnswerReceived, 5, 4},
		{"sixteen data bytes", AnswerFrame(0x90, data), kAnswerReceived, 21, 20},
		{"bytes behind the check byte count", Concat(AnswerFrame(0x91), {0xEE, 0xEE}), kAnswerReceived, 7, 4},
		{"wrong check keeps the length", Concat(Slice(AnswerFrame(0x90, data), 0, 26), {0x00}), kExchangeError, 21, 20},
		{"declared 0xFFFF is clamped to 3065", huge, kAnswerReceived, 3066, 3065},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.name);
		Device() = {{{5, row.wire}}, {}, 0, false};
		ASSERT_EQ(SerialOpenPort(3), 0);
		const Outcome out = Exchange(kStatus);
		EXPECT_EQ(out.result, row.result);
		EXPECT_EQ(out.answerLength, row.answerLength);
		EXPECT_EQ(SerialAnswerLength(3), row.declared);
		// Every byte counted is the one received, those behind the check byte included.
		const std::size_t start = row.wire[2] == 0xAA ? 5 : 4;
		// answerLength + 1 bytes are compared, the whole packet with its two length bytes.
		EXPECT_EQ(out.answer, Slice(row.wire, start, start + row.answerLength + 1));
		SerialClosePort(3);
	}
	// The request went out framed.
	EXPECT_EQ(opener_.log.writes.back(), (Bytes{0xAA, 0xAA, 0xAA, 0x96, 0x69, 0x00, 0x03, 0x11, 0xFF, 0xED}));
}

TEST_F(SerialTransportTest, NoiseAndFullSizeAnswerStayInsideTheBuffer)
{
	// Three bytes of noise and a declared 0xFFFF would run three bytes past the buffer.
	Bytes wire = {0x01, 0x02, 0x03, 0xAA, 0xAA, 0xAA, 0x96, 0x69, 0xFF, 0xFF};
	// Sixteen bytes more than the buffer holds, so the transport has to stop reading by itself.
	wire.resize(kFrameBufferSize + 16, 0x44);
	Device() = {{{5, wire}}, {}, 0, false};
	ASSERT_EQ(SerialOpenPort(3), 0);
	const Outcome out = Exchange(kStatus);
	// The packet starts at 3 + 5 = 8, and its length field takes two more bytes. The limit
	// therefore follows the position where the preamble was found, not a fixed offset.
	EXPECT_EQ(SerialAnswerLength(3), kFrameBufferSize - 8 - 2);
	EXPECT_EQ(out.answerLength, static_cast<std::uint32_t>(kFrameBufferSize - 8 - 1));
	EXPECT_NE(out.result, kNoAnswer);
}

TEST_F(SerialTransportTest, RandomStreamsStayInsideTheBuffers)
{
	// Garbage, damaged frames and huge lengths in random chunks: the exchange ends with a code
	// and never touches a byte outside the exact-size heap buffer (the sanitizer build checks).
	std::mt19937 random(20261216);
	auto byte = [&random] { return static_cast<std::uint8_t>(random() & 0xFF); };
	// The first two are accepted by the search and the last two are not. Real frames below draw
	// from the first pair, garbage from all four.
	const Bytes preambles[] = {{0xAA, 0xAA, 0xAA, 0x96, 0x69}, {0xAA, 0x55, 0x96, 0x69}, {0xAA, 0x96, 0x69}, {0x96, 0x69}};
	std::map<std::int32_t, int> outcomes;
	for (int round = 0; round < 400; ++round) {
		SCOPED_TRACE(round);
		Bytes wire;
		const int noise = static_cast<int>(random() % 6);
		for (int i = 0; i < noise; ++i)
			wire.push_back(random() % 3 ? byte() : 0xAA);
		if (random() % 2) {
			// A real frame, sometimes damaged, cut short or followed by more bytes.
			Bytes data(random() % 2 ? random() % 64 : random() % 3200);
			for (std::uint8_t& b : data)
				b = byte();
			Bytes frame = AnswerFrame(byte(), data, preambles[random() % 2]);
			// Flips one bit of the check byte. This must come before the cut below, which can
			// leave the frame empty, and back() needs at least one byte.
			if (random() % 4 == 0)
				frame.back() ^= 0x01;
			if (random() % 4 == 0)
				frame.resize(random() % frame.size());
			wire.insert(wire.end(), frame.begin(), frame.end());
			for (std::size_t i = random() % 3 ? 0 : random() % 50; i > 0; --i)
				wire.push_back(byte());
		} else {
			// The random bytes that follow are read as length, status and data, so declared
			// lengths vary up to 65535.
			const Bytes& preamble = preambles[random() % 4];
			wire.insert(wire.end(), preamble.begin(), preamble.end());
			for (std::size_t i = random() % 2 ? random() % 40 : random() % 4000; i > 0; --i)
				wire.push_back(byte());
		}
		std::vector<Arrival> script;
		std::uint32_t at = 0;
		for (std::size_t from = 0; from < wire.size();) {
			const std::size_t size = 1 + random() % 700;
			// Gaps of up to 1499 ms add up over the chunks, so some streams outlast the time-outs
			// and others do not.
			at += static_cast<std::uint32_t>(random() % 1500);
			script.push_back({at, Slice(wire, from, from + size)});
			from += size;
		}
		Device() = {script, {}, 0, false};
		ASSERT_EQ(SerialOpenPort(3), 0);
		// Sized exactly and placed on the heap, so an access one byte past the end hits memory the
		// sanitizer guards. It holds the request and then the answer.
		auto buffer = std::make_unique<std::uint8_t[]>(kFrameBufferSize);
		std::copy(kStatus.begin(), kStatus.end(), buffer.get());
		std::uint32_t answer_length = 0;
		const std::int32_t result = SerialTransceive(3, buffer.get(), static_cast<int>(kStatus.size()), buffer.get(), &answer_length);
		EXPECT_TRUE(result == kAnswerReceived || result == kNoAnswer || result == kExchangeError) << result;
		// Below the buffer size, because answer_length is the index of the last byte delivered.
		if (result != kNoAnswer) {
			EXPECT_LT(answer_length, static_cast<std::uint32_t>(kFrameBufferSize));
		}
		++outcomes[result];
		SerialClosePort(3);
	}
	// The streams reach every outcome, so every path above was walked.
	EXPECT_GT(outcomes[kAnswerReceived], 20);
	// Guards the generator itself: if a change to the streams made one outcome rare, the rounds
	// would still pass while testing less.
	EXPECT_GT(outcomes[kNoAnswer], 20);
	EXPECT_GT(outcomes[kExchangeError], 20);
}

TEST_F(SerialTransportTest, OpeningAndClosing)
{
	// Missing device: three attempts, record stays closed, nothing leaks.
	EXPECT_EQ(SerialOpenPort(3), kPortError);
	// One call makes three attempts, all on the same path.
	EXPECT_EQ(opener_.opens, (std::vector<std::string>(3, PlatformSerialDevicePath(3))));
	EXPECT_EQ(SerialOpenError(3), ENOENT) << "the system's error is kept for the port";
	EXPECT_EQ(SerialOpenError(4), 0) << "and for that port only";
	EXPECT_EQ(Exchange(kStatus).result, kPortError);

	// Two failures, then the third attempt opens.
	opener_.opens.clear();
	// Two failures are the most an open can survive with three attempts.
	Device() = {{}, {}, 2, false};
	EXPECT_EQ(SerialOpenPort(3), 0);
	EXPECT_EQ(opener_.opens.size(), 3u);
	EXPECT_EQ(SerialOpenError(3), 0) << "an open that succeeds clears the error";
	// One entry each: the failed attempts never reached a line, so DTR was raised and the rate
	// applied only once.
	EXPECT_EQ(opener_.log.dtr, std::vector<bool>{true});
	EXPECT_EQ(opener_.log.bauds, std::vector<std::int32_t>{115200});

	// Opening an open port neither reopens nor applies a changed rate.
	SetSerialBaudRate(3, 9600);
	// The new rate is remembered for the port but takes effect only at the next real open, which
	// the reopen below confirms with 9600.
	EXPECT_EQ(SerialOpenPort(3), 0);
	EXPECT_EQ(opener_.opens.size(), 3u);
	EXPECT_EQ(opener_.log.bauds, std::vector<std::int32_t>{115200});
	EXPECT_EQ(SerialClosePort(3), kSuccess);
	EXPECT_TRUE(opener_.log.closed);
	// Closing lowers DTR before the line goes away. The second close finds nothing open and still
	// succeeds.
	EXPECT_EQ(opener_.log.dtr, (std::vector<bool>{true, false}));
	EXPECT_EQ(SerialClosePort(3), kSuccess);
	EXPECT_EQ(SerialOpenPort(3), 0);
	EXPECT_EQ(opener_.log.bauds, (std::vector<std::int32_t>{115200, 9600}));
	SerialClosePort(3);

	// Line settings refused: the device is closed again and the open fails.
	Device() = {{}, {}, 0, true};
	EXPECT_EQ(SerialOpenPort(3), kPortError);
	EXPECT_TRUE(opener_.log.closed);
	EXPECT_EQ(SerialOpenError(3), EINVAL);
	EXPECT_EQ(Exchange(kStatus).result, kPortError);

	// Numbers outside COM1 to COM16, and a path from the settings.
	for (int port : {0, 17, -1, 1001})
		EXPECT_EQ(SerialOpenPort(port), kPortError) << port;
	// Linux takes the path from [ports]; Windows names the port itself.
	store_.values[{"ports", "COM16"}] = "/dev/pts/9";
	const std::string path16 = PlatformSerialDevicePath(16);
	EXPECT_TRUE(path16 == "/dev/pts/9" || path16 == "\\\\.\\COM16") << path16;
	// Without a [ports] entry Linux counts from zero, so COM3 is ttyS2.
	EXPECT_EQ(PlatformSerialDevicePath(3), path16 == "/dev/pts/9" ? "/dev/ttyS2" : "\\\\.\\COM3");
	opener_.devices[path16] = {};
	EXPECT_EQ(SerialOpenPort(16), 0);
	EXPECT_EQ(opener_.opens.back(), path16);
	SerialClosePort(16);
}

TEST_F(SerialTransportTest, BaudTableLoadAndStore)
{
	std::string defaultValue;
	// The table is hex text: three bytes for each of 16 ports, then one checksum byte, 96 + 2
	// characters. 0x01C200 is 115200, and the checksum keeps the low byte of the sum, 0x30 of
	// 0xC30.
	for (int i = 0; i < 16; ++i)
		defaultValue += "01C200";
	defaultValue += "30";  // 16 * (0x01 + 0xC2) = 0xC30
	struct Row {
		const char* name;
		std::optional<std::string> stored;
		std::int32_t com2;
		bool rewritten;
	};
	std::string com2At9600 = defaultValue;
	// COM2 is the second entry, so its six digits start at offset 6. The old entry adds 0x01 +
	// 0xC2 = 0xC3 to the sum and the new one 0x25 + 0x80 = 0xA5.
	com2At9600.replace(6, 6, "002580");  // 9600; checksum 0x30 - 0xC3 + 0xA5 = 0x12
	com2At9600.replace(96, 2, "12");
	const Row rows[] = {
		{"missing", std::nullopt, 115200, true},
		{"damaged", std::string("01C200"), 115200, true},
		{"bad checksum", defaultValue.substr(0, 96) + "31", 115200, true},
		{"sound", com2At9600, 9600, false},
	};
	for (const Row& row : rows) {
		SCOPED_TRACE(row.name);
		store_.values.clear();
		// SetUp's own load already wrote once, so the count is cleared along with the values.
		store_.writes = 0;
		if (row.stored)
			BaudValue() = *row.stored;
		LoadBaudTable();
		EXPECT_EQ(SerialBaudRate(1), 115200);
		EXPECT_EQ(SerialBaudRate(2), row.com2);
		EXPECT_EQ(store_.writes, row.rewritten ? 1 : 0);
		// A table that fails its checks is replaced by the default, while a sound one stays
		// exactly as stored.
		EXPECT_EQ(BaudValue(), row.rewritten ? defaultValue : *row.stored);
	}

	// The last row left COM2 at 9600. Storing 115200 must restore the default text exactly, which
	// shows that the checksum is recomputed.
	StoreBaudRate(2, 115200);
	EXPECT_EQ(BaudValue(), defaultValue);
	StoreBaudRate(2, 9600);
	EXPECT_EQ(BaudValue(), com2At9600);
	// An unreadable table is replaced by the default and the rate is not recorded.
	BaudValue() = "junk";
	StoreBaudRate(2, 9600);
	EXPECT_EQ(BaudValue(), defaultValue);
	// The table holds ports 1 to 16; numbers on either side leave it unchanged.
	StoreBaudRate(0, 9600);
	StoreBaudRate(17, 9600);
	EXPECT_EQ(BaudValue(), defaultValue);
}

}  // namespace
}  // namespace idreader
