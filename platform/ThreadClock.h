// The processor time one thread has taken, readable from any other thread:
// for a budget of work whose cost only the library doing it knows, watched
// while that work runs.
#pragma once

#include <cstdint>

namespace platform {

// A thread's processor-time clock; a small value, copied freely between
// threads.
class CThreadClock
{
public:
    // No thread's: Ns() gives -1.
    CThreadClock() = default;
    // The calling thread's clock.
    static CThreadClock OfThisThread();

    // The processor time the thread has taken so far, in ns; -1 for no
    // thread's clock, or when the system cannot read it (the thread ended).
    // Any thread may call it, as long as the thread of the clock may still run.
    std::int64_t Ns() const;
    bool Valid() const { return m_valid; }

private:
    int m_id = 0; // clockid_t
    bool m_valid = false;
};

} // namespace platform
