#include "pty_link.h"

#include "module_state.h"
#include "kit/termios_speed.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace samsim {

namespace {

std::int64_t NowMicros()
{
	return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

PtyLink::PtyLink(Simulator& simulator, PtyOptions options) : simulator_(simulator), options_(options), baud_(options.baud) {}

PtyLink::~PtyLink()
{
	stop();
}

bool PtyLink::start(std::string* error)
{
	auto fail = [&](const char* what) {
		if (error)
			*error = std::string(what) + ": " + std::strerror(errno);
		stop();
		return false;
	};
	master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
	if (master_ < 0)
		return fail("posix_openpt");
	if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
		return fail("unlockpt");
	char name[128];
	if (::ptsname_r(master_, name, sizeof name) != 0)
		return fail("ptsname");
	slavePath_ = name;
	slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
	if (slave_ < 0)
		return fail("open slave");
	::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
	if (::pipe2(wake_, O_CLOEXEC) != 0)
		return fail("pipe");
	thread_ = std::thread([this] { run(); });
	return true;
}

void PtyLink::stop()
{
	if (thread_.joinable()) {
		const char byte = 0;
		(void)!::write(wake_[1], &byte, 1);
		thread_.join();
	}
	closeMaster();
	for (int* fd : {&slave_, &wake_[0], &wake_[1]}) {
		if (*fd >= 0)
			::close(*fd);
		*fd = -1;
	}
}

void PtyLink::closeMaster()
{
	if (master_ >= 0)
		::close(master_);
	master_ = -1;
}

bool PtyLink::baudMatches() const
{
	if (!options_.checkBaud)
		return true;
	// On Linux the master reports the line settings the slave's opener applied.
	termios tio{};
	if (::tcgetattr(master_, &tio) != 0)
		return false;
	const speed_t expected = kit::TermiosSpeed(baud_);
	return expected != B0 && ::cfgetospeed(&tio) == expected && ::cfgetispeed(&tio) == expected;
}

bool PtyLink::sleepFor(std::int64_t micros)
{
	const std::int64_t until = NowMicros() + micros;
	for (;;) {
		const std::int64_t left = until - NowMicros();
		if (left <= 0)
			return true;
		pollfd pfd{wake_[0], POLLIN, 0};
		const int n = ::poll(&pfd, 1, static_cast<int>((left + 999) / 1000));
		if (n > 0)
			return false;
	}
}

bool PtyLink::send(const Bytes& bytes, std::uint32_t slowMs)
{
	if (slowMs > 0) {
		for (std::size_t i = 0; i < bytes.size(); ++i) {
			if (!sleepFor(static_cast<std::int64_t>(slowMs) * 1000) || !send(Bytes{bytes[i]}, 0))
				return false;
		}
		return true;
	}
	const std::int64_t start = NowMicros();
	const std::int64_t baud = baud_ > 0 ? baud_.load() : 115200;
	std::size_t sent = 0;
	while (sent < bytes.size()) {
		std::size_t due = bytes.size();
		if (options_.paced) {
			// Byte i is on the far side once its ten bits have passed.
			due = std::min<std::size_t>(bytes.size(), static_cast<std::size_t>((NowMicros() - start) * baud / 10'000'000));
			if (due <= sent) {
				const std::int64_t next = start + static_cast<std::int64_t>(sent + 1) * 10'000'000 / baud;
				if (!sleepFor(std::max<std::int64_t>(next - NowMicros(), 500)))
					return false;
				continue;
			}
		}
		const ssize_t n = ::write(master_, bytes.data() + sent, due - sent);
		if (n > 0) {
			sent += static_cast<std::size_t>(n);
			continue;
		}
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0 && errno != EAGAIN)
			return false;
		pollfd fds[2] = {{master_, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
		::poll(fds, 2, 100);
		if (fds[1].revents)
			return false;
	}
	return true;
}

void PtyLink::run()
{
	RequestParser parser;
	std::uint8_t buffer[4096];
	for (;;) {
		pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
		if (::poll(fds, 2, -1) < 0 && errno != EINTR)
			return;
		if (fds[1].revents)
			return;
		if (!(fds[0].revents & POLLIN)) {
			if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))
				sleepFor(10'000);  // nobody on the slave side; should not happen while slave_ is held
			continue;
		}
		const ssize_t n = ::read(master_, buffer, sizeof buffer);
		if (n <= 0)
			continue;
		parser.feed(buffer, static_cast<std::size_t>(n));
		while (auto request = parser.next()) {
			if (!baudMatches())
				continue;  // at the wrong rate the module hears noise
			const Response response = simulator_.respond(request->first, request->second);
			if (response.silent)
				continue;
			if (options_.paced) {
				// The request itself took its wire time to come in.
				const std::int64_t requestBytes = static_cast<std::int64_t>(request->first.size()) + 6;
				if (!sleepFor(requestBytes * 10'000'000 / std::max<std::int64_t>(baud_, 1)))
					return;
			}
			if (!send(response.bytes, response.slowMs))
				return;
			// A baud-rate change takes effect once its answer is out at the old rate.
			const std::optional<std::int32_t> switchTo = simulator_.withModule(
			    [](Module& m) { return std::exchange(m.extension<LineState>().pendingBaud, std::nullopt); });
			if (switchTo)
				baud_ = *switchTo;
			if (response.hangUp) {
				// Unplugged: the slave side sees the line go away once nobody holds the master.
				// Flagged first: the library may see the line gone before this thread goes on.
				// slave_ stays open until stop(): it keeps the terminal's number taken, so a
				// reopen of the vanished path finds nothing rather than a terminal some other
				// process has just been given under the same number.
				hungUp_ = true;
				closeMaster();
				pollfd wake{wake_[0], POLLIN, 0};
				::poll(&wake, 1, -1);
				return;
			}
		}
	}
}

}  // namespace samsim
