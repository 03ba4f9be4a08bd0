/*
 * Does file work relative to an open folder's descriptor, so a folder renamed meanwhile is still
 * the one worked on. Entry names are checked to be single names before they reach the system, and
 * a link in an entry's place is not followed when the entry is opened. FolderHandle makes and
 * opens entries and hands out FileHandles that own their descriptors; a caller can fill a
 * temporary file and put it in place with ReplaceDurably. Failures go into an optional FileError.
 * ClearTree walks a tree with its own list of levels, not by recursion.
 */
#include "platform/FolderHandle.h"

#include "platform/FileEvents.h"
#include "platform/FolderSharing.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kTempTries = 100;
// The folders a tree's removal holds open at once; others are opened again
// by name from the nearest one held.
constexpr std::size_t kHeldFolders = 32;

std::string ErrorText(int code)
{
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not be the buffer.
    return strerror_r(code, buffer, sizeof buffer);
}

// Always returns false, so a caller can join a system call and Fail with "or" in one return. The
// code is passed by value: errno is read before the text is made.
bool Fail(FileError* error, int code)
{
    if (error)
        *error = FileError{code, ErrorText(code)};
    return false;
}

// Code 0 tells a refusal made here from a system error, which has a nonzero errno.
bool Refuse(FileError* error, const std::string& why)
{
    if (error)
        *error = FileError{0, why};
    return false;
}

EntryType TypeOfMode(mode_t mode)
{
    if (S_ISREG(mode))
        return EntryType::File;
    if (S_ISDIR(mode))
        return EntryType::Folder;
    if (S_ISLNK(mode))
        return EntryType::Symlink;
    return EntryType::Other;
}

bool CheckName(std::string_view name, FileError* error)
{
    if (IsSingleName(name))
        return true;
    return Refuse(error, "not a single file name: " + std::string(name));
}

} // namespace

std::string RandomLetters()
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // One generator for each thread, so no lock is needed.
    thread_local std::mt19937 generator{std::random_device{}()};
    // sizeof counts the closing zero byte: 63 for 62 characters, so the last index is 61. Six
    // places give 62^6, about 57 billion texts. A clash is still possible, so the callers here try
    // again when a name is taken.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::string text(6, 'x');
    for (char& c : text)
        c = kLetters[pick(generator)];
    return text;
}

// Keeps an entry call inside its folder: a slash or ".." could lead elsewhere. A zero byte would
// end the name early as a C string, so the call would act on another name than the one given.
bool IsSingleName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// --- FileHandle -------------------------------------------------------------

