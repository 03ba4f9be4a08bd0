// A lock on a folder that several processes work in: each holds it shared for
// as long as it works there, and one that must be alone in the folder (to take
// up what a dead one left) asks for it exclusively. Nothing ever waits for it.
// The system frees it when its holder ends, however it ends, and a started
// program never inherits it. It belongs to one open: two FolderLocks exclude
// each other as two processes do, within one process too.
//
// The lock is on a file of the folder, named by the holder (created on first
// use, readable and writable by its owner only, opened for writing), never on
// the folder itself: a process that may read the folder but not write it can
// neither create that file nor open it, so it can hold nothing that keeps the
// folder's writers waiting.
#pragma once

#include <string>

namespace platform {

class FolderLock
{
public:
    enum class Take
    {
        Alone,         // held exclusively
        HeldElsewhere, // another holder has it (shared or alone); nothing is held
        Failed,        // the lock file cannot be made, opened or locked (Error); nothing is held
    };

    // `fileName`: the lock file's name in the folder.
    explicit FolderLock(std::string fileName);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Takes the folder `path` exclusively when no other holder has it, at once.
    Take TakeAlone(const std::string& path);
    // Holds the folder shared, at once: a lock held alone becomes shared
    // (others may join from then on); else it is taken unless another holds
    // it alone. False (with Error, nothing held) when it is not held
    // afterwards; BusyElsewhere tells whether another holder was the reason.
    bool Share(const std::string& path);
    bool BusyElsewhere() const { return m_busy; }
    // Gives the lock up.
    void Release();

    bool Held() const { return m_fd >= 0; }
    bool IsAlone() const { return m_fd >= 0 && m_alone; }
    const std::string& Error() const { return m_error; }
    const std::string& FileName() const { return m_fileName; }

private:
    bool Open(const std::string& path);
    Take Lock(const std::string& path, int operation);

    std::string m_fileName;
    int m_fd = -1;
    bool m_alone = false;
    bool m_busy = false;
    std::string m_error;
};

} // namespace platform
