/*
 * Implements the event as a flag guarded by a mutex. The flag, not the notification, carries the
 * signal, so one given before Wait is not lost and a spurious wake-up releases nobody.
 */
#include "platform/Waitable.h"

#include <chrono>

namespace platform {

WaitResult Event::Wait(int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    auto ready = [this] { return m_signalled; };
    if (timeoutMs < 0)
        m_cv.wait(lock, ready);
    else if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
        return WaitResult::TimedOut;
    // Cleared under the same lock that saw it set, so one signal releases one waiter.
    m_signalled = false;
    return WaitResult::Signalled;
}

void Event::Signal()
{
    {
        std::lock_guard lock(m_mutex);
        m_signalled = true;
    }
    m_cv.notify_one();
}

void Event::Reset()
{
    std::lock_guard lock(m_mutex);
    m_signalled = false;
}

} // namespace platform
