/*
 * Keeps the id of a thread's processor-time clock, which other threads of the process can then
 * read through clock_gettime.
 */
#include "platform/ThreadClock.h"

#include <ctime>
#include <pthread.h>
#include <type_traits>

namespace platform {

static_assert(std::is_same_v<clockid_t, int>, "a thread's clock id is kept as an int");

CThreadClock CThreadClock::OfThisThread()
{
    CThreadClock clock;
    clockid_t id = 0;
    if (pthread_getcpuclockid(pthread_self(), &id) != 0)
        return clock;
    clock.m_id = id;
    clock.m_valid = true;
    return clock;
}

std::int64_t CThreadClock::Ns() const
{
    timespec now{};
    if (!m_valid || clock_gettime(static_cast<clockid_t>(m_id), &now) != 0)
        return -1;
    // Widened to 64 bits before multiplying: 2 s and 5 ns give 2000000005, beyond a 32-bit
    // integer.
    return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

} // namespace platform
