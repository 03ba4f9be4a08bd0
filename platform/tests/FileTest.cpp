/*
 * Runs the platform file helpers against real files in a temporary folder and checks contents,
 * modes, owners and locks afterwards. Three themes recur: a replacement goes through a temporary
 * and a rename, so the old file stays whole until the new one is ready; shared files and folders
 * take their mode from the folder they are made in, not from the process's mask; and links are
 * refused instead of followed. Modes are set with chmod after creation, because the mask would cut
 * those given to mkdir. Some ownership checks run only as root.
 */
#include "platform/File.h"

#include "platform/FileEvents.h"
#include "platform/Process.h"
#include "platform/tests/ScopedMask.h"
#include "testsupport/TempFolder.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class FileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The name carries only the process id, so the tests of one process reuse it in turn, and
        // TearDown has to clear it between them.
        m_dir = fs::temp_directory_path() / ("tickpump-file-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
        // Only its owner writes it, whatever the mask: what is made in it is the user's alone.
        fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::replace);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

} // namespace

TEST_F(FileTest, RenameNoReplaceRefusesAnExistingTarget)
{
    ASSERT_TRUE(platform::AppendToFile((m_dir / "a").string(), "A"));
    ASSERT_TRUE(platform::AppendToFile((m_dir / "b").string(), "B"));
    std::string error;
    EXPECT_FALSE(platform::RenameNoReplace((m_dir / "a").string(), (m_dir / "b").string(), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadFileBytes(m_dir / "b"), "B");
    // The same source is renamed again, now to a free name, which also shows that the refusal left
    // "a" in place.
    EXPECT_TRUE(platform::RenameNoReplace((m_dir / "a").string(), (m_dir / "c").string(), &error));
    EXPECT_EQ(ReadFileBytes(m_dir / "c"), "A");
    EXPECT_FALSE(fs::exists(m_dir / "a"));
}

TEST_F(FileTest, AppendFileKeepsContentAndKeepsOtherWritersOut)
{
    auto path = (m_dir / "log").string();
    ASSERT_TRUE(platform::AppendToFile(path, "old"));
    platform::AppendFile first;
    std::string error;
    ASSERT_TRUE(first.Open(path, true, &error));
    EXPECT_TRUE(first.Append("new", &error));
    // The size includes what the file held before it was opened: 3 bytes of "old" and 3 of "new".
    EXPECT_EQ(first.Size(), 6);
    platform::AppendFile second;
    // Refused even though both handles belong to one process, which a plain fcntl record lock
    // would not do. Passing false, as below, does not ask for sole writing and so gets in.
    EXPECT_FALSE(second.Open(path, true, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(second.Open(path, false, &error));
    first.Close();
    EXPECT_EQ(ReadFileBytes(path), "oldnew");
}

TEST_F(FileTest, SparseFileHasTheSize)
{
    auto path = (m_dir / "big").string();
    ASSERT_TRUE(platform::CreateSparseFile(path, 10'485'760));
    EXPECT_EQ(fs::file_size(path), 10'485'760u);
}

TEST_F(FileTest, AWholeReplacementIsOnTheDiskBeforeAndAfterItsRename)
{
    const std::string path = (m_dir / "settings.ini").string();
    ASSERT_TRUE(platform::AppendToFile(path, "old"));
    std::vector<platform::FileEvent> events;
    std::string renamed;
    platform::SetFileEventObserver([&](platform::FileEvent event, const std::string& name) {
        events.push_back(event);
        if (event == platform::FileEvent::Rename)
            renamed = name;
    });
    std::string error;
    const bool ok = platform::ReplaceFileWhole(path, "new", &error);
    // The observer refers to this test's local variables, so it is removed before an assertion can
    // return and leave it dangling.
    platform::SetFileEventObserver({});
    ASSERT_TRUE(ok) << error;
    // The order is the point: the content is synced before the rename, so the name cannot lead to
    // unfinished data after a power loss, and the folder is synced last so that the rename itself
    // lasts.
    EXPECT_EQ(events,
              (std::vector<platform::FileEvent>{platform::FileEvent::SyncFile, platform::FileEvent::Rename,
                                                platform::FileEvent::SyncFolder}));
    EXPECT_EQ(renamed, path);
    EXPECT_EQ(ReadFileBytes(path), "new");
}

TEST_F(FileTest, AWholeReplacementIsPrivateUnlessItsCallerKeepsTheMode)
{
    struct Case
    {
        const char* name;
        platform::WholeFileMode mode;
        bool existed;
        fs::perms before;
        fs::perms after; // none: the process's default for a new file
    };
    const fs::perms readable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read; // 0644
    const fs::perms owner = fs::perms::owner_read | fs::perms::owner_write;
    const fs::perms shared = readable | fs::perms::group_write; // 0664
    const Case cases[] = {
        {"a private file that was readable", platform::WholeFileMode::Private, true, readable, owner},
        {"a new private file", platform::WholeFileMode::Private, false, {}, owner},
        {"a kept mode, readable", platform::WholeFileMode::KeepMode, true, readable, readable},
        {"a kept mode, group-writable", platform::WholeFileMode::KeepMode, true, shared, shared},
        {"a kept mode, owner only", platform::WholeFileMode::KeepMode, true, owner, owner},
        {"a kept mode, new", platform::WholeFileMode::KeepMode, false, {}, fs::perms::none},
    };
    // The default of a new file: 0666 without the process's mask.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // The mask can only be read by setting it, hence the two calls above. With a mask of 022 this
    // gives 0644.
    const fs::perms created = static_cast<fs::perms>(0666 & ~mask);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (m_dir / "rates.xml").string();
        // Each case starts without the file; otherwise the append below would add to the previous
        // case's "new" and meet its mode.
        fs::remove(path);
        if (c.existed) {
            ASSERT_TRUE(platform::AppendToFile(path, "old"));
            fs::permissions(path, c.before, fs::perm_options::replace);
        }
        std::string error;
        ASSERT_TRUE(platform::ReplaceFileWhole(path, "new", &error, c.mode)) << error;
        EXPECT_EQ(ReadFileBytes(path), "new");
        // fs::perms::none in the table stands for the process default, which is known only at run
        // time.
        const fs::perms expected = c.after == fs::perms::none ? created : c.after;
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::mask, expected);
    }
}

TEST_F(FileTest, TheTemporaryOfAWholeReplacementNamesItsWriter)
{
    const std::string path = (m_dir / "user.set").string();
    // Must match the temporary name that ReplaceFileWhole uses here; otherwise the leftover below
    // would not be in its way.
    const std::string temporary = path + ".new-" + std::to_string(::getpid());
    // One an earlier process of the same id left, with a mode of its own.
    ASSERT_TRUE(platform::AppendToFile(temporary, "stale and longer"));
    fs::permissions(temporary, fs::perms::all, fs::perm_options::replace);
    std::string error;
    ASSERT_TRUE(platform::ReplaceFileWhole(path, "new", &error, platform::WholeFileMode::KeepMode)) << error;
    // The leftover is longer than "new", so reusing it without emptying it would leave a tail of
    // old bytes.
    EXPECT_EQ(ReadFileBytes(path), "new");
    EXPECT_FALSE(fs::exists(temporary));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::mask, static_cast<fs::perms>(0666 & ~mask))
        << "a new file, not the leftover's mode";

    EXPECT_EQ(platform::WholeFileTemporaryWriter("user.set.new-" + std::to_string(::getpid())), ::getpid());
    // A writer is recognised only after a non-empty base name and ".new-", as digits without a
    // leading zero and with nothing behind them. Otherwise the answer is 0. The ten-digit number
    // is refused although it would fit an int.
    const std::pair<const char*, int> names[] = {
        {"rates.xml.new-1234", 1234},
        {"a.new-7", 7},
        {".new-7", 0},
        {"user.set", 0},
        {"user.set.new-", 0},
        {"user.set.new-01", 0},
        {"user.set.new-12x", 0},
        {"user.set.new-1234567890", 0},
    };
    for (const auto& [name, pid] : names)
        EXPECT_EQ(platform::WholeFileTemporaryWriter(name), pid) << name;
}

