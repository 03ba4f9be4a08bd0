/*
 * Reads how much processor time another process has used and how long it has waited for a core. Of
 * looks the clock up once by pid; Ns and WaitNs then ask the system afresh at each call and give
 * -1 on failure.
 */
#include "platform/ProcessClock.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <type_traits>

namespace platform {

static_assert(std::is_same_v<clockid_t, int>, "a process's clock id is kept as an int");

CProcessClock CProcessClock::Of(int pid)
{
    CProcessClock clock;
    clockid_t id = 0;
    if (pid <= 0 || clock_getcpuclockid(pid, &id) != 0)
        return clock;
    clock.m_pid = pid;
    clock.m_id = id;
    clock.m_valid = true;
    return clock;
}

std::int64_t CProcessClock::Ns() const
{
    timespec now{};
    if (!m_valid || clock_gettime(static_cast<clockid_t>(m_id), &now) != 0)
        return -1;
    // The seconds are widened before the multiplication so that it runs in 64 bits: 2 s and 5 ns
    // give 2000000005.
    return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

std::int64_t CProcessClock::WaitNs() const
{
    if (!m_valid)
        return -1;
    // "time on a core, time waiting for one (both in ns), time slices"
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d/schedstat", m_pid);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stat(std::fopen(path, "re"), &std::fclose);
    long long run = 0;
    long long wait = -1;
    if (!stat || std::fscanf(stat.get(), "%lld %lld", &run, &wait) != 2 || wait < 0)
        return -1;
    return wait;
}

} // namespace platform
