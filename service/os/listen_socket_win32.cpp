#include "os/listen_socket.h"

namespace idreaderd {

// The system's defaults are the right ones here (see listen_socket.h).
bool PrepareListeningSocket(std::uintptr_t /*socket*/, std::string& /*error*/)
{
	return true;
}

}  // namespace idreaderd
