// A lock that lets one process at a time hold a name ("one driver per host").
// The system frees it when the holder ends, however it ends, so a crashed run
// never blocks the next one.
#pragma once

#include <string>

namespace platform {

class InstanceLock
{
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock `name` (a valid object name); false when another holder
    // (in this or another process) has it or the lock file cannot be made. The
    // lock file lies in $XDG_RUNTIME_DIR (else /tmp), belongs to the current
    // user and has mode 0600.
    bool Acquire(const std::string& name);
    void Release();
    bool Held() const { return m_fd >= 0; }
    const std::string& Error() const { return m_error; }

private:
    int m_fd = -1;
    std::string m_error;
};

} // namespace platform
