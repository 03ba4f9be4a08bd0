/*
 * Lowers a soft limit of the whole process and puts the former value back when the guard ends. One
 * guard caps file size and ignores the signal tied to it; the other lowers the descriptor limit,
 * then fills the free numbers below it. Each restores the value it found, so guards of one kind
 * must end in reverse order.
 */
#include "platform/ResourceLimit.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace platform {

namespace {

bool SetSoftLimit(int resource, std::uint64_t value, std::uint64_t* previous)
{
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0)
        return false;
    if (previous)
        *previous = limit.rlim_cur;
    // The system refuses a soft limit above the hard one. The hard limit is left as it is, so the
    // soft one can be raised again later.
    if (limit.rlim_max != RLIM_INFINITY && value > limit.rlim_max)
        value = limit.rlim_max;
    limit.rlim_cur = static_cast<rlim_t>(value);
    return setrlimit(resource, &limit) == 0;
}

} // namespace

ScopedFileSizeLimit::ScopedFileSizeLimit(std::uint64_t bytes)
{
    auto saved = std::make_unique<struct sigaction>();
    struct sigaction ignore
    {
    };
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // Ignored before the limit drops, so that no write in between ends the process; the destructor
    // undoes the two in reverse.
    if (sigaction(SIGXFSZ, &ignore, saved.get()) == 0)
        m_previousAction = std::move(saved);
    m_applied = SetSoftLimit(RLIMIT_FSIZE, bytes, &m_previous);
}

ScopedFileSizeLimit::~ScopedFileSizeLimit()
{
    if (m_applied)
        SetSoftLimit(RLIMIT_FSIZE, m_previous, nullptr);
    if (m_previousAction)
        sigaction(SIGXFSZ, m_previousAction.get(), nullptr);
}

ScopedDescriptorExhaustion::ScopedDescriptorExhaustion()
{
    // The highest descriptor in use bounds the new limit; the numbers below it
    // that are free are taken one by one.
    int highest = -1;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                highest = std::max(highest, std::atoi(entry->d_name));
        closedir(dir);
    }
    if (highest < 0)
        return;
    // The limit is one more than the highest number allowed: with 0, 1, 2 and 7 open it becomes 8,
    // and the loop takes 3 to 6.
    m_limitLowered = SetSoftLimit(RLIMIT_NOFILE, static_cast<std::uint64_t>(highest) + 1, &m_previous);
    if (!m_limitLowered)
        return;
    for (;;) {
        int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            m_applied = errno == EMFILE;
            break;
        }
        m_taken.push_back(fd);
    }
}

ScopedDescriptorExhaustion::~ScopedDescriptorExhaustion()
{
    Release();
}

void ScopedDescriptorExhaustion::Release()
{
    // The emptied list and cleared flag make a second call, such as the destructor's, do nothing.
    for (int fd : m_taken)
        close(fd);
    m_taken.clear();
    if (m_limitLowered)
        SetSoftLimit(RLIMIT_NOFILE, m_previous, nullptr);
    m_limitLowered = false;
}

} // namespace platform
