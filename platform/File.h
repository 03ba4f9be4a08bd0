// Files the log and the settings write: an append-only file that can keep
// other processes' writers out, an open-append-close helper, a whole-file
// replacement that a failure cannot cut short, and a rename that never replaces.
// Files and folders made here hold what the driver received and did: they are
// shared with exactly the writers of the folder they are made in
// (FolderSharing: the user's alone, 0600 and folders 0700, where only the
// folder's owner writes), never with its readers; a whole-file replacement is
// the user's alone unless its caller says it is shared, or holds no secret
// and keeps the mode of the file it replaces.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// A file opened for appending; closed by the destructor.
class AppendFile
{
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens (creating it when missing, with the sharing of its folder; one of
    // this user found there is given that sharing too), never truncating. With denyOtherWriters
    // an advisory exclusive lock is taken without waiting, so a second process
    // of this program fails to open the same file. On failure returns false
    // and fills *error with the system's text.
    bool Open(const std::string& path, bool denyOtherWriters, std::string* error);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    // Current length in bytes; -1 on failure.
    std::int64_t Size() const;
    // Writes all bytes at the end; false (with *error) on failure.
    bool Append(std::string_view bytes, std::string* error);

private:
    int m_fd = -1;
};

// Appends the bytes to the file (created when missing, shared as AppendFile's)
// and closes it again; false when it cannot be opened or written.
bool AppendToFile(const std::string& path, std::string_view bytes);

// Who may read a file that ReplaceFileWhole writes.
enum class WholeFileMode
{
    Private,  // the user only (0600): the file may hold what the user typed or was sent
    Shared,   // the sharing of its folder (FolderSharing): every driver run from the folder uses it
    KeepMode, // as the file it replaces (a new file: as the process's mask allows)
};

// Writes the bytes to a new file beside `path` ("<path>.new-<pid>"), syncs it,
// renames it over `path` and syncs the folder: the old file stays whole until
// the new one is complete and on the disk, and no temporary is left behind on
// failure (a process killed in between leaves one; see
// WholeFileTemporaryWriter). False (with *error) on any failure.
bool ReplaceFileWhole(const std::string& path, std::string_view bytes, std::string* error,
                      WholeFileMode mode = WholeFileMode::Private);

// The id of the process that wrote `name` when it is the name of a temporary
// of ReplaceFileWhole ("<file>.new-<pid>") or one of WholeFileTemporaryPath;
// 0 for any other name.
int WholeFileTemporaryWriter(std::string_view name);

// A fresh path for a temporary of a write of the whole file `path`, in its
// folder: ".<file>.<n>.new-<pid>", hidden, its own to one writer (n counts the
// temporaries this process named) and known to WholeFileTemporaryWriter, so
// that a start removes it once its writer is gone. Any thread may call it.
std::string WholeFileTemporaryPath(const std::string& path);

// Puts the complete file `from` in place of `to` (same file system): its data
// is synced before the rename and the folder of `to` after it, so that a power
// cut leaves the old file or the whole new one. For callers that hold paths;
// FolderHandle::ReplaceDurably is the same through open folders.
bool ReplaceFileByRename(const std::string& from, const std::string& to, std::string* error);

// Renames `from` to `to` only when `to` does not exist; false (with *error)
// otherwise or on any failure.
bool RenameNoReplace(const std::string& from, const std::string& to, std::string* error);

// Makes the folder (its parent must exist) with mode 0700; true when it exists
// as a folder afterwards (one made earlier keeps its mode).
bool CreatePrivateDirectory(const std::string& path);
// The same for every missing folder of the path.
bool CreatePrivateDirectories(const std::string& path);
// Makes the folder (its parent must exist) with the sharing of its parent
// (FolderSharing), never through a link; one of this user found there is
// given at least that sharing. True when it exists as a folder afterwards;
// otherwise `error` (when given) takes the system's error number.
bool CreateSharedDirectory(const std::string& path, int* error = nullptr);
// The same for every missing folder of the path, each with its parent's sharing.
bool CreateSharedDirectories(const std::string& path);
// Whether this process, as its effective user and groups, may make and remove
// entries in the folder `path` (write and search it); false, with errno, where
// its mode or a read-only file system forbids it, and where it cannot be asked
// (a missing folder).
bool MayWriteFolder(const std::string& path);
// The same for the folder open as `folderFd`.
bool MayWriteOpenFolder(int folderFd);
// Makes an empty file with the sharing of its folder when it is missing (one
// of this user found there is given at least that sharing, its content kept);
// true when it exists afterwards.
bool CreateSharedFile(const std::string& path);
// Gives the file `path`, when it is there and this user's, at least the
// sharing of its folder; a link in its place is left alone. The file is never
// opened for reading or writing, so the record locks this process holds on
// it through another descriptor (a database's) stay.
void ShareFoundFile(const std::string& path);

// Makes a file of exactly `size` bytes without writing them (a sparse file);
// for tests that need a large file quickly.
bool CreateSparseFile(const std::string& path, std::int64_t size);

} // namespace platform
