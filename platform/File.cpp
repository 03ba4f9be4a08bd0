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

// The folder that holds an entry, open (a link in its place is refused, never
// followed), and the entry's name in it. Whatever is made or opened there is
// reached through this very folder and takes its sharing, so that a folder
// swapped for a link between the two steps can neither send the entry
// elsewhere nor make root give it to the owner of another folder.
class CHoldingFolder
{
public:
    // `access`: O_PATH to make and open entries, O_RDONLY to sync the folder too.
    explicit CHoldingFolder(const std::string& path, int access = O_PATH)
    {
        std::string_view whole = path;
        while (whole.size() > 1 && whole.back() == '/')
            whole.remove_suffix(1);
        const auto slash = whole.find_last_of('/');
        m_folder = slash == std::string_view::npos ? "."
                   : slash == 0                    ? "/"
                                                   : std::string(whole.substr(0, slash));
        m_name = slash == std::string_view::npos ? std::string(whole) : std::string(whole.substr(slash + 1));
        m_fd = ::open(m_folder.c_str(), access | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    ~CHoldingFolder()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CHoldingFolder(const CHoldingFolder&) = delete;
    CHoldingFolder& operator=(const CHoldingFolder&) = delete;

    // False with errno (ELOOP: a link in the folder's place).
    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    const std::string& Folder() const { return m_folder; }
    const char* Name() const { return m_name.c_str(); }
    FolderSharing Sharing() const { return FolderSharing::OfOpenFolder(m_fd); }

private:
    std::string m_folder;
    std::string m_name;
    int m_fd = -1;
};

// Opens the file `path` for appending, never through a link: made when
// missing with the sharing of its folder, and given at least that sharing
// when it is this user's already. -1 with errno.
int OpenSharedForAppend(const std::string& path)
{
    const CHoldingFolder folder(path);
    if (!folder.IsOpen())
        return -1;
    const FolderSharing sharing = folder.Sharing();
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
    int fd = ::openat(folder.Fd(), folder.Name(), kFlags | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        (void)sharing.Give(fd, FolderSharing::Fit::Exact);
        return fd;
    }
    if (errno != EEXIST)
        return -1;
    fd = ::openat(folder.Fd(), folder.Name(), kFlags);
    if (fd >= 0)
        (void)sharing.Give(fd, FolderSharing::Fit::AtLeast);
    return fd;
}

// Gives the folder named in `folder`, when it is one of this user's and no
// link, `fit` of the sharing of the folder that holds it.
void ShareFolder(const CHoldingFolder& folder, FolderSharing::Fit fit)
{
    const int fd = ::openat(folder.Fd(), folder.Name(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)folder.Sharing().Give(fd, fit);
    ::close(fd);
}

// Makes the folder named in `folder` with the sharing of `folder`; true when
// made, false with errno otherwise (EEXIST: something is there).
bool MakeSharedFolder(const CHoldingFolder& folder)
{
    if (!folder.IsOpen() || ::mkdirat(folder.Fd(), folder.Name(), S_IRWXU) != 0)
        return false;
    ShareFolder(folder, FolderSharing::Fit::Exact);
    return true;
}

// Whether the folder `path` (relative to the folder open as `at`) lets this
// process, as its effective user and groups, make and remove entries.
bool MayWriteFolderAt(int at, const char* path)
{
    return ::faccessat(at, path, W_OK | X_OK, AT_EACCESS) == 0;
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
    const CHoldingFolder folder(path, O_RDONLY);
    const std::string mark = kWholeFileTemporaryMark + std::to_string(::getpid());
    const std::string temporary = folder.Name() + mark;
    auto fail = [&](const char* step, int code) {
        if (error)
            *error = std::string(step) + ": " + ErrorText(code);
        if (folder.IsOpen())
            ::unlinkat(folder.Fd(), temporary.c_str(), 0);
        return false;
    };
    if (!folder.IsOpen())
        return fail("open folder", errno);
    // The mode the new file takes: the old file's, unless the file is private.
    struct stat old
    {
    };
    const bool keepOld =
        mode == WholeFileMode::KeepMode && ::fstatat(folder.Fd(), folder.Name(), &old, 0) == 0;
    // A kept mode of a file that is new is the process's default for new files.
    const mode_t created = mode == WholeFileMode::KeepMode && !keepOld ? 0666 : 0600;
    // A fresh file, never one an earlier process of this id left (with its mode).
    ::unlinkat(folder.Fd(), temporary.c_str(), 0);
    const int fd = ::openat(folder.Fd(), temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, created);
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
        modeSet = folder.Sharing().Give(fd, FolderSharing::Fit::Exact);
    else if (keepOld)
        modeSet = ::fchmod(fd, old.st_mode & 0777) == 0;
    if (!modeSet || ::fsync(fd) != 0) {
        code = errno;
        ::close(fd);
        return fail("sync", code);
    }
    ReportFileEvent(FileEvent::SyncFile, path + mark);
    if (::close(fd) != 0)
        return fail("close", errno);
    if (::renameat(folder.Fd(), temporary.c_str(), folder.Fd(), folder.Name()) != 0)
        return fail("rename", errno);
    ReportFileEvent(FileEvent::Rename, path);
    // The new entry reaches the disk too, or a power cut may bring the old one back.
    if (::fsync(folder.Fd()) != 0) {
        if (error)
            *error = "sync folder: " + ErrorText(errno);
        return false;
    }
    ReportFileEvent(FileEvent::SyncFolder, folder.Folder());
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

bool CreateSharedDirectory(const std::string& path, int* error)
{
    const CHoldingFolder folder(path);
    if (MakeSharedFolder(folder))
        return true;
    const int made = errno;
    struct stat found
    {
    };
    if (made != EEXIST || ::fstatat(folder.Fd(), folder.Name(), &found, 0) != 0 || !S_ISDIR(found.st_mode)) {
        if (error)
            *error = made; // EEXIST: something else has the name
        return false;
    }
    ShareFolder(folder, FolderSharing::Fit::AtLeast);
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
        (void)MakeSharedFolder(CHoldingFolder(path.substr(0, slash)));
    }
    return CreateSharedDirectory(path);
}

bool MayWriteFolder(const std::string& path)
{
    return MayWriteFolderAt(AT_FDCWD, path.c_str());
}

bool MayWriteOpenFolder(int folderFd)
{
    return MayWriteFolderAt(folderFd, ".");
}

bool CreateSharedFile(const std::string& path)
{
    // O_EXCL: an existing file is never opened for reading or writing, so
    // closing here cannot drop a record lock that this process holds on it
    // through another descriptor.
    const CHoldingFolder folder(path);
    if (!folder.IsOpen())
        return false;
    const int fd = ::openat(folder.Fd(), folder.Name(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                            S_IRUSR | S_IWUSR);
    if (fd < 0) {
        if (errno != EEXIST)
            return false;
        ShareFoundFile(path);
        return true;
    }
    (void)folder.Sharing().Give(fd, FolderSharing::Fit::Exact);
    ::close(fd);
    return true;
}

void ShareFoundFile(const std::string& path)
{
    const CHoldingFolder folder(path);
    if (!folder.IsOpen())
        return;
    // Open only as a place: its close ends no record lock.
    const int fd = ::openat(folder.Fd(), folder.Name(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)folder.Sharing().Give(fd, FolderSharing::Fit::AtLeast);
    ::close(fd);
}

} // namespace platform
