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
    // (in this or another process) has it (HeldElsewhere) or the lock file
    // cannot be made (Error names the file or folder and, when it is not the
    // user's, its owner). The lock file lies in the user's RuntimeFolder, mode
    // 0600; a file there that another user owns or can write is refused.
    bool Acquire(const std::string& name);
    // True when the last Acquire failed because another holder has the lock.
    bool HeldElsewhere() const { return m_heldElsewhere; }
    // What the last Acquire found on its way and did not use (a folder another
    // user made in the temporary folder); empty when nothing.
    const std::string& Notice() const { return m_notice; }
    // Gives the lock up and removes its file.
    void Release();
    bool Held() const { return m_fd >= 0; }
    const std::string& Error() const { return m_error; }
    // The lock file of a held lock.
    const std::string& Path() const { return m_path; }

    // The folder that holds the current user's lock files (RuntimeFolder);
    // empty (with *error) when no safe folder can be had.
    static std::string LockFolder(std::string* error, std::string* notice = nullptr);

private:
    int m_fd = -1;
    std::string m_path;
    std::string m_error;
    std::string m_notice;
    bool m_heldElsewhere = false;
};

} // namespace platform
