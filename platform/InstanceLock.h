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
    // lock file lies in the user's own folder: $XDG_RUNTIME_DIR when it is the
    // user's and closed to others, else "tickpump-<uid>" (mode 0700) in the
    // temporary folder; a folder or file that another user owns or can write is
    // refused. The file has mode 0600.
    bool Acquire(const std::string& name);
    // Gives the lock up and removes its file.
    void Release();
    bool Held() const { return m_fd >= 0; }
    const std::string& Error() const { return m_error; }
    // The lock file of a held lock.
    const std::string& Path() const { return m_path; }

    // The folder that holds the current user's lock files; empty (with *error)
    // when no safe folder can be had.
    static std::string LockFolder(std::string* error);

private:
    int m_fd = -1;
    std::string m_path;
    std::string m_error;
};

} // namespace platform
