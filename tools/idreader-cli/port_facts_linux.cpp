// Device facts on Linux: the library's error of the open, stat, /proc for the holders.
#include "port_facts.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

std::string ReadLine(const std::string& path)
{
	std::ifstream in(path);
	std::string line;
	std::getline(in, line);
	return line;
}

bool IsNumber(const char* text)
{
	if (*text == '\0')
		return false;
	for (; *text; ++text)
		if (*text < '0' || *text > '9')
			return false;
	return true;
}

void AddHolder(std::vector<ProcessRef>& holders, int pid)
{
	if (pid <= 0 || pid == ::getpid())
		return;
	for (const ProcessRef& known : holders)
		if (known.pid == pid)
			return;
	std::string name = ReadLine("/proc/" + std::to_string(pid) + "/comm");
	if (name.empty() && ::kill(pid, 0) != 0 && errno == ESRCH)
		return;
	holders.push_back({pid, std::move(name)});
}

// Processes with a descriptor on the device. Other accounts' descriptors are visible to root only.
void ScanDescriptors(const struct stat& device, std::vector<ProcessRef>& holders)
{
	DIR* proc = ::opendir("/proc");
	if (!proc)
		return;
	while (const dirent* entry = ::readdir(proc)) {
		if (!IsNumber(entry->d_name))
			continue;
		const std::string fdDir = std::string("/proc/") + entry->d_name + "/fd";
		DIR* fds = ::opendir(fdDir.c_str());
		if (!fds)
			continue;
		while (const dirent* fd = ::readdir(fds)) {
			struct stat target {};
			if (!IsNumber(fd->d_name) || ::stat((fdDir + "/" + fd->d_name).c_str(), &target) != 0)
				continue;
			if (S_ISCHR(target.st_mode) && target.st_rdev == device.st_rdev) {
				AddHolder(holders, std::atoi(entry->d_name));
				break;
			}
		}
		::closedir(fds);
	}
	::closedir(proc);
}

// Holders of an advisory lock on the device's inode. /proc/locks lines read
//   "1: FLOCK  ADVISORY  WRITE 4711 00:05:1043 0 EOF"
// with the file system's device as hexadecimal major:minor and the inode in decimal.
void ScanLocks(const struct stat& device, std::vector<ProcessRef>& holders)
{
	std::ifstream locks("/proc/locks");
	std::string line;
	while (std::getline(locks, line)) {
		std::istringstream fields(line);
		std::string number, kind, advisory, access, where;
		int pid = 0;
		if (!(fields >> number >> kind) || kind == "->")
			continue;
		if (!(fields >> advisory >> access >> pid >> where))
			continue;
		unsigned major = 0, minor = 0;
		unsigned long long inode = 0;
		if (std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3)
			continue;
		if (major == ::major(device.st_dev) && minor == ::minor(device.st_dev) && inode == device.st_ino)
			AddHolder(holders, pid);
	}
}

// UUCP lock files, which serial terminal programs leave as /var/lock/LCK..ttyUSB0 holding the
// owner's pid as text.
void ScanLockFiles(const std::string& path, std::vector<ProcessRef>& holders)
{
	const std::string base = path.substr(path.find_last_of('/') + 1);
	for (const char* folder : {"/run/lock/", "/var/lock/"}) {
		std::string text = ReadLine(std::string(folder) + "LCK.." + base);
		text.erase(0, text.find_first_not_of(' '));
		if (!text.empty() && IsNumber(text.c_str()))
			AddHolder(holders, std::atoi(text.c_str()));
	}
}

void FillOwnership(const struct stat& device, DeviceFacts& facts)
{
	facts.ownershipKnown = true;
	facts.mode = device.st_mode & 07777;
	if (const passwd* owner = ::getpwuid(device.st_uid))
		facts.owner = owner->pw_name;
	const group* grp = ::getgrgid(device.st_gid);
	if (!grp)
		return;
	facts.group = grp->gr_name;
	const std::string account = AccountName();
	if (const passwd* me = ::getpwuid(::getuid()); me && me->pw_gid == device.st_gid)
		facts.accountInGroup = true;
	for (char** member = grp->gr_mem; member && *member; ++member)
		if (account == *member)
			facts.accountInGroup = true;
	gid_t groups[NGROUPS_MAX];
	const int count = ::getgroups(NGROUPS_MAX, groups);
	facts.processInGroup = ::getegid() == device.st_gid ||
	                       std::find(groups, groups + std::max(count, 0), device.st_gid) != groups + std::max(count, 0);
}

}  // namespace

DeviceFacts InspectSerialDevice(const std::string& path, int error)
{
	DeviceFacts facts;
	facts.error = error;
	char target[PATH_MAX];
	if (const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1); n > 0)
		facts.linkTarget.assign(target, static_cast<std::size_t>(n));

	switch (error) {
	case 0:
		facts.state = DeviceState::kNoSystemError;
		return facts;
	case ENOENT:
	case ENOTDIR:
	case ENXIO:
	case ENODEV:
		facts.state = DeviceState::kMissing;
		return facts;
	case EACCES:
	case EPERM:
		facts.state = DeviceState::kPermissionDenied;
		break;
	case EBUSY:
	case EWOULDBLOCK:
		facts.state = DeviceState::kBusy;
		break;
	case ENOTTY:
		facts.state = DeviceState::kNotTerminal;
		break;
	default:
		facts.state = DeviceState::kOtherError;
		break;
	}

	struct stat device {};
	if (::stat(path.c_str(), &device) != 0)
		return facts;
	FillOwnership(device, facts);
	if (facts.state == DeviceState::kBusy) {
		// A lock names the one who blocks the library; an exclusive open only shows as a descriptor.
		ScanLocks(device, facts.holders);
		if (facts.holders.empty()) {
			ScanDescriptors(device, facts.holders);
			ScanLockFiles(path, facts.holders);
		}
		std::sort(facts.holders.begin(), facts.holders.end(),
		          [](const ProcessRef& a, const ProcessRef& b) { return a.pid < b.pid; });
	}
	return facts;
}

std::vector<std::string> ListSerialCandidates()
{
	std::vector<std::string> found;
	auto scan = [&](const std::string& folder, const char* prefix) {
		std::vector<std::string> names;
		if (DIR* dir = ::opendir(folder.c_str())) {
			while (const dirent* entry = ::readdir(dir)) {
				const std::string name = entry->d_name;
				if (name[0] != '.' && name.rfind(prefix, 0) == 0)
					names.push_back(folder + name);
			}
			::closedir(dir);
		}
		std::sort(names.begin(), names.end());
		found.insert(found.end(), names.begin(), names.end());
	};
	scan("/dev/serial/by-id/", "");
	scan("/dev/", "ttyUSB");
	scan("/dev/", "ttyACM");
	return found;
}

std::string AccountName()
{
	if (const passwd* me = ::getpwuid(::getuid()))
		return me->pw_name;
	return "";
}
