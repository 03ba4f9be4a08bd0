#include "platform/FolderSharing.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr mode_t kGroupWrites = S_IWGRP | S_IXGRP;
constexpr mode_t kAnyoneWrites = S_IWOTH | S_IXOTH;
constexpr mode_t kGroupOpens = S_IRGRP | S_IWGRP;
constexpr mode_t kAnyoneOpens = S_IROTH | S_IWOTH;

// Sets the mode of the entry open as `fd`, which may be open only as a place
// (O_PATH): then through the process's own name of the descriptor, which
// leads to that very entry and never to a link's target.
bool SetMode(int fd, mode_t mode)
{
    if (::fchmod(fd, mode) == 0)
        return true;
    if (errno != EBADF)
        return false;
    return ::chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), mode) == 0;
}

// The sharing of the folder `folder` describes; a missing or other entry
// shares nothing.
FolderSharing OfFolderStat(const struct stat* folder)
{
    if (!folder || !S_ISDIR(folder->st_mode))
        return FolderSharing(S_IRWXU, ::geteuid(), ::getegid());
    return FolderSharing(folder->st_mode, folder->st_uid, folder->st_gid);
}

} // namespace

FolderSharing::FolderSharing(unsigned folderMode, unsigned folderOwner, unsigned folderGroup)
    : m_mode(folderMode), m_owner(folderOwner), m_group(folderGroup)
{}

FolderSharing FolderSharing::OfOpenFolder(int folderFd)
{
    struct stat folder = {};
    if (::fstat(folderFd, &folder) != 0)
        return OfFolderStat(nullptr);
    return OfFolderStat(&folder);
}

bool FolderSharing::GroupWrites() const
{
    return (m_mode & kGroupWrites) == kGroupWrites;
}

bool FolderSharing::AnyoneWrites() const
{
    return (m_mode & kAnyoneWrites) == kAnyoneWrites;
}

unsigned FolderSharing::FileMode() const
{
    mode_t mode = S_IRUSR | S_IWUSR;
    if (GroupWrites())
        mode |= kGroupOpens;
    if (AnyoneWrites())
        mode |= kAnyoneOpens;
    return mode;
}

unsigned FolderSharing::FolderMode() const
{
    mode_t mode = S_IRWXU;
    if (GroupWrites())
        mode |= S_IRWXG;
    if (AnyoneWrites())
        mode |= S_IRWXO;
    // The set-group-id bit hands the group on to whatever is made inside,
    // by this driver or by a library (the store's journal files).
    if (SharedByGroup())
        mode |= S_ISGID;
    return mode;
}

bool FolderSharing::SharedByGroup() const
{
    return GroupWrites() && !AnyoneWrites();
}

bool FolderSharing::OpensToNonWriters(unsigned mode, unsigned group) const
{
    if (AnyoneWrites())
        return false;
    if (mode & kAnyoneOpens)
        return true;
    return (mode & kGroupOpens) != 0 && !(GroupWrites() && group == m_group);
}

bool FolderSharing::Give(int fd, Fit fit) const
{
    struct stat entry = {};
    if (::fstat(fd, &entry) != 0)
        return false;
    const bool isFolder = S_ISDIR(entry.st_mode);
    if (entry.st_uid != ::geteuid() || (!isFolder && (!S_ISREG(entry.st_mode) || entry.st_nlink != 1))) {
        errno = EPERM;
        return false;
    }
    // Root's entry becomes the folder owner's, as if the owner had made it.
    const bool root = ::geteuid() == 0;
    const uid_t owner = root ? static_cast<uid_t>(m_owner) : static_cast<uid_t>(-1);
    const gid_t group = root || SharedByGroup() ? static_cast<gid_t>(m_group) : static_cast<gid_t>(-1);
    if ((owner != static_cast<uid_t>(-1) && owner != entry.st_uid) ||
        (group != static_cast<gid_t>(-1) && group != entry.st_gid))
        (void)::fchownat(fd, "", owner, group, AT_EMPTY_PATH); // one not of the group keeps their own
    const mode_t shared = isFolder ? FolderMode() : FileMode();
    const mode_t mode = fit == Fit::Exact ? shared : ((entry.st_mode & 07777) | shared);
    return (entry.st_mode & 07777) == mode || SetMode(fd, mode);
}

} // namespace platform
