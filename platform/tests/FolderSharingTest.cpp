#include "platform/FolderSharing.h"

#include "testsupport/TempFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using platform::FolderSharing;

namespace {

struct stat StatOf(const std::string& path)
{
    struct stat info = {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

unsigned ModeOf(const std::string& path)
{
    return StatOf(path).st_mode & 07777;
}

// Makes the file `path` with exactly `mode`; true when made.
bool MakeFile(const std::string& path, mode_t mode)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
    const bool made = fd >= 0 && fchmod(fd, mode) == 0;
    if (fd >= 0)
        close(fd);
    return made;
}

// Gives the entry `path` the sharing `sharing` by `fit`, as its maker does.
bool GiveTo(const std::string& path, const FolderSharing& sharing, FolderSharing::Fit fit)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool given = sharing.Give(fd, fit);
    close(fd);
    return given;
}

} // namespace

// Whoever the folder lets write (write and enter) reads and writes what its
// drivers share, and nobody else; a folder made there passes its group on.
TEST(FolderSharing, ModesFollowWhoMayWriteTheFolder)
{
    struct Case
    {
        unsigned folderMode;
        unsigned fileMode;
        unsigned madeFolderMode;
        bool groupWrites;
        bool anyoneWrites;
    };
    for (const Case& c : {Case{0755, 0600, 0700, false, false}, Case{0700, 0600, 0700, false, false},
                          Case{0750, 0600, 0700, false, false}, Case{0760, 0600, 0700, false, false},
                          Case{02775, 0660, 02770, true, false}, Case{0770, 0660, 02770, true, false},
                          Case{0777, 0666, 0777, true, true}, Case{01777, 0666, 0777, true, true},
                          Case{0757, 0606, 0707, false, true}}) {
        SCOPED_TRACE(std::to_string(c.folderMode));
        const FolderSharing sharing(c.folderMode, 1000, 100);
        EXPECT_EQ(sharing.FileMode(), c.fileMode);
        EXPECT_EQ(sharing.FolderMode(), c.madeFolderMode);
        EXPECT_EQ(sharing.GroupWrites(), c.groupWrites);
        EXPECT_EQ(sharing.AnyoneWrites(), c.anyoneWrites);
    }
}

// An entry lets one who may not write the folder open it when it grants
// reading or writing to anyone beyond the folder's writers.
TEST(FolderSharing, AnEntryOpenToMoreThanTheWritersIsSeen)
{
    constexpr unsigned kGroup = 100;
    constexpr unsigned kOtherGroup = 200;
    struct Case
    {
        const char* name;
        unsigned folderMode;
        unsigned mode;
        unsigned group;
        bool opensToNonWriters;
    };
    for (const Case& c : {
             Case{"the owner's alone, owner's folder", 0755, 0600, kGroup, false},
             Case{"readable by all, owner's folder", 0755, 0644, kGroup, true},
             Case{"readable by its group, owner's folder", 0755, 0640, kGroup, true},
             Case{"writable by its group only, owner's folder", 0755, 0620, kGroup, true},
             Case{"the group's, group's folder", 02775, 0660, kGroup, false},
             Case{"the owner's alone, group's folder", 02775, 0600, kGroup, false},
             Case{"readable by all, group's folder", 02775, 0664, kGroup, true},
             Case{"of another group, group's folder", 02775, 0660, kOtherGroup, true},
             Case{"anyone's, anyone's folder", 0777, 0666, kOtherGroup, false},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FolderSharing(c.folderMode, 1000, kGroup).OpensToNonWriters(c.mode, c.group),
                  c.opensToNonWriters);
    }
}

// A new entry gets the sharing exactly, whatever the mask made it; one found
// made keeps what it has besides; a file with another name is never changed.
TEST(FolderSharing, OnlyAFileOfOneNameIsGivenTheSharing)
{
    const CTempFolder folder;
    const FolderSharing group(02775, geteuid(), getegid());
    const std::string made = folder / "made";
    ASSERT_TRUE(MakeFile(made, 0600));
    EXPECT_TRUE(GiveTo(made, group, FolderSharing::Fit::Exact));
    EXPECT_EQ(ModeOf(made), 0660u);

    const std::string wider = folder / "wider";
    ASSERT_TRUE(MakeFile(wider, 0644));
    EXPECT_TRUE(GiveTo(wider, group, FolderSharing::Fit::AtLeast));
    EXPECT_EQ(ModeOf(wider), 0664u) << "a wider choice of its user stays";
    EXPECT_TRUE(GiveTo(wider, group, FolderSharing::Fit::Exact));
    EXPECT_EQ(ModeOf(wider), 0660u);

    const std::string sub = folder / "sub";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    EXPECT_TRUE(GiveTo(sub, group, FolderSharing::Fit::AtLeast));
    EXPECT_EQ(ModeOf(sub), 02770u);

    // A private file of the user, linked in under a second name.
    const std::string secret = folder / "secret";
    const std::string linked = folder / "linked";
    ASSERT_TRUE(MakeFile(secret, 0600));
    ASSERT_EQ(link(secret.c_str(), linked.c_str()), 0);
    for (auto fit : {FolderSharing::Fit::Exact, FolderSharing::Fit::AtLeast}) {
        EXPECT_FALSE(GiveTo(linked, group, fit));
        EXPECT_EQ(ModeOf(secret), 0600u) << "a file with another name was changed";
    }

    // Opened only as a place (no record lock of the process ends with it).
    const int place = open(made.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    ASSERT_GE(place, 0);
    ASSERT_EQ(chmod(made.c_str(), 0600), 0);
    EXPECT_TRUE(group.Give(place, FolderSharing::Fit::AtLeast));
    close(place);
    EXPECT_EQ(ModeOf(made), 0660u);
}

// What another user made is theirs: it is never changed. What root makes
// belongs to the folder's owner and takes the folder's group.
TEST(FolderSharing, RootGivesWhatItMakesToTheFoldersOwnerAndChangesNoOtherUsersEntry)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "entries of other users need root; run as root to check this";
    constexpr uid_t kOwner = 64001;
    constexpr gid_t kGroup = 64000;
    const CTempFolder folder;
    const FolderSharing sharing(02775, kOwner, kGroup);

    const std::string rootsFile = folder / "roots";
    ASSERT_TRUE(MakeFile(rootsFile, 0600));
    EXPECT_TRUE(GiveTo(rootsFile, sharing, FolderSharing::Fit::Exact));
    struct stat info = StatOf(rootsFile);
    EXPECT_EQ(info.st_uid, kOwner);
    EXPECT_EQ(info.st_gid, kGroup);
    EXPECT_EQ(info.st_mode & 07777, 0660u);

    const std::string rootsFolder = folder / "folder";
    ASSERT_EQ(mkdir(rootsFolder.c_str(), 0700), 0);
    EXPECT_TRUE(GiveTo(rootsFolder, sharing, FolderSharing::Fit::Exact));
    info = StatOf(rootsFolder);
    EXPECT_EQ(info.st_uid, kOwner);
    EXPECT_EQ(info.st_gid, kGroup);
    EXPECT_EQ(info.st_mode & 07777, 02770u);

    const std::string othersFile = folder / "others";
    ASSERT_TRUE(MakeFile(othersFile, 0600));
    ASSERT_EQ(chown(othersFile.c_str(), 64002, 64002), 0);
    EXPECT_FALSE(GiveTo(othersFile, sharing, FolderSharing::Fit::Exact));
    info = StatOf(othersFile);
    EXPECT_EQ(info.st_uid, 64002u);
    EXPECT_EQ(info.st_gid, 64002u);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}
