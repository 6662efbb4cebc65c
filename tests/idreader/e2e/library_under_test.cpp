/*
 * Takes snapshots of this process's open descriptors and loads the library under test with dlopen.
 * OpenFds reads /proc/self/fd, and NewFds and CountFdsTo work on such tables. The settings
 * variable is set before dlopen, since library start-up reads it, and is removed after dlclose.
 */
#include "library_under_test.h"

#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

namespace e2e {

namespace fs = std::filesystem;

FdTable OpenFds()
{
	FdTable fds;
	DIR* dir = ::opendir("/proc/self/fd");
	if (!dir)
		return fds;
	while (const dirent* entry = ::readdir(dir)) {
		char* end = nullptr;
		const long fd = std::strtol(entry->d_name, &end, 10);
		// Skips "." and "..", which strtol cannot consume, and the descriptor opendir itself
		// holds, which is gone once the table is returned.
		if (end == entry->d_name || *end != '\0' || fd == ::dirfd(dir))
			continue;
		const fs::path link = fs::path("/proc/self/fd") / entry->d_name;
		std::error_code ec;
		const fs::path target = fs::read_symlink(link, ec);
		struct stat st {};
		if (::stat(link.c_str(), &st) != 0)
			st = {};
		fds[static_cast<int>(fd)] = OpenFd{ec ? "?" : target.string(), st.st_dev, st.st_ino};
	}
	::closedir(dir);
	return fds;
}

std::string NewFds(const FdTable& before, const FdTable& now)
{
	std::string listed;
	for (const auto& [fd, file] : now) {
		const auto it = before.find(fd);
		if (it == before.end() || it->second.device != file.device || it->second.inode != file.inode)
			listed += std::to_string(fd) + " -> " + file.target + "\n";
	}
	return listed;
}

int CountFdsTo(const fs::path& path)
{
	int count = 0;
	for (const auto& [fd, file] : OpenFds())
		count += file.target == path.string() ? 1 : 0;
	return count;
}

LibraryUnderTest::LibraryUnderTest(const fs::path& settings)
{
	::setenv("IDREADER_CONFIG", settings.c_str(), 1);
	// RTLD_NOW binds functions at load time, so an unresolved one fails here and not in the middle
	// of a test; loaded() then reports false and the function pointers stay null.
	handle_ = ::dlopen(IDREADER_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
	if (!handle_)
		return;
	openPort = reinterpret_cast<OpenPortFn>(symbol("SDT_OpenPort"));
	closePort = reinterpret_cast<ClosePortFn>(symbol("SDT_ClosePort"));
	getSamStatus = reinterpret_cast<GetSamStatusFn>(symbol("SDT_GetSAMStatus"));
}

LibraryUnderTest::~LibraryUnderTest()
{
	if (handle_)
		::dlclose(handle_);
	::unsetenv("IDREADER_CONFIG");
}

void* LibraryUnderTest::symbol(const char* name) const
{
	return handle_ ? ::dlsym(handle_, name) : nullptr;
}

}  // namespace e2e
