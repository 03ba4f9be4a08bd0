#include "platform/File.h"

#include "platform/FileEvents.h"
#include "platform/FolderSharing.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Between a file's name and the id of the process that writes its temporary.
constexpr const char* kWholeFileTemporaryMark = ".new-";

std::string ErrorText(int error)
{
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not be the buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

bool WriteAll(int fd, std::string_view bytes, int* error)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            *error = errno;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Writes the entries of the folder that holds `path` to the disk.
bool SyncFolderOf(const std::string& path, int* error)
{
    const auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    *error = errno;
    ::close(fd);
    if (ok)
        ReportFileEvent(FileEvent::SyncFolder, folder);
    return ok;
}

// Opens the file `path` for appending, never through a link: made when
// missing with the sharing of its folder, and given at least that sharing
// when it is this user's already. -1 with errno.
int OpenSharedForAppend(const std::string& path)
{
    const FolderSharing sharing = FolderSharing::OfFolderHolding(path);
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
    int fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        (void)sharing.Give(fd, FolderSharing::Fit::Exact);
        return fd;
    }
    if (errno != EEXIST)
        return -1;
    fd = ::open(path.c_str(), kFlags);
    if (fd >= 0)
        (void)sharing.Give(fd, FolderSharing::Fit::AtLeast);
    return fd;
}

// Gives the folder `path`, when it is one of this user's and no link, `fit`
// of the sharing of the folder that holds it.
void ShareFolder(const std::string& path, FolderSharing::Fit fit)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)FolderSharing::OfFolderHolding(path).Give(fd, fit);
    ::close(fd);
}

bool IsFolder(const std::string& path)
{
    struct stat st
    {
    };
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

AppendFile::~AppendFile()
{
    Close();
}

bool AppendFile::Open(const std::string& path, bool denyOtherWriters, std::string* error)
{
    Close();
    int fd = OpenSharedForAppend(path);
    if (fd < 0) {
        if (error)
            *error = ErrorText(errno);
        return false;
    }
    if (denyOtherWriters && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int failure = errno;
        ::close(fd);
        if (error)
            *error = failure == EWOULDBLOCK ? std::string("the file is in use by another process")
                                            : ErrorText(failure);
        return false;
    }
    m_fd = fd;
    return true;
}

void AppendFile::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

std::int64_t AppendFile::Size() const
{
    struct stat info
    {
    };
    if (m_fd < 0 || ::fstat(m_fd, &info) != 0)
        return -1;
    return static_cast<std::int64_t>(info.st_size);
}

bool AppendFile::Append(std::string_view bytes, std::string* error)
{
    int failure = EBADF;
    if (m_fd >= 0 && WriteAll(m_fd, bytes, &failure))
        return true;
    if (error)
        *error = ErrorText(failure);
    return false;
}

bool ReplaceFileWhole(const std::string& path, std::string_view bytes, std::string* error, WholeFileMode mode)
{
    const std::string temporary = path + kWholeFileTemporaryMark + std::to_string(::getpid());
    auto fail = [&](const char* step, int code) {
        if (error)
            *error = std::string(step) + ": " + ErrorText(code);
        ::unlink(temporary.c_str());
        return false;
    };
    // The mode the new file takes: the old file's, unless the file is private.
    struct stat old
    {
    };
    const bool keepOld = mode == WholeFileMode::KeepMode && ::stat(path.c_str(), &old) == 0;
    // A kept mode of a file that is new is the process's default for new files.
    const mode_t created = mode == WholeFileMode::KeepMode && !keepOld ? 0666 : 0600;
    // A fresh file, never one an earlier process of this id left (with its mode).
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, created);
    if (fd < 0)
        return fail("open", errno);
    int code = 0;
    if (!WriteAll(fd, bytes, &code)) {
        ::close(fd);
        return fail("write", code);
    }
    // Exactly 0600 for a private file, whatever the process's mask; exactly
    // its folder's sharing for a shared one; the old file's read, write and
    // execute bits for a kept mode (never set-id bits).
    bool modeSet = true;
    if (mode == WholeFileMode::Private)
        modeSet = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    else if (mode == WholeFileMode::Shared)
        modeSet = FolderSharing::OfFolderHolding(path).Give(fd, FolderSharing::Fit::Exact);
    else if (keepOld)
        modeSet = ::fchmod(fd, old.st_mode & 0777) == 0;
    if (!modeSet || ::fsync(fd) != 0) {
        code = errno;
        ::close(fd);
        return fail("sync", code);
    }
    ReportFileEvent(FileEvent::SyncFile, temporary);
    if (::close(fd) != 0)
        return fail("close", errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return fail("rename", errno);
    ReportFileEvent(FileEvent::Rename, path);
    // The new entry reaches the disk too, or a power cut may bring the old one back.
    if (!SyncFolderOf(path, &code)) {
        if (error)
            *error = "sync folder: " + ErrorText(code);
        return false;
    }
    return true;
}

int WholeFileTemporaryWriter(std::string_view name)
{
    const auto mark = name.rfind(kWholeFileTemporaryMark);
    if (mark == std::string_view::npos || mark == 0)
        return 0;
    const std::string_view digits = name.substr(mark + std::string_view(kWholeFileTemporaryMark).size());
    if (digits.empty() || digits.size() > 9 || digits.front() == '0')
        return 0;
    int pid = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return 0;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

std::string WholeFileTemporaryPath(const std::string& path)
{
    static std::atomic<std::uint64_t> named{0};
    const auto slash = path.rfind('/');
    const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, nameAt) + "." + path.substr(nameAt) + "." + std::to_string(++named) +
           kWholeFileTemporaryMark + std::to_string(::getpid());
}

bool ReplaceFileByRename(const std::string& from, const std::string& to, std::string* error)
{
    auto fail = [&](const char* step, int code) {
        if (error)
            *error = std::string(step) + ": " + ErrorText(code);
        return false;
    };
    const int fd = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return fail("open", errno);
    const bool synced = ::fsync(fd) == 0;
    const int code = errno;
    ::close(fd);
    if (!synced)
        return fail("sync", code);
    ReportFileEvent(FileEvent::SyncFile, from);
    if (::rename(from.c_str(), to.c_str()) != 0)
        return fail("rename", errno);
    ReportFileEvent(FileEvent::Rename, to);
    int folderCode = 0;
    if (!SyncFolderOf(to, &folderCode))
        return fail("sync folder", folderCode);
    return true;
}

bool AppendToFile(const std::string& path, std::string_view bytes)
{
    int fd = OpenSharedForAppend(path);
    if (fd < 0)
        return false;
    int failure = 0;
    bool ok = WriteAll(fd, bytes, &failure);
    ::close(fd);
    return ok;
}

bool RenameNoReplace(const std::string& from, const std::string& to, std::string* error)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    int failure = errno;
    if (failure == EINVAL || failure == ENOSYS) {
        // A file system without the no-replace flag: a hard link fails on an
        // existing name just the same, then the old name is removed.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return true;
        }
        failure = errno;
    }
    if (error)
        *error = ErrorText(failure);
    return false;
}

