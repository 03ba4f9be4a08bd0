/*
 * Wraps a socketpair in loops that move whole buffers, since a stream socket may transfer fewer
 * bytes than asked. If the pair cannot be made, both descriptors are -1 and reads and writes
 * return false.
 */
#include "platform/SocketPair.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

SocketPair::SocketPair()
{
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_fd) != 0)
        m_fd[0] = m_fd[1] = -1;
}

SocketPair::~SocketPair()
{
    for (int fd : m_fd)
        if (fd >= 0)
            close(fd);
}

bool SocketPair::Write(int end, const void* data, std::size_t n)
{
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        // The mask maps every int to one of the two ends, 2 to end 0 for example. MSG_NOSIGNAL
        // turns a broken pair into an error instead of a SIGPIPE that would end the process.
        ssize_t w = send(m_fd[end & 1], p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool SocketPair::Read(int end, void* data, std::size_t n)
{
    char* p = static_cast<char*>(data);
    while (n > 0) {
        ssize_t r = read(m_fd[end & 1], p, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// The descriptors stay open until the destructor, so their numbers cannot be reused while another
// thread is still blocked on them.
void SocketPair::Shutdown()
{
    for (int fd : m_fd)
        if (fd >= 0)
            shutdown(fd, SHUT_RDWR);
}

} // namespace platform
