#include "platform/FolderLock.h"

#include "platform/File.h"
#include "platform/FolderSharing.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

FolderSharing SharingOf(const struct stat& folder)
{
    return FolderSharing(folder.st_mode, folder.st_uid, folder.st_gid);
}

std::string ModeText(const struct stat& file)
{
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(file.st_mode & 07777));
    return mode;
}

// Whether the owner of the lock file `file` is one who may write `folder`:
// root, this process's user (which may write it), the folder's owner, anyone
// when the folder lets anyone write, or a member of the folder's group when
// it lets its group write. Membership is what the file's group says: a file
// made in the folder by a member carries the folder's group (the folder's
// set-group-id bit gives it, else its maker does), and nobody may give a file
// of theirs a group they are not a member of.
bool OwnerMayWrite(const struct stat& file, const struct stat& folder)
{
    if (file.st_uid == 0 || file.st_uid == ::geteuid() || file.st_uid == folder.st_uid)
        return true;
    const FolderSharing sharing = SharingOf(folder);
    if (sharing.AnyoneWrites())
        return true;
    return sharing.GroupWrites() && file.st_gid == folder.st_gid;
}

int LockNow(int fd, int operation)
{
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

constexpr int kOpenFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Why the lock file described by `file` is not used, or empty when it may be:
// a plain file with no other name, of one who may write `folder`, that only
// the folder's writers may open. One that a user who may only read the
// folder could open is not used even once narrowed: a descriptor opened
// before stays open, and its lock would keep the writers out.
std::string Distrusted(const struct stat& file, const struct stat& folder)
{
    if (!S_ISREG(file.st_mode))
        return "it is no plain file";
    if (file.st_nlink != 1)
        return "it has " + std::to_string(file.st_nlink) +
               " names (a hard link), so it may be another file too and is neither changed nor trusted "
               "(remove it)";
    if (!OwnerMayWrite(file, folder))
        return "it belongs to user " + std::to_string(file.st_uid) +
               ", who may not write the folder, so it is not trusted (remove it)";
    if (SharingOf(folder).OpensToNonWriters(file.st_mode, file.st_gid))
        return "its mode " + ModeText(file) + " (group " + std::to_string(file.st_gid) +
               ") lets users who may not write the folder open it, so it is not trusted (remove it while "
               "no driver runs)";
    return {};
}

// Why the lock file `name` of `folderFd` cannot be opened (`failure`).
std::string RefusedWhy(int folderFd, const struct stat& folder, const std::string& name, int failure)
{
    if (failure == ELOOP)
        return "it is a link, which is not followed";
    struct stat file = {};
    if (failure != EACCES || ::fstatat(folderFd, name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0)
        return std::strerror(failure);
    const std::string distrusted = Distrusted(file, folder);
    if (!distrusted.empty())
        return distrusted;
    // Root's file is given to the folder's owner by a start as root.
    const char* mend =
        file.st_uid == 0 && folder.st_uid != 0
            ? "a start as root gives it to the folder's owner, or remove it while no driver runs"
            : "its owner's next start shares it";
    return std::string(std::strerror(failure)) + ": it belongs to user " + std::to_string(file.st_uid) +
           " with the mode " + ModeText(file) + ", which shuts this user out (" + mend + ")";
}

// Gives the lock file `fd` of ours the group, mode (and, made by root,
// owner) that let every writer of `folder` and nobody else open it; false
// with errno when the mode cannot be set.
bool ShareWithWriters(int fd, const struct stat& folder)
{
    return SharingOf(folder).Give(fd, FolderSharing::Fit::Exact);
}

// Makes the lock file `name` in `folderPath` (open as `folderFd`) whole: with
// its mode, group and owner already, so that no other writer of the folder
// finds it shutting them out for a moment. It is made under a temporary name
// and renamed to its own, never replacing one made meanwhile, so that it has
// one name throughout (a file system without that rename gets a second name
// and the first one goes; one without links gets it made in its place, its
// mode set at once). The open file, or -1 with errno (EEXIST: it exists now).
int MakeLockFile(int folderFd, const std::string& folderPath, const struct stat& folder,
                 const std::string& name)
{
    const std::string path = WholeFileTemporaryPath(folderPath + "/" + name);
    const std::string temporary = path.substr(path.rfind('/') + 1);
    const int fd = ::openat(folderFd, temporary.c_str(), kOpenFlags | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return -1;
    int failure = ShareWithWriters(fd, folder) ? 0 : errno;
    if (failure == 0 &&
        ::renameat2(folderFd, temporary.c_str(), folderFd, name.c_str(), RENAME_NOREPLACE) == 0)
        return fd;
    if (failure == 0)
        failure = errno;
    if (failure == EINVAL || failure == ENOSYS)
        failure = ::linkat(folderFd, temporary.c_str(), folderFd, name.c_str(), 0) == 0 ? 0 : errno;
    ::unlinkat(folderFd, temporary.c_str(), 0);
    if (failure == 0)
        return fd;
    ::close(fd);
    if (failure == EEXIST || (failure != EPERM && failure != ENOTSUP)) {
        errno = failure;
        return -1;
    }
    const int inPlace = ::openat(folderFd, name.c_str(), kOpenFlags | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
    if (inPlace >= 0)
        (void)ShareWithWriters(inPlace, folder);
    return inPlace;
}

// The lock file of the folder `folderPath` (open as `folderFd`, described by
// `folder`), made when missing; -1 with *why.
int OpenLockFile(int folderFd, const std::string& folderPath, const struct stat& folder,
                 const std::string& name, std::string* why)
{
    // For reading and writing: only a process the file lets write opens it,
    // so one that may only read the folder holds nothing. O_NOFOLLOW: a link
    // put in its place is refused, never followed. O_CLOEXEC: a program this
    // process starts (the host, the crash report tool) must not hold the lock
    // on after this process has ended. O_NONBLOCK: a pipe in its place does
    // not stop the open.
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 3; ++attempt) {
        fd = ::openat(folderFd, name.c_str(), kOpenFlags);
        if (fd < 0 && errno == ENOENT)
            fd = MakeLockFile(folderFd, folderPath, folder, name);
        if (fd < 0 && errno != EEXIST && errno != ENOENT)
            break;
    }
    if (fd < 0) {
        *why = RefusedWhy(folderFd, folder, name, errno);
        return -1;
    }
    struct stat file = {};
    *why = ::fstat(fd, &file) == 0 ? Distrusted(file, folder) : std::strerror(errno);
    if (!why->empty()) {
        ::close(fd);
        return -1;
    }
    // A file of ours is made what the folder's writers share, whatever an
    // earlier start (or an earlier start as root) made it.
    if (file.st_uid == ::geteuid())
        (void)ShareWithWriters(fd, folder);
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
    struct stat info = {};
    std::string why;
    if (::fstat(folder, &info) != 0)
        why = std::strerror(errno);
    else if (!MayWriteOpenFolder(folder))
        why = "this user may not write the folder, so holds nothing in it";
    else
        m_fd = OpenLockFile(folder, path, info, m_fileName, &why);
    ::close(folder);
    if (m_fd < 0) {
        m_error = path + "/" + m_fileName + ": " + why;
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
