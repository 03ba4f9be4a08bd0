// What the files and folders that every driver run from one folder shares get
// (the store, the logs, the downloaded files, the folder's settings, the lock
// files): they are read and written by exactly those the folder lets write,
// whatever the mask of the user who made them, and by nobody else:
//
//   the folder                        files   folders
//   only its owner writes it          0600    0700
//   its group writes it (g+wx)        0660    02770, both of the folder's group
//   anyone writes it (o+wx)           0666    0777 (0606, 0707 where its group may not)
//
// and what root makes there belongs to the folder's owner, so that one start
// as root shuts nobody out. A folder made so passes its sharing on to what is
// made in it. What one user keeps for themselves (a saved sign-in) is no
// shared file: it stays 0600.
#pragma once

namespace platform {

class FolderSharing
{
public:
    // How an entry is fitted: a new one gets the sharing exactly; one found
    // made keeps the bits it has besides, so that a wider choice of its user stays.
    enum class Fit
    {
        Exact,
        AtLeast,
    };

    // The sharing of a folder with the mode `folderMode`, the owner
    // `folderOwner` and the group `folderGroup`.
    FolderSharing(unsigned folderMode, unsigned folderOwner, unsigned folderGroup);
    // The sharing of the folder open as `folderFd`, the folder an entry is
    // then made or opened in (never one looked up by name again, which a
    // link swapped in could make another folder). A folder that cannot be
    // looked at shares nothing: what is made in it is its maker's alone.
    static FolderSharing OfOpenFolder(int folderFd);

    unsigned FileMode() const;
    unsigned FolderMode() const;
    // The folder lets its group write, or anyone.
    bool GroupWrites() const;
    bool AnyoneWrites() const;
    // The folder's group writes it and not everybody does: what is made there
    // takes the folder's group.
    bool SharedByGroup() const;
    // Whether an entry with the permission bits `mode` and the group `group`
    // lets a user who may not write the folder open it.
    bool OpensToNonWriters(unsigned mode, unsigned group) const;

    // Gives the file or folder open as `fd` the sharing: the folder's group
    // where its group shares it (only a member of it can give that), the
    // folder's owner and group when this process is root, and the mode,
    // fitted by `fit`. Only an
    // entry of this process's user is changed, and a file only while it has a
    // single name: one with another name (a hard link) may be someone else's
    // file too, so it is left as it is. True when the entry was ours to change
    // and has the mode now; false with errno otherwise (EPERM: not ours, or
    // another name). `fd` may be open only as a place (O_PATH), so that a
    // file is changed without an open that could end the record locks this
    // process holds on it. Any thread.
    bool Give(int fd, Fit fit) const;

private:
    unsigned m_mode;
    unsigned m_owner;
    unsigned m_group;
};

} // namespace platform
