// Reading a whole file that someone else may have put in its place. In a
// folder that others may write (the program folder of a group) any file may
// be replaced by a link, a pipe or a file of any size: a file is opened
// without following a link and without waiting (a pipe never holds the
// reader), read only when it is a regular file, and never past its bound.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

enum class FileReadStatus
{
    Read,       // the whole file is in `bytes`
    TooLarge,   // longer than the bound: nothing is kept, and at most the bound and one byte were read
    NotRegular, // a pipe, device, socket or folder: opened without waiting, never read
    Link,       // a symbolic link: never followed
    Missing,    // nothing of that name (or a folder on the way is missing)
    Failed,     // it could not be opened or read: `error` holds the system's number
};

// What a read found: a file read whole, or why it was not. For a file that
// was opened (Read, TooLarge, NotRegular), its owner and permission bits.
struct FileRead
{
    FileReadStatus status = FileReadStatus::Missing;
    std::string bytes;
    std::size_t bound = 0;
    unsigned owner = 0; // the owner's user id
    unsigned mode = 0;  // the permission bits (07777)
    int error = 0;

    explicit operator bool() const { return status == FileReadStatus::Read; }
    // Why the file was not read, to follow its name in a line ("is a link,
    // which is not followed"); empty when it was read.
    std::string Why() const;
    // Whether a file read holds one user's own choices: empty when it belongs
    // to this process's user and nobody else may write it (no write bit for
    // its group or others), else "<what> <path> belongs to user <uid>
    // (<name>)" or "... is open to other users (mode 0NNN)".
    std::string NotOwnWhy(const std::string& what, const std::string& path) const;
};

// Reads the file `path` whole when it is a regular file of at most `bound`
// bytes; see FileReadStatus for every other outcome. Links on the way to the
// file are followed, the file itself never. What is allocated is at most the
// file's size and one byte (the bound and one byte for a file that grows
// while it is read). Any thread.
FileRead ReadBoundedFile(const std::string& path, std::size_t bound);

// The same for the file `name` of the folder open as `folderFd`
// (FolderHandle::ReadBounded).
FileRead ReadBoundedFileAt(int folderFd, const std::string& name, std::size_t bound);

} // namespace platform
