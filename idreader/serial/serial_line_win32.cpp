// Serial lines on Windows: \\.\COMn opened exclusively with overlapped I/O. Every wait blocks
// on an overlapped record's event with a deadline; nothing spins on the driver's byte count.
#include "serial/serial_line_win32.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace idreader {

namespace {

constexpr DWORD kQueueSize = 4096;
constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
constexpr DWORD kWriteMsPerByte = 2;

// An overlapped record with its own unnamed, manual-reset event, created non-signalled.
class Overlapped {
public:
	Overlapped() { record_.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr); }
	~Overlapped()
	{
		if (record_.hEvent)
			::CloseHandle(record_.hEvent);
	}
	Overlapped(const Overlapped&) = delete;
	Overlapped& operator=(const Overlapped&) = delete;

	bool valid() const { return record_.hEvent != nullptr; }
	// Offsets zero and the event reset before every use.
	OVERLAPPED* fresh()
	{
		HANDLE event = record_.hEvent;
		record_ = OVERLAPPED{};
		record_.hEvent = event;
		::ResetEvent(event);
		return &record_;
	}
	HANDLE event() const { return record_.hEvent; }

private:
	OVERLAPPED record_{};
};

class Win32SerialLine final : public SerialLine {
public:
	explicit Win32SerialLine(HANDLE device) : device_(device) {}

	~Win32SerialLine() override
	{
		::SetCommMask(device_, 0);
		setDtr(false);
		purge();
		for (int attempt = 0; attempt < 3 && !::CloseHandle(device_); ++attempt) {
		}
	}

	bool ready() const { return read_.valid() && write_.valid() && wait_.valid(); }

	bool applyLineSettings(std::int32_t baud, int& error) override
	{
		DCB dcb{};
		dcb.DCBlength = sizeof dcb;
		if (baud <= 0) {
			error = ERROR_INVALID_PARAMETER;
			return false;
		}
		if (!::GetCommState(device_, &dcb)) {
			error = static_cast<int>(::GetLastError());
			return false;
		}
		dcb.BaudRate = static_cast<DWORD>(baud);
		dcb.ByteSize = 8;
		dcb.Parity = NOPARITY;
		dcb.StopBits = ONESTOPBIT;
		dcb.fBinary = TRUE;
		dcb.fParity = TRUE;
		dcb.fOutxCtsFlow = FALSE;
		dcb.fOutxDsrFlow = FALSE;
		dcb.fDtrControl = DTR_CONTROL_ENABLE;
		dcb.fRtsControl = RTS_CONTROL_ENABLE;
		dcb.fOutX = FALSE;
		dcb.fInX = FALSE;
		dcb.XonLim = 100;
		dcb.XoffLim = 100;
		dcb.XonChar = 0x11;
		dcb.XoffChar = 0x13;
		dcb.EvtChar = 0x0D;
		if (!::SetCommState(device_, &dcb)) {
			error = static_cast<int>(::GetLastError());
			return false;
		}
		return true;
	}

	void setDtr(bool on) override { (void)::EscapeCommFunction(device_, on ? SETDTR : CLRDTR); }

	void purge() override { (void)::PurgeComm(device_, kPurgeAll); }

	bool write(const std::uint8_t* bytes, std::size_t count) override
	{
		DWORD written = 0;
		OVERLAPPED* overlapped = write_.fresh();
		bool done = ::WriteFile(device_, bytes, static_cast<DWORD>(count), &written, overlapped) != 0;
		if (!done && ::GetLastError() == ERROR_IO_PENDING)
			done = finish(overlapped, write_.event(), static_cast<DWORD>(kWriteMsPerByte * count + 100), written);
		if (!done || written != count) {
			clearErrors();
			return false;
		}
		return true;
	}

	long readWaiting(std::uint8_t* buffer, std::size_t capacity) override
	{
		DWORD waiting = 0;
		if (!waitingBytes(waiting))
			return -1;
		const DWORD want = static_cast<DWORD>(capacity < waiting ? capacity : waiting);
		if (want == 0)
			return 0;
		DWORD got = 0;
		OVERLAPPED* overlapped = read_.fresh();
		bool done = ::ReadFile(device_, buffer, want, &got, overlapped) != 0;
		// The bytes already wait, so the read ends at once; the time-outs bound it all the same.
		if (!done && ::GetLastError() == ERROR_IO_PENDING)
			done = finish(overlapped, read_.event(), 1000, got);
		if (!done) {
			clearErrors();
			return -1;
		}
		return static_cast<long>(got);
	}

