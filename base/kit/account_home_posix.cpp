/*
 * Looks up the real user ID in the password database and returns its home folder, or "" when the
 * lookup fails or finds no folder.
 */
#include "kit/settings_path.h"

#include <pwd.h>
#include <unistd.h>

namespace kit {

std::string AccountHomeFolder()
{
	const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
	std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
	struct passwd entry {};
	struct passwd* found = nullptr;
	if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
		return {};
	return found->pw_dir;
}

}  // namespace kit
