#include "platform/FolderLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

constexpr mode_t kLockFileMode = 0600;

int LockNow(int fd, int operation)
{
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

// The lock file of the folder `folderFd`, made when missing; -1 with errno.
int OpenLockFile(int folderFd, const std::string& name)
{
    // For writing: only a process that may write the folder's files opens
    // it. O_NOFOLLOW: a link put in its place is refused, never followed.
    // O_CLOEXEC: a program this process starts (the host, the crash report
    // tool) must not hold the lock on after this process has ended.
    const int fd = ::openat(folderFd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                            kLockFileMode);
    if (fd < 0)
        return -1;
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    // A file of ours that others may read is made ours alone.
    if (info.st_uid == ::geteuid() && (info.st_mode & 077) != 0)
        ::fchmod(fd, kLockFileMode);
    return fd;
}

} // namespace

FolderLock::FolderLock(std::string fileName) : m_fileName(std::move(fileName)) {}

FolderLock::~FolderLock()
{
    Release();
}

bool FolderLock::Open(const std::string& path)
{
    const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        m_error = "open " + path + ": " + std::strerror(errno);
        return false;
    }
    m_fd = OpenLockFile(folder, m_fileName);
    const int failure = errno;
    ::close(folder);
    if (m_fd < 0) {
        m_error = "open " + path + "/" + m_fileName + ": " + std::strerror(failure);
        return false;
    }
    return true;
}

FolderLock::Take FolderLock::Lock(const std::string& path, int operation)
{
    const int failure = LockNow(m_fd, operation);
    m_busy = failure == EWOULDBLOCK;
    if (failure == 0) {
        m_alone = operation == LOCK_EX;
        return Take::Alone; // for a shared lock: held
    }
    if (failure == EWOULDBLOCK)
        m_error = operation == LOCK_EX ? "held by another process" : "held alone by another process";
    else
        m_error = "flock " + path + "/" + m_fileName + ": " + std::strerror(failure);
    Release();
    return failure == EWOULDBLOCK ? Take::HeldElsewhere : Take::Failed;
}

FolderLock::Take FolderLock::TakeAlone(const std::string& path)
{
    Release();
    m_error.clear();
    m_busy = false;
    if (!Open(path))
        return Take::Failed;
    return Lock(path, LOCK_EX);
}

bool FolderLock::Share(const std::string& path)
{
    m_error.clear();
    m_busy = false;
    if (Held() && !m_alone)
        return true;
    if (!Held() && !Open(path))
        return false;
    return Lock(path, LOCK_SH) == Take::Alone;
}

void FolderLock::Release()
{
    if (m_fd >= 0)
        ::close(m_fd); // closing the only descriptor of the open drops the lock
    m_fd = -1;
    m_alone = false;
}

} // namespace platform