	LineWait waitReadable(std::uint32_t timeout_ms) override
	{
		DWORD waiting = 0;
		if (!waitingBytes(waiting))
			return LineWait::kHangup;
		if (waiting > 0)
			return LineWait::kReadable;
		DWORD mask = 0;
		OVERLAPPED* overlapped = wait_.fresh();
		if (!::WaitCommEvent(device_, &mask, overlapped)) {
			if (::GetLastError() != ERROR_IO_PENDING)
				return LineWait::kHangup;
			const DWORD woke = ::WaitForSingleObject(wait_.event(), timeout_ms);
			if (woke != WAIT_OBJECT_0) {
				// Changing the mask completes the pending wait, which must end before its
				// record is reused.
				::SetCommMask(device_, EV_RXCHAR);
				DWORD ignored = 0;
				::GetOverlappedResult(device_, overlapped, &ignored, TRUE);
			}
		}
		// A byte may have landed between the count and the wait; the count decides.
		if (!waitingBytes(waiting))
			return LineWait::kHangup;
		return waiting > 0 ? LineWait::kReadable : LineWait::kTimeout;
	}

private:
	// Any failure of ClearCommError means the line is gone.
	bool waitingBytes(DWORD& waiting)
	{
		DWORD errors = 0;
		COMSTAT status{};
		if (!::ClearCommError(device_, &errors, &status))
			return false;
		waiting = status.cbInQue;
		return true;
	}

	void clearErrors()
	{
		DWORD errors = 0;
		COMSTAT status{};
		(void)::ClearCommError(device_, &errors, &status);
	}

	// Waits for a pending transfer until its deadline; one that does not end is cancelled.
	bool finish(OVERLAPPED* overlapped, HANDLE event, DWORD timeout_ms, DWORD& transferred)
	{
		if (::WaitForSingleObject(event, timeout_ms) != WAIT_OBJECT_0) {
			::CancelIo(device_);
			::GetOverlappedResult(device_, overlapped, &transferred, TRUE);
			return false;
		}
		return ::GetOverlappedResult(device_, overlapped, &transferred, FALSE) != 0;
	}

	HANDLE device_;
	Overlapped read_;
	Overlapped write_;
	Overlapped wait_;
};

class Win32SerialOpener final : public SerialLineOpener {
public:
	std::unique_ptr<SerialLine> open(const std::string& path, int& error) override
	{
		// Not shared: a second opener, in this process or another, fails like a busy port.
		HANDLE device = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
		                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
		if (device == INVALID_HANDLE_VALUE) {
			error = static_cast<int>(::GetLastError());
			return nullptr;
		}
		auto line = std::make_unique<Win32SerialLine>(device);
		if (!line->ready()) {
			error = static_cast<int>(::GetLastError());
			return nullptr;
		}
		// As the reader expects them; the outcomes are not checked.
		::SetCommMask(device, EV_RXCHAR);
		::SetupComm(device, kQueueSize, kQueueSize);
		::PurgeComm(device, kPurgeAll);
		COMMTIMEOUTS timeouts{};
		timeouts.ReadIntervalTimeout = MAXDWORD;
		timeouts.ReadTotalTimeoutMultiplier = 0;
		timeouts.ReadTotalTimeoutConstant = 1000;
		timeouts.WriteTotalTimeoutMultiplier = kWriteMsPerByte;
		timeouts.WriteTotalTimeoutConstant = 0;
		::SetCommTimeouts(device, &timeouts);
		return line;
	}
};

class TickClock final : public Clock {
public:
	std::uint32_t nowMs() override { return static_cast<std::uint32_t>(::GetTickCount()); }
	void sleepMs(std::uint32_t ms) override { ::Sleep(ms); }
};

}  // namespace

SerialLineOpener& Win32SerialLines()
{
	static Win32SerialOpener opener;
	return opener;
}

Clock& TickCountClock()
{
	static TickClock clock;
	return clock;
}

std::string ComDevicePath(int com_number)
{
	return "\\\\.\\COM" + std::to_string(com_number);
}

std::vector<int> PresentComPorts()
{
	// Every device name at once: NUL-separated, the list ending in an empty name.
	std::vector<char> names(64 * 1024);
	DWORD length = 0;
	while ((length = ::QueryDosDeviceA(nullptr, names.data(), static_cast<DWORD>(names.size()))) == 0 &&
	       ::GetLastError() == ERROR_INSUFFICIENT_BUFFER && names.size() < (std::size_t{16} << 20))
		names.resize(names.size() * 2);
	std::vector<int> ports;
	for (std::size_t at = 0; at < length && names[at] != '\0';) {
		const std::string name(names.data() + at);
		at += name.size() + 1;
		if (name.size() < 4 || name.size() > 5 || (name.compare(0, 3, "COM") != 0 && name.compare(0, 3, "com") != 0) ||
		    name.find_first_not_of("0123456789", 3) != std::string::npos)
			continue;
		const int port = std::atoi(name.c_str() + 3);
		if (port >= 1 && port <= 16 && std::find(ports.begin(), ports.end(), port) == ports.end())
			ports.push_back(port);
	}
	std::sort(ports.begin(), ports.end());
	return ports;
}

}  // namespace idreader
