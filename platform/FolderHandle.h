// Files and folders reached through an open folder, one name at a time: a
// folder is opened once (its own path is trusted), and everything below it is
// reached by single names that are never followed when they are symbolic
// links. What lies below a folder that others may write (a host's data folder,
// a staging folder) can thus not send a write or a removal elsewhere by a link.
// Every failure is reported with the system's error number and text. What a
// handle makes has exactly the mode asked for, or, made for every driver run
// from the program folder, that mode with the sharing of the folder it is
// made in on top (SharedMode).
#pragma once

#include "platform/FileRead.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// A failed call: the system's error number (0 when the refusal is our own) and
// its text.
struct FileError
{
    int code = 0;
    std::string text;
};

enum class EntryType
{
    Missing,
    File,
    Folder,
    Symlink,
    Other, // a device, pipe or socket
};

struct EntryStat
{
    EntryType type = EntryType::Missing;
    std::uint64_t size = 0;
    unsigned mode = 0; // the permission bits (07777)
};

// The mode of a file or folder that a FolderHandle makes: exactly `bits`,
// whatever the process's mask; shared (SharedMode), `bits` with at least the
// sharing of the folder it is made in (FolderSharing: read and written by
// everyone that folder lets write; made by root, the folder owner's), so that
// the driver of another user of the program folder can read, finish, roll
// back, replace or remove it. Only what a call makes gets the mode: a file or
// folder found in its place keeps its own.
struct NewEntryMode
{
    // A plain mode is an exact one.
    constexpr NewEntryMode(unsigned modeBits) : bits(modeBits) {}
    unsigned bits;
    bool shared = false;
};

// `bits` with at least the sharing of the folder the entry is made in.
constexpr NewEntryMode SharedMode(unsigned bits)
{
    NewEntryMode mode(bits);
    mode.shared = true;
    return mode;
}

// True for a name that is one component: not empty, not "." or "..", no "/"
// and no zero byte.
bool IsSingleName(std::string_view name);

// Six letters and digits at random: the part of a temporary's name that keeps
// it apart from others (CreateTemp, CreateTempFolder). Any thread.
std::string RandomLetters();

// The steps of a tree's removal that can fail.
enum class TreeStep
{
    Open,         // a sub-folder could not be opened
    List,         // a folder could not be read
    RemoveFile,   // a file, link or other entry could not be removed
    RemoveFolder, // an emptied folder could not be removed
};

// How ClearTree removes a tree, and what it found.
struct TreeRemoval
{
    // Called for each entry below the tree; true leaves it (a folder with
    // everything in it), and the folders that hold it stay too. Empty: nothing is kept.
    std::function<bool(std::string_view name, EntryType type)> keep;
    // Called for each failure (with the entry's path); the walk goes on.
    std::function<void(TreeStep step, const std::string& path, const FileError& error)> onFailure;
    bool failed = false; // something that was to go is still there
    bool kept = false;   // something was left by `keep`
};