bool CreateSparseFile(const std::string& path, std::int64_t size)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    ::close(fd);
    return ok;
}

bool CreatePrivateDirectory(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) == 0)
        return true;
    struct stat st
    {
    };
    return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreatePrivateDirectories(const std::string& path)
{
    if (path.empty())
        return false;
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        if (slash > 0 && path[slash - 1] != '/')
            CreatePrivateDirectory(path.substr(0, slash));
    return CreatePrivateDirectory(path);
}

bool CreateSharedDirectory(const std::string& path)
{
    if (::mkdir(path.c_str(), S_IRWXU) == 0) {
        ShareFolder(path, FolderSharing::Fit::Exact);
        return true;
    }
    if (errno != EEXIST || !IsFolder(path))
        return false;
    ShareFolder(path, FolderSharing::Fit::AtLeast);
    return true;
}

bool CreateSharedDirectories(const std::string& path)
{
    if (path.empty())
        return false;
    // The folders on the way that exist already are not this call's to change.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        if (slash == 0 || path[slash - 1] == '/')
            continue;
        const std::string folder = path.substr(0, slash);
        if (::mkdir(folder.c_str(), S_IRWXU) == 0)
            ShareFolder(folder, FolderSharing::Fit::Exact);
    }
    return CreateSharedDirectory(path);
}

bool CreateSharedFile(const std::string& path)
{
    // O_EXCL: an existing file is never opened for reading or writing, so
    // closing here cannot drop a record lock that this process holds on it
    // through another descriptor.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        if (errno != EEXIST)
            return false;
        ShareFoundFile(path);
        return true;
    }
    (void)FolderSharing::OfFolderHolding(path).Give(fd, FolderSharing::Fit::Exact);
    ::close(fd);
    return true;
}

void ShareFoundFile(const std::string& path)
{
    // Open only as a place: its close ends no record lock.
    const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)FolderSharing::OfFolderHolding(path).Give(fd, FolderSharing::Fit::AtLeast);
    ::close(fd);
}

} // namespace platform
