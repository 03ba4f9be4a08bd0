/*
 * Turns keep-alive on and sets its three timings with separate setsockopt calls, stopping at the
 * first refusal; options set before it stay set.
 */
#include "platform/SocketOptions.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace platform {

// With 60, 10 and 3, a silent peer is probed after 60, 70 and 80 seconds and the connection fails
// at about 90.
bool SetTcpKeepAlive(std::intptr_t socket, int idleS, int intervalS, int probes)
{
    if (socket < 0 || idleS <= 0 || intervalS <= 0 || probes <= 0)
        return false;
    const int fd = static_cast<int>(socket);
    const int on = 1;
    return setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
           setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleS, sizeof idleS) == 0 &&
           setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalS, sizeof intervalS) == 0 &&
           setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0;
}

} // namespace platform
