// The processor time another process (a child of ours) has taken, read from
// this one: for a budget of work done in that process, watched while it runs.
#pragma once

#include <cstdint>

namespace platform {

// A process's processor-time clock (all its threads together); a small value.
class CProcessClock
{
public:
    // No process's: Ns() gives -1.
    CProcessClock() = default;
    // The clock of process `pid` (one this user may watch, such as a child);
    // invalid when the system gives none.
    static CProcessClock Of(int pid);

    // The processor time the process has taken so far, in ns; -1 for no
    // process's clock, or once the process has been reaped.
    std::int64_t Ns() const;
    // The time the process's main thread has waited for a core so far, ready
    // to run while others ran, in ns; -1 when the system does not say.
    std::int64_t WaitNs() const;
    bool Valid() const { return m_valid; }

private:
    int m_pid = 0;
    int m_id = 0; // clockid_t
    bool m_valid = false;
};

} // namespace platform
