#include "os/settings_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace idreaderd {

bool ReadSettingsText(const std::string& path, std::string& text, std::string& error)
{
	text.clear();
	// O_NONBLOCK: opening a FIFO put in the file's place must not hang the service.
	const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
	if (fd < 0) {
		if (errno == ENOENT)
			return true;
		error = path + ": " + std::strerror(errno);
		return false;
	}
	struct stat info {};
	bool ok = ::fstat(fd, &info) == 0;
	if (!ok)
		error = path + ": " + std::strerror(errno);
	else if (!S_ISREG(info.st_mode))
		error = path + ": not a regular file", ok = false;
	else if (static_cast<std::size_t>(info.st_size) > kMaxSettingsBytes)
		error = path + ": larger than " + std::to_string(kMaxSettingsBytes) + " bytes", ok = false;
	char chunk[4096];
	while (ok) {
		const ssize_t n = ::read(fd, chunk, sizeof chunk);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			error = path + ": " + std::strerror(errno), ok = false;
			break;
		}
		if (n == 0)
			break;
		text.append(chunk, static_cast<std::size_t>(n));
		// The file may grow after fstat.
		if (text.size() > kMaxSettingsBytes)
			error = path + ": larger than " + std::to_string(kMaxSettingsBytes) + " bytes", ok = false;
	}
	::close(fd);
	if (!ok)
		text.clear();
	return ok;
}

}  // namespace idreaderd
