/*
 * Owns one descriptor of a Unix stream socket and offers two ways to use it. ReadSome and
 * WriteSome make one transfer and sort its outcome into an Io value, for a socket set
 * non-blocking; ReadAll and WriteAll loop through Whole until the buffer is done, for a blocking
 * one. Moves and Close leave -1 behind, so a descriptor is closed once.
 */
#include "platform/StreamSocket.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

CStreamSocket::~CStreamSocket()
{
    Close();
}

CStreamSocket::CStreamSocket(CStreamSocket&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

CStreamSocket& CStreamSocket::operator=(CStreamSocket&& other) noexcept
{
    if (this != &other) {
        Close();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

std::optional<std::pair<CStreamSocket, CStreamSocket>> CStreamSocket::Pair()
{
    int fds[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return std::nullopt;
    return std::pair<CStreamSocket, CStreamSocket>(CStreamSocket(fds[0]), CStreamSocket(fds[1]));
}

CStreamSocket CStreamSocket::Adopt(int fd)
{
    // F_GETFD fails for a number that is not an open descriptor, and the result is then a closed
    // socket.
    if (fd < 0 || fcntl(fd, F_GETFD) < 0)
        return CStreamSocket();
    // Keeps programs this process executes later from inheriting the channel.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return CStreamSocket(fd);
}

bool CStreamSocket::SetNonBlocking()
{
    // The present flags are read first so that adding O_NONBLOCK does not clear the others.
    const int flags = m_fd >= 0 ? fcntl(m_fd, F_GETFL) : -1;
    return flags >= 0 && fcntl(m_fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

CStreamSocket::Result CStreamSocket::ReadSome(void* into, std::size_t size)
{
    for (;;) {
        const ssize_t n = recv(m_fd, into, size, 0);
        if (n > 0)
            return {Io::Done, static_cast<std::size_t>(n)};
        // recv returns 0 at the end of the stream but also for an empty buffer, so a zero size
        // must not be reported as a closed peer.
        if (n == 0)
            return {size == 0 ? Io::WouldBlock : Io::Closed};
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return {Io::WouldBlock};
        return {errno == ECONNRESET ? Io::Closed : Io::Failed};
    }
}

CStreamSocket::Result CStreamSocket::WriteSome(const void* from, std::size_t size)
{
    for (;;) {
        // MSG_NOSIGNAL makes a vanished peer show up as EPIPE, reported below as Closed, rather
        // than as a SIGPIPE.
        const ssize_t n = send(m_fd, from, size, MSG_NOSIGNAL);
        if (n >= 0)
            return {n > 0 ? Io::Done : Io::WouldBlock, static_cast<std::size_t>(n)};
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return {Io::WouldBlock};
        return {errno == EPIPE || errno == ECONNRESET ? Io::Closed : Io::Failed};
    }
}

namespace {

// Moves all `size` bytes through `step` (a recv or send), again after an
// interruption; false when the peer is gone first.
template <typename Step> bool Whole(char* at, std::size_t size, Step step)
{
    // If 10 bytes are wanted and a step moves 4, the next asks for 6 at at + 4. On a non-blocking
    // socket EAGAIN ends the loop with false, perhaps after part of the data has moved.
    while (size > 0) {
        const ssize_t n = step(at, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

bool CStreamSocket::ReadAll(void* into, std::size_t size)
{
    return Whole(static_cast<char*>(into), size,
                 [this](char* at, std::size_t left) { return recv(m_fd, at, left, 0); });
}

bool CStreamSocket::WriteAll(const void* from, std::size_t size)
{
    // The cast only fits Whole's shared signature; send does not write to the buffer.
    return Whole(const_cast<char*>(static_cast<const char*>(from)), size,
                 [this](char* at, std::size_t left) { return send(m_fd, at, left, MSG_NOSIGNAL); });
}

void CStreamSocket::Close()
{
    if (m_fd >= 0)
        close(std::exchange(m_fd, -1));
}

} // namespace platform
