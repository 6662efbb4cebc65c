#pragma once

// Options of a listening socket, which mean different things on the two systems. Linux:
// SO_REUSEADDR, so that a restarted service binds while old connections linger in TIME_WAIT
// (a port another socket listens on stays refused). Windows: there SO_REUSEADDR would let a
// second program bind a port already in use and take its connections, and SO_EXCLUSIVEADDRUSE
// would refuse a restart while old connections linger; the default refuses the second
// program and allows the restart. One adapter per system (listen_socket_posix.cpp,
// listen_socket_win32.cpp).

#include <cstdint>
#include <string>

namespace idreaderd {

// socket: an open, unbound socket's native handle. false with the system's reason.
bool PrepareListeningSocket(std::uintptr_t socket, std::string& error);

}  // namespace idreaderd
