#include "os/listen_socket.h"

#include <cstring>
#include <cerrno>
#include <sys/socket.h>

namespace idreaderd {

bool PrepareListeningSocket(std::uintptr_t socket, std::string& error)
{
	const int on = 1;
	if (::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0)
		return true;
	error = std::strerror(errno);
	return false;
}

}  // namespace idreaderd
