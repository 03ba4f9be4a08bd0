// A lock on a folder that several processes work in: each holds it shared for
// as long as it works there, and one that must be alone in the folder (to take
// up what a dead one left) asks for it exclusively. Nothing ever waits for it.
// The system frees it when its holder ends, however it ends, and a started
// program never inherits it. It belongs to one open: two FolderLocks exclude
// each other as two processes do, within one process too.
//
// The lock is on a file of the folder, named by the holder, never on the
// folder itself, and only the folder's writers hold it: a process that may
// not write the folder holds nothing. The file is made when missing, whole,
// with the folder's sharing (FolderSharing: read and written by whoever the
// folder lets write and nobody else; made by root, it is the folder's
// owner's), and opened for writing, so every writer of the folder shares the
// one lock and a reader can hold nothing that keeps the writers waiting. A
// file in its place that is no plain file (a link is never followed), has
// another name (a hard link: it is never changed), belongs to one who may not
// write the folder, or lets one who may not write it open it, is not used:
// the take fails and says why.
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
        Failed,        // this process may not write the folder, or its lock file cannot be made,
                       // opened, trusted or locked (Error says which); nothing is held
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
