// A connection to a message window as any local process of the user could
// make one, for the tests that write envelopes byte by byte and count the
// acknowledgements that come back.
#pragma once

#include "platform/MessageWindow.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>

// A non-blocking connection to the window `handle`; -1 when it cannot be made.
inline int RawConnect(std::uint32_t handle)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string name = platform::MessageWindow::NameOf(handle);
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Writes all of `bytes` to the non-blocking `fd`, waiting for room; false
// when the connection broke.
inline bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 50);
    }
    return true;
}

// The acknowledgements that arrived on `fd` since it was last asked (each one byte).
inline int AcknowledgementsOn(int fd)
{
    int count = 0;
    char bytes[256];
    for (ssize_t n; (n = recv(fd, bytes, sizeof bytes, MSG_DONTWAIT)) > 0;)
        count += static_cast<int>(n);
    return count;
}

// Writes `bytes` to `fd` on a thread of its own (the window reads on the
// test's thread); once destroyed, or Join()ed, the writing is over: a test
// that stops early shuts the connection down, so its writer never waits for
// ever on a window that reads no more.
class BackgroundWriter
{
public:
    BackgroundWriter(int fd, std::string bytes)
        : m_fd(fd), m_bytes(std::move(bytes)), m_thread([this] {
              m_written = WriteAll(m_fd, m_bytes);
              m_done = true;
          })
    {}
    ~BackgroundWriter()
    {
        if (m_thread.joinable()) {
            shutdown(m_fd, SHUT_RDWR);
            m_thread.join();
        }
    }
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;
    // Whether the writing ended (any thread).
    bool Done() const { return m_done; }
    // Waits for the writing to end; whether all was written.
    bool Join()
    {
        m_thread.join();
        return m_written;
    }

private:
    int m_fd;
    std::string m_bytes;
    bool m_written = false;
    std::atomic<bool> m_done{false};
    std::thread m_thread; // last: it starts once the members above exist
};