TEST_F(FileTest, EachWriteOfAFileHasATemporaryOfItsOwnThatNamesItsWriter)
{
    const std::string path = (m_dir / "block.zip").string();
    const std::string first = platform::WholeFileTemporaryPath(path);
    // Nothing is created between the two calls, so the names cannot differ merely because the
    // first was found taken.
    const std::string second = platform::WholeFileTemporaryPath(path);
    EXPECT_NE(first, second);
    for (const auto& temporary : {first, second}) {
        const fs::path name(temporary);
        // The temporary lies in the target's own folder, which keeps the final rename within one
        // file system.
        EXPECT_EQ(name.parent_path(), m_dir);
        EXPECT_TRUE(name.filename().string().starts_with(".block.zip.")) << temporary;
        EXPECT_EQ(platform::WholeFileTemporaryWriter(name.filename().string()), ::getpid()) << temporary;
    }
    // A path without a folder part gets a bare name back, with no "./" or "/" put in front.
    EXPECT_TRUE(platform::WholeFileTemporaryPath("a").starts_with(".a."));
}

namespace {

// Reads the mode with lstat, so a link would be judged itself and not its target. The 07777 keeps
// the set-group-id bit, without which 02770 and 0770 would look alike.
unsigned ModeOf(const fs::path& path)
{
    struct stat info = {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

} // namespace

// What the drivers of a folder share (logs, the store, the folder's settings)
// is made for exactly those the folder lets write, whatever the mask, and
// what this user made there before gets at least that; a user's own file
// stays private.
TEST_F(FileTest, SharedFilesAndFoldersTakeTheSharingOfTheirFolder)
{
    // This mask strips all group and other bits from anything newly made, so the wider modes
    // expected below can only come from being set explicitly.
    const ScopedMask mask(077);
    struct Case
    {
        const char* name;
        mode_t folderMode;
        unsigned fileMode;
        unsigned madeFolderMode;
    };
    // Access goes to those who may write the folder, not to those who may only read it: 02775 lets
    // others read, yet its files get 0660. Folders made for a group carry the set-group-id bit
    // even where the parent lacks it, so that entries inside them keep the group.
    for (const Case& c :
         {Case{"only its owner writes", 0755, 0600, 0700}, Case{"its group writes", 02775, 0660, 02770},
          Case{"its group writes, no set-group-id bit", 0770, 0660, 02770},
          Case{"anyone writes", 0777, 0666, 0777}}) {
        SCOPED_TRACE(c.name);
        // The number is printed in decimal, so 0755 becomes "493"; it only has to differ between
        // the cases.
        const fs::path folder = m_dir / std::to_string(c.folderMode);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        std::string error;

        ASSERT_TRUE(platform::AppendToFile(folder / "Error.inf", "line"));
        platform::AppendFile log;
        ASSERT_TRUE(log.Open(folder / "tickpump_log.inf", true, &error)) << error;
        ASSERT_TRUE(platform::ReplaceFileWhole(folder / "SettingPort.ini", "PORT=80;", &error,
                                               platform::WholeFileMode::Shared))
            << error;
        ASSERT_TRUE(
            platform::ReplaceFileWhole(folder / "user.set", "me", &error, platform::WholeFileMode::Private))
            << error;
        ASSERT_TRUE(platform::CreateSharedDirectory(folder / "log"));
        // Both levels are new here, and the intermediate "a" must get the same sharing as "b".
        ASSERT_TRUE(platform::CreateSharedDirectories(folder / "a/b"));
        ASSERT_TRUE(platform::CreateSharedDirectories(folder / "data"));
        ASSERT_TRUE(platform::CreateSharedFile(folder / "data/data.st"));
        for (const char* file : {"Error.inf", "tickpump_log.inf", "SettingPort.ini", "data/data.st"})
            EXPECT_EQ(ModeOf(folder / file), c.fileMode) << file;
        EXPECT_EQ(ModeOf(folder / "user.set"), 0600u) << "a user's own file is shared";
        for (const char* made : {"log", "a", "a/b", "data"})
            EXPECT_EQ(ModeOf(folder / made), c.madeFolderMode) << made;

        // Made before for the user alone (an earlier version, another mask):
        // given the sharing, a wider choice kept.
        ASSERT_EQ(::chmod((folder / "Error.inf").c_str(), 0600), 0);
        ASSERT_EQ(::chmod((folder / "tickpump_log.inf").c_str(), 0644), 0);
        ASSERT_EQ(::chmod((folder / "data/data.st").c_str(), 0600), 0);
        ASSERT_EQ(::chmod((folder / "log").c_str(), 0700), 0);
        ASSERT_TRUE(platform::AppendToFile(folder / "Error.inf", "line"));
        // The handle was opened to keep other writers out, so it has to be closed before the file
        // can be opened that way again.
        log.Close();
        ASSERT_TRUE(log.Open(folder / "tickpump_log.inf", true, &error)) << error;
        ASSERT_TRUE(platform::CreateSharedFile(folder / "data/data.st"));
        ASSERT_TRUE(platform::CreateSharedDirectory(folder / "log"));
        EXPECT_EQ(ModeOf(folder / "Error.inf"), c.fileMode);
        // Sharing adds bits and takes none away: 0644 in a group folder becomes 0660 | 0644 =
        // 0664, and in an owner-only folder stays 0644.
        EXPECT_EQ(ModeOf(folder / "tickpump_log.inf"), c.fileMode | 0644u);
        EXPECT_EQ(ModeOf(folder / "data/data.st"), c.fileMode);
        EXPECT_EQ(ModeOf(folder / "log"), c.madeFolderMode);
        EXPECT_EQ(ReadFileBytes(folder / "Error.inf"), "lineline");
    }
}

// A link in place of a log file is never followed: the user's file it leads
// to is neither written nor shared.
TEST_F(FileTest, ALinkInPlaceOfAnAppendedFileIsNotFollowed)
{
    const fs::path folder = m_dir / "group";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // A group-writable folder makes a followed link visible: the secret would gain the group's
    // bits and no longer be 0600.
    ASSERT_EQ(::chmod(folder.c_str(), 02770), 0);
    const fs::path secret = m_dir / "secret";
    ASSERT_TRUE(platform::AppendToFile(secret, "mine"));
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    fs::create_symlink(secret, folder / "Error.inf");
    EXPECT_FALSE(platform::AppendToFile(folder / "Error.inf", "line"));
    platform::AppendFile log;
    std::string error;
    EXPECT_FALSE(log.Open(folder / "Error.inf", false, &error));
    EXPECT_EQ(ReadFileBytes(secret), "mine");
    EXPECT_EQ(ModeOf(secret), 0600u);
}

// Giving a database file its folder's sharing ends none of the record locks
// this process holds on it: another process still finds it locked.
TEST_F(FileTest, SharingAFoundFileKeepsTheProcesssRecordLocks)
{
    const fs::path folder = m_dir / "group";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 02770), 0);
    const std::string path = folder / "data.st";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    struct flock lock = {};
    // Start and length stay 0 from the initialiser, which locks the whole file, however long it
    // grows.
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd, F_SETLK, &lock), 0);
    // A process loses its record locks on a file as soon as it closes any descriptor of it, even
    // one the lock was not taken through. Opening and closing the file in order to change its mode
    // would therefore drop the lock.
    platform::ShareFoundFile(path);
    EXPECT_EQ(ModeOf(path), 0660u);
    // The question needs another process, since F_GETLK does not report the caller's own locks and
    // a forked child does not inherit them. The parent keeps fd open until the child has answered.
    auto probe = platform::Process::Fork([&]() -> int {
        const int other = ::open(path.c_str(), O_RDWR);
        struct flock asked = {};
        asked.l_type = F_WRLCK;
        asked.l_whence = SEEK_SET;
        // F_GETLK changes the type to F_UNLCK when the lock could be granted; anything else means
        // that the parent's lock still stands, reported as exit code 0.
        return other >= 0 && ::fcntl(other, F_GETLK, &asked) == 0 && asked.l_type != F_UNLCK ? 0 : 1;
    });
    ASSERT_TRUE(probe);
    ASSERT_TRUE(probe->WaitForExit(30000));
    EXPECT_EQ(probe->ExitStatus(), 0) << "the lock was lost";
    ::close(fd);
}

