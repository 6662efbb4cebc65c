#include "settings/ini_settings_store.h"

#include "kit/ini_text.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace idreader {

namespace {

class Fd {
public:
	explicit Fd(int fd) : fd_(fd) {}
	~Fd()
	{
		if (fd_ >= 0)
			::close(fd_);
	}
	Fd(const Fd&) = delete;
	Fd& operator=(const Fd&) = delete;
	int get() const { return fd_; }
	int release()
	{
		const int fd = fd_;
		fd_ = -1;
		return fd;
	}

private:
	int fd_;
};

enum class FileState { kRead, kMissing, kUnreadable };

// The whole file when it is a regular file of at most kMaxSettingsFileBytes. Opening without
// blocking and checking the opened file again keeps a FIFO swapped in meanwhile from stalling
// the caller.
FileState ReadSettingsFile(const std::string& path, std::string& text)
{
	text.clear();
	// A device is not even opened: opening alone can act on some (a serial line raises DTR).
	struct stat named {};
	if (::stat(path.c_str(), &named) != 0)
		return errno == ENOENT ? FileState::kMissing : FileState::kUnreadable;
	if (!S_ISREG(named.st_mode))
		return FileState::kUnreadable;
	Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
	if (fd.get() < 0)
		return errno == ENOENT ? FileState::kMissing : FileState::kUnreadable;
	struct stat st {};
	if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
	    static_cast<std::size_t>(st.st_size) > kMaxSettingsFileBytes)
		return FileState::kUnreadable;
	text.reserve(static_cast<std::size_t>(st.st_size));
	char chunk[4096];
	for (;;) {
		const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			return FileState::kUnreadable;
		}
		if (n == 0)
			return FileState::kRead;
		// A file that grows past the limit while being read is as unreadable as a large one.
		if (text.size() + static_cast<std::size_t>(n) > kMaxSettingsFileBytes)
			return FileState::kUnreadable;
		text.append(chunk, static_cast<std::size_t>(n));
	}
}

std::optional<std::string> ReadWholeFile(const std::string& path)
{
	std::string text;
	if (ReadSettingsFile(path, text) != FileState::kRead)
		return std::nullopt;
	return text;
}

bool WriteAll(int fd, std::string_view bytes)
{
	while (!bytes.empty()) {
		const ssize_t n = ::write(fd, bytes.data(), bytes.size());
		if (n < 0) {
			if (errno == EINTR)
				continue;
			return false;
		}
		bytes.remove_prefix(static_cast<std::size_t>(n));
	}
	return true;
}

std::string ParentOf(const std::string& path)
{
	const std::size_t slash = path.rfind('/');
	if (slash == std::string::npos)
		return ".";
	return slash == 0 ? "/" : path.substr(0, slash);
}

bool MakeFolders(const std::string& folder)
{
	struct stat st {};
	if (::stat(folder.c_str(), &st) == 0)
		return S_ISDIR(st.st_mode);
	const std::string parent = ParentOf(folder);
	if (parent != folder && !MakeFolders(parent))
		return false;
	return ::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST;
}

}  // namespace

IniSettingsStore::IniSettingsStore(std::string path) : path_(std::move(path)) {}

std::optional<std::string> IniSettingsStore::readString(std::string_view section, std::string_view key)
{
	if (path_.empty())
		return std::nullopt;
	// Rewrites replace the file by rename, so a reader always sees one whole version.
	const std::optional<std::string> text = ReadWholeFile(path_);
	if (!text)
		return std::nullopt;
	return kit::IniLookup(*text, section, key);
}

bool IniSettingsStore::hasSection(std::string_view section)
{
	if (path_.empty())
		return false;
	const std::optional<std::string> text = ReadWholeFile(path_);
	return text && kit::IniHasSection(*text, section);
}

bool IniSettingsStore::writeString(std::string_view section, std::string_view key, std::string_view value)
{
	if (!kit::IniValueIsValid(value))
		return false;
	return updateString(section, key, [value](const std::optional<std::string>&) { return std::string(value); });
}

bool IniSettingsStore::updateString(std::string_view section, std::string_view key, const ValueChange& change)
{
	if (path_.empty() || !kit::IniNameIsValid(section) || !kit::IniNameIsValid(key))
		return false;
	// Nothing is created beside a path that could never be read (a device, a FIFO).
	struct stat before {};
	if (::stat(path_.c_str(), &before) == 0 && !S_ISREG(before.st_mode))
		return false;
	const std::string folder = ParentOf(path_);
	if (!MakeFolders(folder))
		return false;

	// The lock lives in its own file: the settings file itself is replaced on every rewrite.
	// Each call opens it anew, so threads of one process exclude each other as processes do.
	Fd lock(::open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
	if (lock.get() < 0)
		return false;
	while (::flock(lock.get(), LOCK_EX) != 0)
		if (errno != EINTR)
			return false;

	// The value is read under the lock, so what change sees is what the rewrite replaces.
	std::string text;
	const FileState state = ReadSettingsFile(path_, text);
	if (state == FileState::kUnreadable)
		return false;  // an unreadable file is not silently replaced
	const std::optional<std::string> value = change(kit::IniLookup(text, section, key));
	if (!value)
		return true;
	if (!kit::IniValueIsValid(*value))
		return false;
	const std::string updated = kit::IniUpdate(text, section, key, *value);

	std::string temp = path_ + ".XXXXXX";
	Fd out(::mkostemp(temp.data(), O_CLOEXEC));
	if (out.get() < 0)
		return false;
	struct stat st {};
	const mode_t mode = ::stat(path_.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
	const bool written = ::fchmod(out.get(), mode) == 0 && WriteAll(out.get(), updated) && ::fsync(out.get()) == 0;
	const bool closed = ::close(out.release()) == 0;
	if (!written || !closed || ::rename(temp.c_str(), path_.c_str()) != 0) {
		::unlink(temp.c_str());
		return false;
	}
	return true;
}

}  // namespace idreader
