#pragma once

// What the service writes to its log. Served requests get a line each; refusals are counted
// and summarised once an interval, one line per origin and kind, so that a page or a program
// that loops refused requests cannot grow the log. Every line is printable ASCII, and values
// a client chose are quoted with escapes: no request can start a line or forge an entry.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace idreaderd {

// text between double quotes, '"' and '\' escaped, bytes outside printable ASCII as \xNN, cut
// at limit characters of the text (then "..." after the closing quote).
std::string Quoted(std::string_view text, std::size_t limit = 60);

class ServiceLog {
public:
	using Writer = std::function<void(const std::string& line)>;

	// maxOrigins: distinct origins counted per interval; further ones count as one.
	explicit ServiceLog(Writer writer, std::size_t maxOrigins = 32);
	~ServiceLog();
	ServiceLog(const ServiceLog&) = delete;
	ServiceLog& operator=(const ServiceLog&) = delete;

	// text as the service wrote it; anything outside printable ASCII becomes '?'.
	void line(std::string_view text);

	// origin: the listed origin matched, the Origin header as sent, or empty when there was
	// none; kind: the refusal's name (origin_not_allowed, too_many_connections, ...).
	void refused(std::string_view origin, std::string_view kind);

	// The summary lines of the refusals counted since the last flush.
	void flush();

	// Flushes every interval on a thread of its own until stop() (also run by the destructor,
	// with a last flush).
	void start(std::chrono::milliseconds interval);
	void stop();

private:
	Writer writer_;
	const std::size_t maxOrigins_;
	std::mutex mutex_;
	std::map<std::pair<std::string, std::string>, std::uint64_t> counts_;
	std::uint64_t overflow_ = 0;

	std::mutex runMutex_;
	std::condition_variable wake_;
	bool stopping_ = false;
	std::thread thread_;
};

// Appends lines to path, each after its UTC time ("2026-12-17T14:21:05Z "); a file that would
// grow past maxBytes is renamed to path.1 (replacing the older one) and begun anew, so the log
// never takes more than twice maxBytes.
ServiceLog::Writer RotatingFileWriter(std::filesystem::path path, std::uintmax_t maxBytes);

// Passes at most maxLines lines per interval to inner, then says how many it held back.
ServiceLog::Writer RateCappedWriter(ServiceLog::Writer inner, int maxLines, std::chrono::seconds interval);

}  // namespace idreaderd
