// One serial exchange on COM1 through a fake line and clock that deliver the input's bytes
// in chunks at chosen times, perhaps hanging up. The exchange ends within its time rules
// with 0, 2 or 3; an answer taken is made of bytes that arrived, in their order, and a
// success has a right check byte.
#include "core/result_codes.h"
#include "frame/sam_frame.h"
#include "serial/serial_line.h"
#include "serial/serial_transport.h"

#include "fuzz_input.h"
#include "text_store.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

using namespace idreader;

struct Chunk {
	std::uint32_t at;  // ms after the request was written
	std::vector<std::uint8_t> bytes;
};

struct Script {
	std::vector<Chunk> chunks;
	std::optional<std::uint32_t> hangup;
	std::vector<std::uint8_t> stream;  // every byte in the order it arrives
	int writes = 0;
};

class FakeClock final : public Clock {
public:
	std::uint32_t now = 0;
	std::uint32_t nowMs() override { return now; }
	void sleepMs(std::uint32_t ms) override { now += ms; }
};

class FakeLine final : public SerialLine {
public:
	FakeLine(FakeClock& clock, Script& script) : clock_(clock), script_(script) {}

	bool applyLineSettings(std::int32_t, int&) override { return true; }
	void setDtr(bool) override {}
	void purge() override {}
	bool write(const std::uint8_t*, std::size_t) override
	{
		++script_.writes;
		written_ = clock_.now;
		return true;
	}
	long readWaiting(std::uint8_t* buffer, std::size_t capacity) override
	{
		std::size_t n = 0;
		while (next_ < script_.chunks.size() && arrived(script_.chunks[next_].at) && n < capacity) {
			const std::vector<std::uint8_t>& chunk = script_.chunks[next_].bytes;
			const std::size_t take = std::min(capacity - n, chunk.size() - taken_);
			if (take > 0)
				std::memcpy(buffer + n, chunk.data() + taken_, take);
			n += take;
			taken_ += take;
			if (taken_ == chunk.size()) {
				++next_;
				taken_ = 0;
			}
		}
		return static_cast<long>(n);
	}
	LineWait waitReadable(std::uint32_t timeout_ms) override
	{
		if (!written_) {
			clock_.now += timeout_ms;
			return LineWait::kTimeout;
		}
		if (next_ < script_.chunks.size() && arrived(script_.chunks[next_].at))
			return LineWait::kReadable;
		if (script_.hangup && arrived(*script_.hangup))
			return LineWait::kHangup;
		std::uint32_t event = UINT32_MAX;
		if (next_ < script_.chunks.size())
			event = script_.chunks[next_].at;
		if (script_.hangup)
			event = std::min(event, *script_.hangup);
		const std::uint32_t since = clock_.now - *written_;
		if (event != UINT32_MAX && event - since <= timeout_ms) {
			clock_.now = *written_ + event;
			return next_ < script_.chunks.size() && arrived(script_.chunks[next_].at) ? LineWait::kReadable
			                                                                          : LineWait::kHangup;
		}
		clock_.now += timeout_ms;
		return LineWait::kTimeout;
	}

private:
	bool arrived(std::uint32_t at) const { return written_ && clock_.now - *written_ >= at; }

	FakeClock& clock_;
	Script& script_;
	std::optional<std::uint32_t> written_;
	std::size_t next_ = 0;
	std::size_t taken_ = 0;
};

class FakeOpener final : public SerialLineOpener {
public:
	FakeClock clock;
	Script* script = nullptr;
	std::unique_ptr<SerialLine> open(const std::string& path, int& /*error*/) override
	{
		return path == "fake" ? std::make_unique<FakeLine>(clock, *script) : nullptr;
	}
};

// Requests with each answer time: 2, 5 and 15 seconds.
constexpr std::uint8_t kRequests[][2] = {{0x11, 0xFF}, {0x20, 0x01}, {0x30, 0x01}, {0x1F, 0x08}, {0x41, 0x02}};
constexpr std::int32_t kBauds[] = {115200, 57600, 38400, 19200, 9600, 1200, 0, -5};

bool Contains(const std::vector<std::uint8_t>& stream, const std::uint8_t* bytes, std::size_t count)
{
	return std::search(stream.begin(), stream.end(), bytes, bytes + count) != stream.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	static fuzz::TextStore settings("[ports]\nCOM1=fake\n");
	static FakeOpener opener;
	static bool once = [] {
		SetSettingsForTesting(&settings);
		SetSerialPlatformForTesting(&opener, &opener.clock);
		return true;
	}();
	(void)once;

	fuzz::Input input(data, size);
	const auto& request = kRequests[input.pick(std::size(kRequests))];
	const std::int32_t baud = kBauds[input.pick(std::size(kBauds))];
	Script script;
	if (input.flag())
		script.hangup = input.u16();
	std::uint32_t at = 0;
	// Each chunk: a gap (scaled by 1, 10 or 100 ms) after the one before, then its bytes.
	while (!input.empty() && script.stream.size() < 3 * kFrameBufferSize) {
		const std::uint8_t gap = input.byte();
		static constexpr std::uint32_t kScale[] = {0, 1, 10, 100};
		at += (gap & 0x3F) * kScale[gap >> 6];
		Chunk chunk{at, input.run(input.flag())};
		script.stream.insert(script.stream.end(), chunk.bytes.begin(), chunk.bytes.end());
		script.chunks.push_back(std::move(chunk));
	}
	opener.script = &script;
	opener.clock.now = 0xFFFFFF00u - input.byte();  // across the wrap of the counter now and then

	SetSerialBaudRate(1, baud);
	fuzz::Require(SerialOpenPort(1) == 0, "fake line did not open");
	auto packet = std::make_unique<std::uint8_t[]>(kFrameBufferSize);
	packet[0] = 0x00;
	packet[1] = 0x03;
	packet[2] = request[0];
	packet[3] = request[1];
	auto answer = std::make_unique<std::uint8_t[]>(kFrameBufferSize);
	std::uint32_t answerLength = 0;
	const std::uint32_t start = opener.clock.now;
	const std::int32_t result = SerialTransceive(1, packet.get(), 4, answer.get(), &answerLength);
	const std::uint32_t elapsed = opener.clock.now - start;
	SerialClosePort(1);

	fuzz::Require(script.writes == 1, "request not written once");
	fuzz::Require(result == kAnswerReceived || result == kNoAnswer || result == kExchangeError,
	              "exchange result outside 0, 2 and 3");
	const std::uint32_t budget = static_cast<std::uint32_t>(AnswerTimeSeconds(request[0], request[1])) * 1000;
	fuzz::Require(elapsed <= budget + 1000 + 3000, "exchange outlasted its time rules");
	if (result == kNoAnswer)
		return 0;
	const auto declared = static_cast<std::uint32_t>(SerialAnswerLength(1));
	fuzz::Require(answerLength + 1 >= declared + 2 && answerLength < kFrameBufferSize, "answer length out of range");
	fuzz::Require(Contains(script.stream, answer.get(), answerLength + 1), "answer holds bytes that never arrived");
	fuzz::Require((result == kAnswerReceived) == CheckAnswer(answer.get(), declared), "check result and outcome differ");
	return 0;
}
