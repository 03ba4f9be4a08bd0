// A lock on a folder that several processes work in: each holds it shared for
// as long as it works there, and one that must be alone in the folder (to take
// up what a dead one left) asks for it exclusively, without waiting. The
// system frees it when its holder ends, however it ends, and a started
// program never inherits it. It belongs to one open of the folder: two
// FolderLocks exclude each other as two processes do, within one process too.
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
        Failed,        // the folder cannot be opened or locked (Error); nothing is held
    };

    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Takes the folder `path` exclusively when no other holder has it, at once.
    Take TakeAlone(const std::string& path);
    // Holds the folder shared: a lock held alone becomes shared (others may
    // join from then on); else the folder is opened and the lock taken,
    // waiting at most `timeoutMs` while another holds it alone. False (with
    // Error) when it is not held afterwards.
    bool Share(const std::string& path, int timeoutMs);
    // Gives the lock up.
    void Release();

    bool Held() const { return m_fd >= 0; }
    bool IsAlone() const { return m_fd >= 0 && m_alone; }
    const std::string& Error() const { return m_error; }

private:
    bool Open(const std::string& path);

    int m_fd = -1;
    bool m_alone = false;
    std::string m_error;
};

} // namespace platform
