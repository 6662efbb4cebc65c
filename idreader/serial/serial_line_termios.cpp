// Serial lines on Linux: termios devices, opened for exclusive use, waited on with poll().
#include "serial/serial_line_termios.h"
#include "kit/termios_speed.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace idreader {

namespace {

std::uint64_t MonotonicMs()
{
	timespec ts{};
	::clock_gettime(CLOCK_MONOTONIC, &ts);
	return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

class TermiosLine final : public SerialLine {
public:
	explicit TermiosLine(int fd) : fd_(fd) {}

	~TermiosLine() override
	{
		setDtr(false);
		::tcflush(fd_, TCIOFLUSH);
		::ioctl(fd_, TIOCNXCL);
		// close() is not retried: on Linux the descriptor is gone even when it reports EINTR.
		::close(fd_);
	}

	bool applyLineSettings(std::int32_t baud, int& error) override
	{
		const speed_t speed = kit::TermiosSpeed(baud);
		termios tio{};
		if (speed == B0) {
			error = EINVAL;
			return false;
		}
		if (::tcgetattr(fd_, &tio) != 0) {
			error = errno;
			return false;
		}
		::cfmakeraw(&tio);
		tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | CRTSCTS);
		tio.c_cflag |= CS8 | CLOCAL | CREAD;
		tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
		tio.c_cc[VMIN] = 0;
		tio.c_cc[VTIME] = 0;
		if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0 || ::tcsetattr(fd_, TCSANOW, &tio) != 0) {
			error = errno;
			return false;
		}
		return true;
	}

	void setDtr(bool on) override
	{
		int bits = TIOCM_DTR;
		// A pseudo-terminal has no modem lines; that failure is expected and harmless.
		(void)::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits);
	}

	void purge() override { ::tcflush(fd_, TCIOFLUSH); }

	bool write(const std::uint8_t* bytes, std::size_t count) override
	{
		// Writes may take two milliseconds a byte, no more.
		const std::uint64_t deadline = MonotonicMs() + 2 * count;
		while (count > 0) {
			const ssize_t n = ::write(fd_, bytes, count);
			if (n > 0) {
				bytes += n;
				count -= static_cast<std::size_t>(n);
				continue;
			}
			if (n < 0 && errno == EINTR)
				continue;
			if (n < 0 && errno != EAGAIN)
				return false;
			const std::uint64_t now = MonotonicMs();
			if (now >= deadline)
				return false;
			pollfd pfd{fd_, POLLOUT, 0};
			if (::poll(&pfd, 1, static_cast<int>(deadline - now)) < 0 && errno != EINTR)
				return false;
			if (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))
				return false;
		}
		return true;
	}

	long readWaiting(std::uint8_t* buffer, std::size_t capacity) override
	{
		for (;;) {
			const ssize_t n = ::read(fd_, buffer, capacity);
			if (n >= 0)
				return static_cast<long>(n);
			if (errno == EINTR)
				continue;
			if (errno == EAGAIN)
				return 0;
			return -1;
		}
	}

	LineWait waitReadable(std::uint32_t timeout_ms) override
	{
		const std::uint64_t deadline = MonotonicMs() + timeout_ms;
		for (;;) {
			const std::uint64_t now = MonotonicMs();
			const int left = now >= deadline ? 0 : static_cast<int>(deadline - now);
			pollfd pfd{fd_, POLLIN, 0};
			const int n = ::poll(&pfd, 1, left);
			if (n < 0 && errno == EINTR)
				continue;
			if (n < 0)
				return LineWait::kHangup;
			if (n == 0)
				return LineWait::kTimeout;
			// A hung-up terminal also reports POLLIN; its buffered bytes are read before every wait.
			if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))
				return LineWait::kHangup;
			return LineWait::kReadable;
		}
	}

private:
	int fd_;
};

class TermiosOpener final : public SerialLineOpener {
public:
	std::unique_ptr<SerialLine> open(const std::string& path, int& error) override
	{
		const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
		if (fd < 0) {
			error = errno;
			return nullptr;
		}
		// TIOCEXCL keeps other openers out, but not root; the advisory lock covers everyone
		// who asks for it, ourselves included. A lock held elsewhere reads as EWOULDBLOCK;
		// it is a busy device, as TIOCEXCL's EBUSY says for another opener.
		if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
			error = errno == EWOULDBLOCK ? EBUSY : errno;
			::close(fd);
			return nullptr;
		}
		return std::make_unique<TermiosLine>(fd);
	}
};

class MonotonicClock final : public Clock {
public:
	std::uint32_t nowMs() override { return static_cast<std::uint32_t>(MonotonicMs()); }

	void sleepMs(std::uint32_t ms) override
	{
		timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
		while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
		}
	}
};

}  // namespace

SerialLineOpener& TermiosSerialLines()
{
	static TermiosOpener opener;
	return opener;
}

Clock& MonotonicMsClock()
{
	static MonotonicClock clock;
	return clock;
}

}  // namespace idreader