// A folder's owner who puts a link in place of one of its folders (log/, say)
// sends nothing there: every entry is made and opened in the folder itself,
// opened once without following a link, and takes that folder's sharing. So
// root neither writes where the link leads nor gives what it makes there to
// the owner of the folder it first looked at.
TEST_F(FileTest, AFolderSwappedForALinkIsNeverFollowed)
{
    const bool root = ::geteuid() == 0;
    // Plain numbers are enough for chown; no accounts with these ids need to exist.
    constexpr uid_t kOwner = 64001;
    constexpr gid_t kGroup = 64000;
    const fs::path folder = m_dir / "program";
    const fs::path elsewhere = m_dir / "elsewhere";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 02775), 0);
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    if (root) {
        ASSERT_EQ(::chown(folder.c_str(), kOwner, kGroup), 0);
    }

    // What root makes in the folder itself is its owner's.
    ASSERT_EQ(::mkdir((folder / "log").c_str(), 0700), 0);
    ASSERT_TRUE(platform::AppendToFile(folder / "log/tickpump_log.inf", "line"));
    if (root) {
        struct stat made = {};
        ASSERT_EQ(::lstat((folder / "log/tickpump_log.inf").c_str(), &made), 0);
        EXPECT_EQ(made.st_uid, ::geteuid()) << "log/ is root's: what is made in it stays root's";
        ASSERT_TRUE(platform::AppendToFile(folder / "Error.inf", "line"));
        ASSERT_EQ(::lstat((folder / "Error.inf").c_str(), &made), 0);
        // Error.inf lies directly in the folder given to kOwner, so it takes that owner and group,
        // while the file in log/ above takes those of log/.
        EXPECT_EQ(made.st_uid, kOwner);
        EXPECT_EQ(made.st_gid, kGroup);
    }

    // log/ swapped for a link to another folder.
    fs::rename(folder / "log", folder / "log.old");
    // The link leads to an existing folder that this user may write, so the refusals below cannot
    // come from a missing target or a lack of permission.
    fs::create_symlink(elsewhere, folder / "log");
    std::string error;
    EXPECT_FALSE(platform::AppendToFile(folder / "log/tickpump_error.inf", "line"));
    platform::AppendFile log;
    EXPECT_FALSE(log.Open(folder / "log/tickpump_log.inf", true, &error));
    EXPECT_FALSE(platform::ReplaceFileWhole(folder / "log/SettingPort.ini", "PORT=80;", &error,
                                            platform::WholeFileMode::Shared));
    EXPECT_FALSE(platform::ReplaceFileWhole(folder / "log/user.set", "me", &error));
    EXPECT_FALSE(platform::CreateSharedFile(folder / "log/data.st"));
    EXPECT_FALSE(platform::CreateSharedDirectory(folder / "log/sub"));
    EXPECT_FALSE(platform::CreateSharedDirectories(folder / "log/a/b"));
    // The return values alone would not show a temporary or a first folder level made before a
    // call failed; an empty target does.
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "an entry was made where the link leads";
}
