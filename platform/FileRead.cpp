#include "platform/FileRead.h"

#include "platform/RuntimeFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// What a file is read in while its size is not known (a file that grows
// while it is read): a step of the buffer's growth.
constexpr std::size_t kReadStep = 64 * 1024;

// The descriptor of an open file; closed by the destructor.
class CReadFd
{
public:
    explicit CReadFd(int fd) : m_fd(fd) {}
    ~CReadFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CReadFd(const CReadFd&) = delete;
    CReadFd& operator=(const CReadFd&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

FileRead Ended(FileRead read, FileReadStatus status, int error = 0)
{
    read.status = status;
    read.error = error;
    read.bytes.clear();
    read.bytes.shrink_to_fit();
    return read;
}

// Why `name` of `folderFd` could not be opened (`failure`): a link in its
// place, something that is no regular file (a socket, or a device that did not
// open), nothing there, or the system's refusal.
FileRead NotOpened(FileRead read, int folderFd, const std::string& name, int failure)
{
    if (failure == ENOENT || failure == ENOTDIR)
        return Ended(std::move(read), FileReadStatus::Missing, failure);
    struct stat info = {};
    if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return Ended(std::move(read), FileReadStatus::Failed, failure);
    if (S_ISLNK(info.st_mode))
        return Ended(std::move(read), FileReadStatus::Link, failure);
    read.owner = info.st_uid;
    read.mode = info.st_mode & 07777;
    if (!S_ISREG(info.st_mode))
        return Ended(std::move(read), FileReadStatus::NotRegular, failure);
    return Ended(std::move(read), FileReadStatus::Failed, failure);
}

// Reads the regular file open as `fd`, of `size` bytes when it was looked at,
// into read.bytes: never more than the bound and one byte.
FileRead ReadOpen(FileRead read, int fd, std::size_t size)
{
    std::string& bytes = read.bytes;
    // One byte more than the size shows the end, or that the file grew.
    bytes.resize(size + 1);
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size()) {
            if (used > read.bound)
                return Ended(std::move(read), FileReadStatus::TooLarge);
            bytes.resize(std::min(read.bound + 1, used + std::max(used, kReadStep)));
        }
        const ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Ended(std::move(read), FileReadStatus::Failed, errno);
        if (got == 0)
            break;
        used += static_cast<std::size_t>(got);
    }
    if (used > read.bound)
        return Ended(std::move(read), FileReadStatus::TooLarge);
    bytes.resize(used);
    read.status = FileReadStatus::Read;
    return read;
}

} // namespace

std::string FileRead::Why() const
{
    switch (status) {
    case FileReadStatus::Read:
        return {};
    case FileReadStatus::TooLarge:
        return "is longer than " + std::to_string(bound) + " bytes, so it is not read";
    case FileReadStatus::NotRegular:
        return "is no regular file (a pipe, device, socket or folder), so it is not read";
    case FileReadStatus::Link:
        return "is a link, which is not followed";
    case FileReadStatus::Missing:
        return "is missing";
    case FileReadStatus::Failed:
        break;
    }
    return std::string("cannot be read (") + std::strerror(error) + ")";
}

std::string FileRead::NotOwnWhy(const std::string& what, const std::string& path) const
{
    return ForeignOwnerText(what, path, owner, mode, 022);
}

FileRead ReadBoundedFileAt(int folderFd, const std::string& name, std::size_t bound)
{
    FileRead read;
    read.bound = bound;
    // O_NOFOLLOW: a link in the file's place is refused, never followed.
    // O_NONBLOCK: a pipe in its place opens at once, with no writer (its open
    // would wait for one); it is refused as no regular file then. O_NOCTTY: a
    // terminal never becomes this process's.
    const CReadFd fd(
        ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.Get() < 0)
        return NotOpened(std::move(read), folderFd, name, errno);
    struct stat info = {};
    if (::fstat(fd.Get(), &info) != 0)
        return Ended(std::move(read), FileReadStatus::Failed, errno);
    read.owner = info.st_uid;
    read.mode = info.st_mode & 07777;
    if (!S_ISREG(info.st_mode))
        return Ended(std::move(read), FileReadStatus::NotRegular);
    // A file longer than its bound is refused unread.
    if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > bound)
        return Ended(std::move(read), FileReadStatus::TooLarge);
    return ReadOpen(std::move(read), fd.Get(), static_cast<std::size_t>(info.st_size));
}

FileRead ReadBoundedFile(const std::string& path, std::size_t bound)
{
    return ReadBoundedFileAt(AT_FDCWD, path, bound);
}

} // namespace platform
