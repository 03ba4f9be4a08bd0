#include "platform/ProcessClock.h"

#include <ctime>
#include <type_traits>

namespace platform {

static_assert(std::is_same_v<clockid_t, int>, "a process's clock id is kept as an int");

CProcessClock CProcessClock::Of(int pid)
{
    CProcessClock clock;
    clockid_t id = 0;
    if (pid <= 0 || clock_getcpuclockid(pid, &id) != 0)
        return clock;
    clock.m_id = id;
    clock.m_valid = true;
    return clock;
}

std::int64_t CProcessClock::Ns() const
{
    timespec now{};
    if (!m_valid || clock_gettime(static_cast<clockid_t>(m_id), &now) != 0)
        return -1;
    return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

} // namespace platform