// An open file; closed by the destructor.
class FileHandle
{
public:
    FileHandle() = default;
    ~FileHandle();
    FileHandle(FileHandle&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    // Writes every byte at the current position.
    bool Write(std::string_view bytes, FileError* error);
    // Reads up to `size` bytes; the count read (0 at the end), -1 on failure.
    std::int64_t Read(char* buffer, std::size_t size, FileError* error);
    // Writes the file's data to the disk.
    bool Sync(FileError* error);
    bool SetMode(unsigned mode, FileError* error);
    std::optional<EntryStat> Stat(FileError* error) const;
    void Close();

private:
    friend class FolderHandle;
    explicit FileHandle(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

// An open folder.
class FolderHandle
{
public:
    FolderHandle() = default;
    ~FolderHandle();
    FolderHandle(FolderHandle&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path))
    {}
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    // Opens the folder at `path`; the path itself is trusted (links on the way
    // to it are followed).
    static std::optional<FolderHandle> Open(const std::string& path, FileError* error);

    bool IsOpen() const { return m_fd >= 0; }
    // The folder's path as it was reached (for log lines and messages).
    const std::string& Path() const { return m_path; }
    std::string PathOf(std::string_view name) const { return m_path + "/" + std::string(name); }

    // A second handle of the same folder.
    std::optional<FolderHandle> Duplicate(FileError* error) const;
    // The sub-folder `name`, never through a link; with `create` it is made
    // with `mode` when missing.
    std::optional<FolderHandle> Child(std::string_view name, bool create, NewEntryMode mode,
                                      FileError* error) const;
    // What `name` is, without following a link; Missing when absent.
    EntryStat Stat(std::string_view name) const;
    // The entries (without "." and ".."), in the system's order.
    std::optional<std::vector<std::pair<std::string, EntryType>>> List(FileError* error) const;

    // Opens the regular file `name` for reading; a link or anything but a file is refused.
    std::optional<FileHandle> OpenRead(std::string_view name, FileError* error) const;
    // Reads the regular file `name` whole, at most `bound` bytes (ReadBoundedFile);
    // a link or anything but a file is refused.
    FileRead ReadBounded(std::string_view name, std::size_t bound) const;
    // Makes the file `name`, which must not exist, with `mode` for writing.
    std::optional<FileHandle> CreateNew(std::string_view name, NewEntryMode mode, FileError* error) const;
    // Makes a new file named `prefix`, six random letters and digits and
    // `suffix`; its name goes to *name.
    std::optional<FileHandle> CreateTemp(std::string_view prefix, std::string_view suffix, NewEntryMode mode,
                                         std::string* name, FileError* error) const;
    // Makes a new folder named `prefix` and six random letters and digits,
    // with `mode` (0700: the user's alone).
    std::optional<FolderHandle> CreateTempFolder(std::string_view prefix, NewEntryMode mode,
                                                 std::string* name, FileError* error) const;

    // Renames `from` of this folder to `to` of `target`, replacing a file there.
    bool Rename(std::string_view from, const FolderHandle& target, std::string_view to,
                FileError* error) const;
    // Puts the complete file `from` of this folder in place of `to` of
    // `target`, so that a power cut leaves either the old file or the whole
    // new one, never an empty one: the file's data reaches the disk before the
    // rename, and (with `syncFolder`) the target folder's entries after it.
    // Every file that replaces another by a rename goes through here; a run of
    // renames into one folder may sync the folder once at its end instead,
    // and a batch of many files may be synced at once by SyncFileSystem
    // before its plain Renames.
    bool ReplaceDurably(std::string_view from, const FolderHandle& target, std::string_view to,
                        FileError* error, bool syncFolder = true) const;
    // Writes the file `name`'s data to the disk (a regular file, never through a link).
    bool SyncFile(std::string_view name, FileError* error) const;
    // A second name `to` for the file `from`, both in this folder; `to` must not exist.
    bool Link(std::string_view from, std::string_view to, FileError* error) const;
    // A second name `to` in `target` for the file `from` of this folder (same
    // file system); `to` must not exist.
    bool Link(std::string_view from, const FolderHandle& target, std::string_view to, FileError* error) const;
    // Removes the file or link `name` (a link itself, never its target).
    bool Remove(std::string_view name, FileError* error) const;
    // Removes the empty folder `name`.
    bool RemoveFolder(std::string_view name, FileError* error) const;
    // Removes `name` and, for a folder, everything below it; links are removed,
    // never followed. True when nothing of it is left (also when it was missing).
    // Any depth: the walk holds a bounded number of folders open and does not recurse.
    bool RemoveTree(std::string_view name, FileError* error) const;
    // The same, leaving what `removal.keep` keeps (see TreeRemoval); each
    // failure is reported and the walk goes on. True when everything that was
    // to go has gone; `name` itself stays when it holds something kept.
    bool ClearTree(std::string_view name, TreeRemoval& removal) const;
    // Writes the folder's entries to the disk.
    bool Sync(FileError* error) const;
    // Writes everything of the file system that holds this folder to the disk,
    // in one call: the data of a batch of files written below it, far faster
    // than syncing them one by one (each sync waits for the disk).
    bool SyncFileSystem(FileError* error) const;

private:
    FolderHandle(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
    // Gives the entry open as `fd`, just made here with exactly `mode.bits`,
    // the sharing of this folder on top when `mode` is shared.
    void Share(int fd, NewEntryMode mode) const;
    int m_fd = -1;
    std::string m_path;
};

} // namespace platform
