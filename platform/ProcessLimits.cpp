/*
 * Narrows what the calling process may use: processor time, address space, descriptors, file
 * output, priority, and life beyond its parent. Each setter acts at once and returns false when
 * refused. Apart from the processor backstop, limits are set soft and hard alike, so an
 * unprivileged process cannot raise them again.
 */
#include "platform/ProcessLimits.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TP_SHADOW_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TP_SHADOW_MEMORY 1
#endif
#endif

namespace platform {

namespace {

bool SetLimit(int resource, rlim_t soft, rlim_t hard)
{
    const rlimit limit{soft, hard};
    return setrlimit(resource, &limit) == 0;
}

} // namespace

bool CProcessLimits::ProcessorBackstop(int seconds)
{
    rusage used{};
    rlimit current{};
    if (seconds < 1 || getrusage(RUSAGE_SELF, &used) != 0 || getrlimit(RLIMIT_CPU, &current) != 0)
        return false;
    // The kernel counts whole seconds: what was taken, rounded up.
    const rlim_t taken = static_cast<rlim_t>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) + 1;
    // With 2.3 s user and 1.4 s system time used, taken is 4, so 10 seconds more put the soft
    // limit at 14.
    const rlim_t soft = taken + static_cast<rlim_t>(seconds);
    if (current.rlim_max != RLIM_INFINITY && soft > current.rlim_max)
        return false;
    return SetLimit(RLIMIT_CPU, soft, current.rlim_max);
}

bool CProcessLimits::AddressSpaceLimitable()
{
#ifdef TP_SHADOW_MEMORY
    // Sanitizers reserve huge shadow ranges, which an address-space limit would refuse.
    return false;
#else
    return true;
#endif
}

bool CProcessLimits::AddressSpace(std::uint64_t bytes)
{
    if (!AddressSpaceLimitable())
        return false;
    return SetLimit(RLIMIT_AS, static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes));
}

bool CProcessLimits::OpenFiles(unsigned count)
{
    return SetLimit(RLIMIT_NOFILE, count, count);
}

bool CProcessLimits::NoCoreNoFileWrites()
{
    // Size 0 stops regular files from growing; pipes and sockets still take writes.
    return SetLimit(RLIMIT_CORE, 0, 0) && SetLimit(RLIMIT_FSIZE, 0, 0);
}

bool CProcessLimits::Yield(int steps)
{
    // -1 is also a valid priority, so only errno, cleared first, marks a failure.
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, 0);
    if (now == -1 && errno != 0)
        return false;
    return setpriority(PRIO_PROCESS, 0, std::min(now + steps, 19)) == 0;
}

bool CProcessLimits::EndWithParent(int parent)
{
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        return false;
    // A parent that ended before the call above is not noticed by it.
    return getppid() == parent;
}

} // namespace platform
