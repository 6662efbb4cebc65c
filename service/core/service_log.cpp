#include "core/service_log.h"
#include "kit/utc_time.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

namespace idreaderd {

namespace {

std::string Printable(std::string_view text)
{
	std::string out(text);
	for (char& c : out)
		if (c < 0x20 || c >= 0x7F)
			c = '?';
	return out;
}

}  // namespace

std::string Quoted(std::string_view text, std::size_t limit)
{
	std::string out = "\"";
	for (const char c : text.substr(0, limit)) {
		const auto byte = static_cast<unsigned char>(c);
		if (c == '"' || c == '\\') {
			out += '\\';
			out += c;
		} else if (byte < 0x20 || byte >= 0x7F) {
			char hex[5];
			std::snprintf(hex, sizeof hex, "\\x%02X", byte);
			out += hex;
		} else {
			out += c;
		}
	}
	out += '"';
	if (text.size() > limit)
		out += "...";
	return out;
}

ServiceLog::ServiceLog(Writer writer, std::size_t maxOrigins) : writer_(std::move(writer)), maxOrigins_(maxOrigins) {}

ServiceLog::~ServiceLog()
{
	stop();
}

void ServiceLog::line(std::string_view text)
{
	writer_(Printable(text));
}

void ServiceLog::refused(std::string_view origin, std::string_view kind)
{
	std::lock_guard lock(mutex_);
	std::pair<std::string, std::string> key{std::string(origin), std::string(kind)};
	if (auto found = counts_.find(key); found != counts_.end()) {
		++found->second;
		return;
	}
	std::set<std::string_view> origins;
	for (const auto& [counted, count] : counts_)
		origins.insert(counted.first);
	if (!origins.count(key.first) && origins.size() >= maxOrigins_) {
		++overflow_;
		return;
	}
	counts_.emplace(std::move(key), 1);
}

void ServiceLog::flush()
{
	std::map<std::pair<std::string, std::string>, std::uint64_t> counts;
	std::uint64_t overflow = 0;
	{
		std::lock_guard lock(mutex_);
		counts.swap(counts_);
		std::swap(overflow, overflow_);
	}
	for (const auto& [key, count] : counts)
		writer_("refused " + std::to_string(count) + " request(s) from " +
		        (key.first.empty() ? std::string("no origin") : Quoted(key.first)) + ": " + Printable(key.second));
	if (overflow)
		writer_("refused " + std::to_string(overflow) + " request(s) from further origins");
}

void ServiceLog::start(std::chrono::milliseconds interval)
{
	if (interval.count() <= 0 || thread_.joinable())
		return;
	stopping_ = false;
	thread_ = std::thread([this, interval] {
		std::unique_lock lock(runMutex_);
		while (!wake_.wait_for(lock, interval, [this] { return stopping_; })) {
			lock.unlock();
			flush();
			lock.lock();
		}
	});
}

void ServiceLog::stop()
{
	{
		std::lock_guard lock(runMutex_);
		stopping_ = true;
	}
	wake_.notify_all();
	if (thread_.joinable())
		thread_.join();
	flush();
}

ServiceLog::Writer RotatingFileWriter(std::filesystem::path path, std::uintmax_t maxBytes)
{
	struct File {
		std::mutex mutex;
		std::ofstream out;
		std::uintmax_t size = 0;
	};
	auto file = std::make_shared<File>();
	std::error_code ec;
	file->size = std::filesystem::exists(path, ec) ? std::filesystem::file_size(path, ec) : 0;
	if (ec)
		file->size = 0;
	// Binary, so that the bytes counted are the bytes written: a text-mode stream on Windows
	// writes every line break as two.
	file->out.open(path, std::ios::app | std::ios::binary);
	return [file, path = std::move(path), maxBytes](const std::string& text) {
		// A file, unlike the journal, keeps no time of its own.
		const std::string line = kit::UtcNow() + " " + text;
		std::lock_guard lock(file->mutex);
		if (file->size > 0 && file->size + line.size() + 1 > maxBytes) {
			file->out.close();
			std::error_code ignored;
			std::filesystem::rename(path, std::filesystem::path(path) += ".1", ignored);
			file->out.open(path, std::ios::trunc | std::ios::binary);
			file->size = 0;
		}
		file->out << line << '\n';
		file->out.flush();
		file->size += line.size() + 1;
	};
}

ServiceLog::Writer RateCappedWriter(ServiceLog::Writer inner, int maxLines, std::chrono::seconds interval)
{
	struct State {
		std::mutex mutex;
		std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
		int lines = 0;
		std::uint64_t held = 0;
	};
	auto state = std::make_shared<State>();
	return [state, inner = std::move(inner), maxLines, interval](const std::string& line) {
		std::uint64_t held = 0;
		bool pass = false;
		{
			std::lock_guard lock(state->mutex);
			const auto now = std::chrono::steady_clock::now();
			if (now - state->start >= interval) {
				state->start = now;
				state->lines = 0;
				held = std::exchange(state->held, 0);
			}
			pass = state->lines < maxLines;
			if (pass)
				++state->lines;
			else
				++state->held;
		}
		if (held)
			inner(std::to_string(held) + " log line(s) held back: more than " + std::to_string(maxLines) + " in " +
			      std::to_string(interval.count()) + " s");
		if (pass)
			inner(line);
	};
}

}  // namespace idreaderd
