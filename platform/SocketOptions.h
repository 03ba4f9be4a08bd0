// Options of a connected TCP socket that the portable layer above cannot set.
#pragma once

#include <cstdint>

namespace platform {

// Switches TCP keep-alive on for the socket: the first probe after `idleS`
// seconds without traffic, then one every `intervalS` seconds, the connection
// failing after `probes` unanswered ones. False when the system refuses.
bool SetTcpKeepAlive(std::intptr_t socket, int idleS, int intervalS, int probes);

} // namespace platform
