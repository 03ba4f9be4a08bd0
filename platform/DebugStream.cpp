#include "platform/DebugStream.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::mutex g_writeLock;

// A regular file is always ready; a write never waits for a reader.
bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A pipe or terminal: each piece goes only when poll says it fits. A piece of
// at most PIPE_BUF bytes fits a pipe with one free buffer, so the write does
// not wait. A stream without reader is left alone (no SIGPIPE).
bool WriteWhatFits(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        pollfd p{fd, POLLOUT, 0};
        int ready = ::poll(&p, 1, 0);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready != 1 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) || !(p.revents & POLLOUT))
            return false;
        const std::size_t piece = std::min<std::size_t>(bytes.size(), PIPE_BUF);
        ssize_t n = ::write(fd, bytes.data(), piece);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool SendWhatFits(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Whether stderr, a character device, is a terminal; asked once per device
// (stderr may be pointed elsewhere while the program runs). Under g_writeLock.
bool IsTerminal(const struct stat& st)
{
    static struct stat seen
    {};
    static bool known = false;
    static bool terminal = false;
    if (!known || seen.st_dev != st.st_dev || seen.st_ino != st.st_ino || seen.st_rdev != st.st_rdev) {
        terminal = ::isatty(STDERR_FILENO) != 0;
        seen = st;
        known = true;
    }
    return terminal;
}

} // namespace

std::string LocaleCharset()
{
    locale_t user = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (user == static_cast<locale_t>(0))
        return "ANSI_X3.4-1968"; // a locale that is not installed: the C locale's
    std::string charset = ::nl_langinfo_l(CODESET, user);
    ::freelocale(user);
    return charset;
}

bool WriteStandardErrorNow(std::string_view bytes)
{
    std::lock_guard lock(g_writeLock);
    struct stat st
    {
    };
    if (::fstat(STDERR_FILENO, &st) != 0)
        return false;
    if (S_ISREG(st.st_mode) || (S_ISCHR(st.st_mode) && !IsTerminal(st)))
        return WriteAll(STDERR_FILENO, bytes); // a file or /dev/null
    if (S_ISSOCK(st.st_mode))
        return SendWhatFits(STDERR_FILENO, bytes);
    return WriteWhatFits(STDERR_FILENO, bytes);
}

ScopedStandardErrorPipe::ScopedStandardErrorPipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    m_savedFd = ::dup(STDERR_FILENO);
    if (m_savedFd < 0 || ::dup2(fds[1], STDERR_FILENO) < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        if (m_savedFd >= 0)
            ::close(m_savedFd);
        m_savedFd = -1;
        return;
    }
    ::close(fds[1]);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    m_readFd = fds[0];
}

ScopedStandardErrorPipe::~ScopedStandardErrorPipe()
{
    if (m_savedFd >= 0) {
        ::dup2(m_savedFd, STDERR_FILENO);
        ::close(m_savedFd);
    }
    if (m_readFd >= 0)
        ::close(m_readFd);
}

std::string ScopedStandardErrorPipe::Drain()
{
    std::string out;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(m_readFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace platform