FileHandle::~FileHandle()
{
    Close();
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept
{
    if (this != &other) {
        Close();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

// The -1 makes a second Close, or the destructor after it, do nothing; otherwise it could close a
// number the system has since given to another file.
void FileHandle::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

// The system may take fewer bytes than offered: when 4 of 10 are written, the last 6 are offered
// again. After a failure, some of the bytes may already be in the file.
bool FileHandle::Write(std::string_view bytes, FileError* error)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(m_fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return Fail(error, errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Returns 0 at the end of the file, -1 on failure, and may return fewer bytes than asked for, so a
// caller who wants the whole file must loop until 0.
std::int64_t FileHandle::Read(char* buffer, std::size_t size, FileError* error)
{
    for (;;) {
        ssize_t got = ::read(m_fd, buffer, size);
        if (got >= 0)
            return got;
        if (errno != EINTR) {
            Fail(error, errno);
            return -1;
        }
    }
}

bool FileHandle::Sync(FileError* error)
{
    if (::fsync(m_fd) != 0)
        return Fail(error, errno);
    // The handle knows no name, so the observer is told a fixed text.
    ReportFileEvent(FileEvent::SyncFile, "fd");
    return true;
}

bool FileHandle::SetMode(unsigned mode, FileError* error)
{
    // fchmod sets the bits exactly; the process's mask has no part in it, unlike at creation.
    return ::fchmod(m_fd, static_cast<mode_t>(mode & 07777)) == 0 || Fail(error, errno);
}

std::optional<EntryStat> FileHandle::Stat(FileError* error) const
{
    struct stat info
    {
    };
    if (::fstat(m_fd, &info) != 0) {
        Fail(error, errno);
        return std::nullopt;
    }
    return EntryStat{TypeOfMode(info.st_mode), static_cast<std::uint64_t>(info.st_size),
                     static_cast<unsigned>(info.st_mode & 07777)};
}

// --- FolderHandle -----------------------------------------------------------

FolderHandle::~FolderHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

std::optional<FolderHandle> FolderHandle::Open(const std::string& path, FileError* error)
{
    // A link at the end of the path is followed here, unlike in Child. The path is kept as text;
    // later calls go by the descriptor.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        Fail(error, errno);
        return std::nullopt;
    }
    return FolderHandle(fd, path);
}

std::optional<FolderHandle> FolderHandle::Duplicate(FileError* error) const
{
    // Opening "." gives a descriptor with its own listing position; dup would share one between
    // both handles.
    int fd = ::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        Fail(error, errno);
        return std::nullopt;
    }
    return FolderHandle(fd, m_path);
}

std::optional<FolderHandle> FolderHandle::Child(std::string_view name, bool create, NewEntryMode mode,
                                                FileError* error) const
{
    if (!CheckName(name, error))
        return std::nullopt;
    const std::string text(name);
    // Remembers whether this call made the folder. One that was already there (EEXIST) is opened
    // just the same, but keeps its mode and sharing.
    bool made = false;
    if (create) {
        if (::mkdirat(m_fd, text.c_str(), static_cast<mode_t>(mode.bits & 07777)) == 0)
            made = true;
        else if (errno != EEXIST) {
            Fail(error, errno);
            return std::nullopt;
        }
    }
    int fd = ::openat(m_fd, text.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // ELOOP: the name is a link; ENOTDIR: something else than a folder.
        Fail(error, errno);
        return std::nullopt;
    }
    // The mode asked for, whatever the process's mask took away.
    if (made) {
        ::fchmod(fd, static_cast<mode_t>(mode.bits & 07777));
        // After the mode: the sharing adds to the bits, and a later fchmod could take the addition
        // away again.
        Share(fd, mode);
    }
    return FolderHandle(fd, PathOf(name));
}

EntryStat FolderHandle::Stat(std::string_view name) const
{
    // A bad name and a failed look both give the default EntryStat, with no reason told. The type
    // is that of the entry itself, even when it is a link.
    if (!IsSingleName(name))
        return {};
    struct stat info
    {
    };
    if (::fstatat(m_fd, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    return EntryStat{TypeOfMode(info.st_mode), static_cast<std::uint64_t>(info.st_size),
                     static_cast<unsigned>(info.st_mode & 07777)};
}

std::optional<std::vector<std::pair<std::string, EntryType>>> FolderHandle::List(FileError* error) const
{
    // A descriptor of its own: the listing moves its position.
    int fd = ::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        Fail(error, errno);
        return std::nullopt;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        // Runs before the close, which may change errno. Once fdopendir succeeds, the stream owns
        // the descriptor and closedir closes it.
        Fail(error, errno);
        ::close(fd);
        return std::nullopt;
    }
    std::vector<std::pair<std::string, EntryType>> entries;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        EntryType type = EntryType::Other;
        switch (entry->d_type) {
        case DT_REG:
            type = EntryType::File;
            break;
        case DT_DIR:
            type = EntryType::Folder;
            break;
        case DT_LNK:
            type = EntryType::Symlink;
            break;
        // Some file systems do not tell the type in the listing, so the entry is looked at by
        // name.
        case DT_UNKNOWN:
            type = Stat(name).type;
            break;
        default:
            break;
        }
        entries.emplace_back(std::move(name), type);
    }
    ::closedir(dir);
    return entries;
}

std::optional<FileHandle> FolderHandle::OpenRead(std::string_view name, FileError* error) const
{
    if (!CheckName(name, error))
        return std::nullopt;
    // O_NONBLOCK keeps a pipe in the file's place from holding the open until a writer comes.
    int fd = ::openat(m_fd, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        Fail(error, errno);
        return std::nullopt;
    }
    // Owns the descriptor from here, so the early returns close it. The type is asked of the open
    // file, not of the name, which could point to something else by now.
    FileHandle file(fd);
    auto info = file.Stat(error);
    if (!info)
        return std::nullopt;
    if (info->type != EntryType::File) {
        Refuse(error, "not a regular file: " + PathOf(name));
        return std::nullopt;
    }
    // Reads block as usual from here on.
    ::fcntl(fd, F_SETFL, O_RDONLY);
    return file;
}

FileRead FolderHandle::ReadBounded(std::string_view name, std::size_t bound) const
{
    // Failed with EINVAL lets FileRead::Why give a reason, as for a file the system refused.
    if (!IsSingleName(name)) {
        FileRead read;
        read.status = FileReadStatus::Failed;
        read.error = EINVAL;
        read.bound = bound;
        return read;
    }
    return ReadBoundedFileAt(m_fd, std::string(name), bound);
}

std::optional<FileHandle> FolderHandle::CreateNew(std::string_view name, NewEntryMode mode,
                                                  FileError* error) const
{
    if (!CheckName(name, error))
        return std::nullopt;
    // O_EXCL fails on anything already there, a link included, so an existing file is never opened
    // or emptied. The file starts as 0600, so other users cannot open it before its own mode is
    // set.
    int fd = ::openat(m_fd, std::string(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      static_cast<mode_t>(0600));
    if (fd < 0) {
        Fail(error, errno);
        return std::nullopt;
    }
    FileHandle file(fd);
    if (!file.SetMode(mode.bits, error))
        return std::nullopt;
    Share(fd, mode);
    return file;
}

std::optional<FileHandle> FolderHandle::CreateTemp(std::string_view prefix, std::string_view suffix,
                                                   NewEntryMode mode, std::string* name,
                                                   FileError* error) const
{
    for (int attempt = 0; attempt < kTempTries; ++attempt) {
        std::string candidate = std::string(prefix) + RandomLetters() + std::string(suffix);
        if (!CheckName(candidate, error))
            return std::nullopt;
        // Kept apart from the caller's error, so a name that was taken and then replaced by
        // another leaves no trace there. Only EEXIST leads to another try.
        FileError failure;
        auto file = CreateNew(candidate, mode, &failure);
        if (file) {
            *name = std::move(candidate);
            return file;
        }
        if (failure.code != EEXIST) {
            if (error)
                *error = failure;
            return std::nullopt;
        }
    }
    Fail(error, EEXIST);
    return std::nullopt;
}

std::optional<FolderHandle> FolderHandle::CreateTempFolder(std::string_view prefix, NewEntryMode mode,
                                                           std::string* name, FileError* error) const
{
    for (int attempt = 0; attempt < kTempTries; ++attempt) {
        std::string candidate = std::string(prefix) + RandomLetters();
        if (!CheckName(candidate, error))
            return std::nullopt;
        // Made for this user alone until it has its mode.
        if (::mkdirat(m_fd, candidate.c_str(), S_IRWXU) != 0) {
            if (errno == EEXIST)
                continue;
            Fail(error, errno);
            return std::nullopt;
        }
        // Creation is off, so the mode 0 is not used. Child refuses a link, should one have taken
        // the new folder's place.
        auto folder = Child(candidate, false, 0, error);
        if (!folder)
            return folder;
        ::fchmod(folder->m_fd, static_cast<mode_t>(mode.bits & 07777));
        Share(folder->m_fd, mode);
        *name = std::move(candidate);
        return folder;
    }
    Fail(error, EEXIST);
    return std::nullopt;
}

// Takes the sharing from this folder, not from the entry. The result is dropped: an entry that
// cannot be shared is still handed to the caller.
void FolderHandle::Share(int fd, NewEntryMode mode) const
{
    // Fitted "at least": the bits asked for stay beside the sharing.
    if (mode.shared)
        (void)FolderSharing::OfOpenFolder(m_fd).Give(fd, FolderSharing::Fit::AtLeast);
}

bool FolderHandle::Rename(std::string_view from, const FolderHandle& target, std::string_view to,
                          FileError* error) const
{
    if (!CheckName(from, error) || !CheckName(to, error))
        return false;
    // Replaces an existing file named by the target in one step, so a reader finds the old file or
    // the new one. Fails with EXDEV when the folders lie on different file systems.
    if (::renameat(m_fd, std::string(from).c_str(), target.m_fd, std::string(to).c_str()) != 0)
        return Fail(error, errno);
    ReportFileEvent(FileEvent::Rename, to);
    return true;
}

bool FolderHandle::SyncFile(std::string_view name, FileError* error) const
{
    if (!CheckName(name, error))
        return false;
    const int fd = ::openat(m_fd, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return Fail(error, errno);
    const bool ok = ::fsync(fd) == 0;
    // Saved before the close, which may change errno; it is used only when the sync failed.
    const int code = errno;
    ::close(fd);
    if (ok)
        ReportFileEvent(FileEvent::SyncFile, name);
    return ok || Fail(error, code);
}

bool FolderHandle::ReplaceDurably(std::string_view from, const FolderHandle& target, std::string_view to,
                                  FileError* error, bool syncFolder) const
{
    // The order matters: were the rename to reach the disk before the data, a crash could leave
    // the name on an incomplete file. Each step runs only if the one before succeeded. Without
    // syncFolder the rename may be lost in a crash until the target is synced. False can also mean
    // that the rename was done and only the folder's sync failed.
    return SyncFile(from, error) && Rename(from, target, to, error) && (!syncFolder || target.Sync(error));
}

bool FolderHandle::Link(std::string_view from, std::string_view to, FileError* error) const
{
    if (!CheckName(from, error) || !CheckName(to, error))
        return false;
    // Flags 0: a link named `from` is linked itself, never its target.
    return ::linkat(m_fd, std::string(from).c_str(), m_fd, std::string(to).c_str(), 0) == 0 ||
           Fail(error, errno);
}

// Unlike Rename, a link never replaces: an existing target name fails with EEXIST.
bool FolderHandle::Link(std::string_view from, const FolderHandle& target, std::string_view to,
                        FileError* error) const
{
    if (!CheckName(from, error) || !CheckName(to, error))
        return false;
    return ::linkat(m_fd, std::string(from).c_str(), target.m_fd, std::string(to).c_str(), 0) == 0 ||
           Fail(error, errno);
}

bool FolderHandle::Remove(std::string_view name, FileError* error) const
{
    if (!CheckName(name, error))
        return false;
    // Flags 0 removes a file or a link itself, and refuses a folder.
    return ::unlinkat(m_fd, std::string(name).c_str(), 0) == 0 || Fail(error, errno);
}

bool FolderHandle::RemoveFolder(std::string_view name, FileError* error) const
{
    if (!CheckName(name, error))
        return false;
    // Removes only an empty folder; the system refuses one that still has entries, which is why
    // ClearTree works from the bottom up.
    return ::unlinkat(m_fd, std::string(name).c_str(), AT_REMOVEDIR) == 0 || Fail(error, errno);
}

bool FolderHandle::RemoveTree(std::string_view name, FileError* error) const
{
    TreeRemoval removal;
    // Each failure overwrites the one before, so the caller is left with the last.
    if (error)
        removal.onFailure = [error](TreeStep, const std::string&, const FileError& failure) {
            *error = failure;
        };
    return ClearTree(name, removal);
}

namespace {

// One folder on the way down a tree's removal.
struct TreeLevel
{
    std::string name;
    // Empty until the folder is reached, and again after it is let go to save descriptors. The
    // listing stays, so a folder opened again goes on at its next entry.
    std::optional<FolderHandle> handle;
    // Its entries, listed once when it is first reached, and the next to take.
    std::optional<std::vector<std::pair<std::string, EntryType>>> entries;
    std::size_t next = 0;
    bool stays = false; // it holds something kept or something that failed
};

} // namespace

// Goes on after a failure, to remove as much as it can: what cannot go is reported and its parents
// stay. Kept entries are no failure, so true can come back with the folder still there. The flag
// in the removal is not reset here, so one that failed before gives false again.
bool FolderHandle::ClearTree(std::string_view name, TreeRemoval& removal) const
{
    // Shared by the calls below: fail passes on whatever the last failed call left here, so it
    // must run before another call can overwrite it.
    FileError error;
    auto fail = [&](TreeStep step, const std::string& path) {
        removal.failed = true;
        if (removal.onFailure)
            removal.onFailure(step, path, error);
    };
    if (!CheckName(name, &error)) {
        fail(TreeStep::Open, PathOf(name));
        return false;
    }
    const EntryStat info = Stat(name);
    if (info.type == EntryType::Missing)
        return !removal.failed;
    // A file or a link of that name is removed itself; what a link points to is not touched.
    if (info.type != EntryType::Folder) {
        if (!Remove(name, &error))
            fail(TreeStep::RemoveFile, PathOf(name));
        return !removal.failed;
    }
    // The folders from `name` down to the one being cleared. Only the deepest
    // few keep their handles, so no depth runs out of descriptors or stack.
    std::vector<TreeLevel> levels;
    levels.push_back(TreeLevel{std::string(name), std::nullopt, std::nullopt, 0, false});
    std::string unreached; // the folder that could not be opened
    auto reach = [&]() -> const FolderHandle* {
        // Finds the deepest level that still has a handle. When none has one, held is 0 and the
        // way down starts again from this folder.
        std::size_t held = levels.size();
        while (held > 0 && !levels[held - 1].handle)
            --held;
        for (std::size_t i = held; i < levels.size(); ++i) {
            const FolderHandle& parent = i == 0 ? *this : *levels[i - 1].handle;
            levels[i].handle = parent.Child(levels[i].name, false, 0, &error);
            if (!levels[i].handle) {
                unreached = parent.PathOf(levels[i].name);
                return nullptr;
            }
            // Lets go of the level 32 above the one just opened: opening level 32 closes level 0.
            // With 100 levels, 68 to 99 stay open; once those are cleared, level 67 is reached
            // again from the top.
            if (i >= kHeldFolders)
                levels[i - kHeldFolders].handle.reset();
        }
        if (levels.size() > kHeldFolders)
            levels[levels.size() - kHeldFolders - 1].handle.reset();
        return &*levels.back().handle;
    };
    // The folder of the deepest level goes from its parent (or stays, with the reason).
    auto leave = [&](bool removeIt) {
        // Copied first, since pop_back destroys the level along with its handle. The parent is
        // reached only after that, as the new deepest level.
        const std::string folderName = levels.back().name;
        levels.pop_back();
        const FolderHandle* parent = levels.empty() ? this : reach();
        if (removeIt && parent && parent->RemoveFolder(folderName, &error))
            return;
        if (removeIt)
            fail(parent ? TreeStep::RemoveFolder : TreeStep::Open,
                 parent ? parent->PathOf(folderName) : unreached);
        // Passes the mark upwards: a folder that stays keeps its parent, and so on up to the top,
        // so no removal is tried on a folder known to hold something.
        if (!levels.empty())
            levels.back().stays = true;
    };
    while (!levels.empty()) {
        const FolderHandle* folder = reach();
        if (!folder) {
            // The deepest level is dropped even when a folder further up could not be opened, so
            // each failure shortens the list and the loop ends.
            fail(TreeStep::Open, unreached);
            leave(false);
            continue;
        }
        // This reference and the folder pointer point into levels, so neither may be used after a
        // level is added or taken away.
        TreeLevel& level = levels.back();
        if (!level.entries) {
            level.entries = folder->List(&error);
            if (!level.entries) {
                fail(TreeStep::List, folder->Path());
                leave(false);
                continue;
            }
        }
        // A copy of the name, so that it outlives the references into the listing. Files go in
        // this pass until a subfolder turns up, which is then cleared before the rest.
        std::optional<std::string> below;
        while (!below && level.next < level.entries->size()) {
            // next moves on before the entry is handled, so a subfolder or a failed entry is not
            // taken a second time when this level is reached again.
            const auto& [entry, type] = (*level.entries)[level.next++];
            // Asked before anything is removed. A kept folder is not entered, so all beneath it
            // stays too.
            if (removal.keep && removal.keep(entry, type)) {
                removal.kept = true;
                level.stays = true;
            } else if (type == EntryType::Folder) {
                below = entry;
            } else if (!folder->Remove(entry, &error)) {
                fail(TreeStep::RemoveFile, folder->PathOf(entry));
                level.stays = true;
            }
        }
        if (below) {
            levels.push_back(TreeLevel{*below, std::nullopt, std::nullopt, 0, false});
            continue;
        }
        // Nothing more to go here: the folder goes, unless it holds what stays.
        leave(!level.stays);
    }
    return !removal.failed;
}

bool FolderHandle::Sync(FileError* error) const
{
    // Makes the folder's entries last, such as a rename just done in it; the contents of its files
    // need their own sync.
    if (::fsync(m_fd) != 0)
        return Fail(error, errno);
    ReportFileEvent(FileEvent::SyncFolder, m_path);
    return true;
}

bool FolderHandle::SyncFileSystem(FileError* error) const
{
    // Writes out the whole file system that holds this folder, so one call can stand in for many
    // single syncs, at the cost of waiting for other programs' data too.
    if (::syncfs(m_fd) != 0)
        return Fail(error, errno);
    ReportFileEvent(FileEvent::SyncFileSystem, m_path);
    return true;
}

} // namespace platform
