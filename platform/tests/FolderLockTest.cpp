#include "platform/FolderLock.h"

#include "platform/Process.h"
#include "testsupport/WaitFor.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using platform::FolderLock;

constexpr const char* kLockFile = "Folder.lock";

namespace {

class FolderLockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_folder = (std::filesystem::temp_directory_path() /
                    ("tp_folder_lock_" + std::to_string(getpid()) + "_" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                       .string();
        std::filesystem::create_directories(m_folder);
        // Only its owner writes it, whatever the mask: the lock file is the owner's alone.
        std::filesystem::permissions(m_folder, std::filesystem::perms(0755));
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }
    const std::string& Folder() const { return m_folder; }

private:
    std::string m_folder;
};

} // namespace

// Each FolderLock is its own open of the folder, so two of one process
// exclude each other as two processes would.
TEST_F(FolderLockTest, AloneOnlyWhileNoOtherHolderAndSharedBesideOthers)
{
    FolderLock first(kLockFile);
    FolderLock second(kLockFile);
    ASSERT_EQ(first.TakeAlone(Folder()), FolderLock::Take::Alone) << first.Error();
    EXPECT_TRUE(first.IsAlone());
    EXPECT_EQ(second.TakeAlone(Folder()), FolderLock::Take::HeldElsewhere);
    EXPECT_FALSE(second.Held());
    EXPECT_FALSE(second.Share(Folder())) << "not while the first is alone";
    EXPECT_TRUE(second.BusyElsewhere());
    EXPECT_FALSE(second.Held());

    ASSERT_TRUE(first.Share(Folder())) << first.Error();
    EXPECT_TRUE(first.Held());
    EXPECT_FALSE(first.IsAlone());
    ASSERT_TRUE(second.Share(Folder())) << second.Error();
    FolderLock third(kLockFile);
    EXPECT_EQ(third.TakeAlone(Folder()), FolderLock::Take::HeldElsewhere) << "two share it";
    first.Release();
    EXPECT_EQ(third.TakeAlone(Folder()), FolderLock::Take::HeldElsewhere) << "one shares it";
    second.Release();
    EXPECT_EQ(third.TakeAlone(Folder()), FolderLock::Take::Alone) << "nobody holds it";
}

TEST_F(FolderLockTest, AMissingFolderFails)
{
    FolderLock lock(kLockFile);
    EXPECT_EQ(lock.TakeAlone(Folder() + "/missing"), FolderLock::Take::Failed);
    EXPECT_NE(lock.Error().find("missing"), std::string::npos) << lock.Error();
    EXPECT_FALSE(lock.Share(Folder() + "/missing"));
    EXPECT_FALSE(lock.Held());
}

TEST_F(FolderLockTest, AProgramStartedByTheHolderDoesNotHoldTheFolderOn)
{
    FolderLock driver(kLockFile);
    ASSERT_TRUE(driver.Share(Folder())) << driver.Error();
    // As the driver starts its host again and ends.
    auto child = platform::Process::Spawn("/bin/sleep", {"30"});
    ASSERT_TRUE(child);
    driver.Release();
    // The child holds the driver's descriptors from its start until its
    // program has replaced it, a moment after the start returns.
    FolderLock next(kLockFile);
    EXPECT_TRUE(WaitFor([&] { return next.TakeAlone(Folder()) == FolderLock::Take::Alone; }, 5000))
        << "the started program holds the folder";
    child->Kill();
    child->WaitForExit(5000);
}

TEST_F(FolderLockTest, TheLockOfAProcessThatEndedIsFree)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const std::string folder = Folder();
    auto child = platform::Process::Fork([&]() -> int {
        FolderLock held(kLockFile);
        const char ok = held.Share(folder) ? 1 : 0;
        (void)!write(ready[1], &ok, 1);
        pause(); // killed while holding it
        return 0;
    });
    ASSERT_TRUE(child);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);
    FolderLock mine(kLockFile);
    EXPECT_EQ(mine.TakeAlone(Folder()), FolderLock::Take::HeldElsewhere);
    child->Kill();
    ASSERT_TRUE(child->WaitForExit(5000));
    EXPECT_EQ(mine.TakeAlone(Folder()), FolderLock::Take::Alone);
    close(ready[0]);
    close(ready[1]);
}

// The lock is a file only the folder's writers can open: a process that may
// only read the folder (another user, the folder 0755) holds nothing that
// keeps them waiting, whatever it opens and locks.
TEST_F(FolderLockTest, AProcessThatMayNotWriteTheFolderCannotHoldIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root; run as root to check this";
    constexpr uid_t kOther = 65534; // nobody
    {
        FolderLock made(kLockFile); // the lock file exists, as after a driver's first start
        ASSERT_EQ(made.TakeAlone(Folder()), FolderLock::Take::Alone) << made.Error();
    }
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const std::string folder = Folder();
    const std::string lockFile = folder + "/" + kLockFile;
    auto reader = platform::Process::Fork([&]() -> int {
        char held = 0;
        if (setgid(kOther) == 0 && setuid(kOther) == 0) {
            held |= 1;
            // Every way a reader has: the folder itself, and the lock file
            // opened for reading (made or not), each locked alone.
            const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
            if (dir >= 0 && flock(dir, LOCK_EX | LOCK_NB) == 0)
                held |= 2;
            const int file = open(lockFile.c_str(), O_RDONLY | O_CREAT, 0644);
            if (file >= 0 && flock(file, LOCK_SH | LOCK_NB) == 0)
                held |= 4;
        }
        (void)!write(ready[1], &held, 1);
        pause(); // killed while holding what it could
        return 0;
    });
    ASSERT_TRUE(reader);
    char held = 0;
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    ASSERT_TRUE(held & 1) << "the child could not become another user";
    EXPECT_TRUE(held & 2) << "a reader may lock the folder itself";
    EXPECT_FALSE(held & 4) << "a reader opened and locked the lock file";

    FolderLock driver(kLockFile);
    EXPECT_EQ(driver.TakeAlone(Folder()), FolderLock::Take::Alone) << driver.Error();
    EXPECT_TRUE(driver.Share(Folder())) << driver.Error();
    struct stat info = {};
    ASSERT_EQ(stat(lockFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    reader->Kill();
    reader->WaitForExit(5000);
    close(ready[0]);
    close(ready[1]);
}

TEST_F(FolderLockTest, TheLockFileIsMadeForItsOwnerAloneAndALaxOneOrALinkInItsPlaceIsRefused)
{
    {
        FolderLock lock(kLockFile);
        ASSERT_EQ(lock.TakeAlone(Folder()), FolderLock::Take::Alone) << lock.Error();
    }
    const std::string lockFile = Folder() + "/" + kLockFile;
    struct stat info = {};
    ASSERT_EQ(stat(lockFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // One that others may read may be open in a reader's hands already:
    // narrowing it would not take that back. It is not used, and left as it is.
    ASSERT_EQ(chmod(lockFile.c_str(), 0644), 0);
    FolderLock again(kLockFile);
    EXPECT_EQ(again.TakeAlone(Folder()), FolderLock::Take::Failed);
    EXPECT_NE(again.Error().find("its mode 0644"), std::string::npos) << again.Error();
    ASSERT_EQ(stat(lockFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    // Removed, it is made anew.
    ASSERT_EQ(unlink(lockFile.c_str()), 0);
    ASSERT_EQ(again.TakeAlone(Folder()), FolderLock::Take::Alone) << again.Error();
    again.Release();

    // A file of the user's with a second name is not used: it may be any file of theirs.
    const std::string own = Folder() + "/own";
    ASSERT_EQ(unlink(lockFile.c_str()), 0);
    const int fd = open(own.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(link(own.c_str(), lockFile.c_str()), 0);
    FolderLock linkedIn(kLockFile);
    EXPECT_EQ(linkedIn.TakeAlone(Folder()), FolderLock::Take::Failed);
    EXPECT_NE(linkedIn.Error().find("2 names"), std::string::npos) << linkedIn.Error();
    ASSERT_EQ(unlink(own.c_str()), 0);

    const std::string elsewhere = Folder() + "/elsewhere";
    ASSERT_EQ(unlink(lockFile.c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), lockFile.c_str()), 0);
    FolderLock linked(kLockFile);
    EXPECT_EQ(linked.TakeAlone(Folder()), FolderLock::Take::Failed);
    EXPECT_FALSE(std::filesystem::exists(elsewhere)) << "the link was followed";
}

namespace {

// Other users, as the system knows them by their ids alone: two who may
// write a folder of the group kShared, and one of no such group.
constexpr gid_t kShared = 64000;
struct User
{
    uid_t uid;
    gid_t gid;
    gid_t member; // a further group
};
constexpr User kUserA{64001, 64001, kShared};
constexpr User kUserB{64002, 64002, kShared};
constexpr User kOutsider{64003, 64003, 64003};

bool BecomeUser(const User& user)
{
    const gid_t groups[] = {user.member};
    return setgroups(1, groups) == 0 && setresgid(user.gid, user.gid, user.gid) == 0 &&
           setresuid(user.uid, user.uid, user.uid) == 0;
}

// What a try on the lock came to: 'A' taken alone, 'E' held elsewhere, 'F'
// failed (TakeAlone); 'S' held shared, 'B' held alone elsewhere, 'X' failed
// (Share); 'u' the child could not become the user.
enum class Step
{
    TakeAlone,
    Share,
};

char Try(FolderLock& lock, Step step, const std::string& folder)
{
    if (step == Step::TakeAlone) {
        switch (lock.TakeAlone(folder)) {
        case FolderLock::Take::Alone:
            return 'A';
        case FolderLock::Take::HeldElsewhere:
            return 'E';
        default:
            return 'F';
        }
    }
    if (lock.Share(folder))
        return 'S';
    return lock.BusyElsewhere() ? 'B' : 'X';
}

// A driver of another user: a child that becomes `user` (with a mask that
// lets nobody else read what it makes), takes the lock by `step` and holds
// what it took until this object ends.
class OtherUsersLock
{
public:
    OtherUsersLock(const User& user, Step step, const std::string& folder)
    {
        int report[2];
        if (pipe(report) != 0)
            return;
        m_child = platform::Process::Fork([&]() -> int {
            umask(077);
            std::string outcome = "u";
            FolderLock lock(kLockFile);
            if (BecomeUser(user))
                outcome = Try(lock, step, folder) + lock.Error();
            (void)!write(report[1], outcome.data(), std::min<std::size_t>(outcome.size(), 500));
            pause(); // holds what it took until killed
            return 0;
        });
        char text[512];
        const ssize_t got = m_child ? read(report[0], text, sizeof text) : 0;
        if (got > 0) {
            m_outcome = text[0];
            m_error.assign(text + 1, static_cast<std::size_t>(got - 1));
        }
        close(report[0]);
        close(report[1]);
    }
    ~OtherUsersLock()
    {
        if (!m_child)
            return;
        m_child->Kill();
        m_child->WaitForExit(5000);
    }
    OtherUsersLock(const OtherUsersLock&) = delete;
    OtherUsersLock& operator=(const OtherUsersLock&) = delete;

    char Outcome() const { return m_outcome; }
    const std::string& Error() const { return m_error; }

private:
    std::optional<platform::Process> m_child;
    char m_outcome = '?';
    std::string m_error;
};

// A folder below `parent` with the owner root, the group `group` and `mode`.
std::string MakeFolder(const std::string& parent, const std::string& name, gid_t group, mode_t mode)
{
    const std::string folder = parent + "/" + name;
    std::filesystem::create_directories(folder);
    EXPECT_EQ(chown(folder.c_str(), 0, group), 0);
    EXPECT_EQ(chmod(folder.c_str(), mode), 0);
    return folder;
}

} // namespace

// Users who may write a folder (by its group, or anyone by a folder anyone
// may write) share its lock: each one's driver keeps the other's start from
// the folder alone, whoever made the lock file, whatever their mask.
TEST_F(FolderLockTest, EveryUserWhoMayWriteTheFolderSharesItsLock)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as other users needs root; run as root to check this";
    struct Case
    {
        const char* name;
        gid_t group;
        mode_t folderMode;
        mode_t fileMode; // the lock file's, as either user made it
        gid_t fileGroup; // its group, as user A made it
    };
    for (const Case& c : {Case{"a group's folder", kShared, 02775, 0660, kShared},
                          Case{"a group's folder without the set-group-id bit", kShared, 0770, 0660, kShared},
                          Case{"a folder anyone may write", 0, 0777, 0666, kUserA.gid}}) {
        SCOPED_TRACE(c.name);
        const std::string folder = MakeFolder(Folder(), std::to_string(c.folderMode), c.group, c.folderMode);
        const std::string lockFile = folder + "/" + kLockFile;
        for (const auto& [first, second] : {std::pair{kUserA, kUserB}, std::pair{kUserB, kUserA}}) {
            OtherUsersLock alone(first, Step::TakeAlone, folder);
            ASSERT_EQ(alone.Outcome(), 'A') << alone.Error();
            OtherUsersLock shut(second, Step::TakeAlone, folder);
            EXPECT_EQ(shut.Outcome(), 'E') << "the other user's start is not alone: " << shut.Error();
            OtherUsersLock waits(second, Step::Share, folder);
            EXPECT_EQ(waits.Outcome(), 'B') << "the other user waits for the start: " << waits.Error();
            struct stat info = {};
            ASSERT_EQ(lstat(lockFile.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, c.fileMode);
            if (first.uid == kUserA.uid) {
                EXPECT_EQ(info.st_uid, kUserA.uid);
                EXPECT_EQ(info.st_gid, c.fileGroup);
            }
        }
        {
            OtherUsersLock a(kUserA, Step::Share, folder);
            OtherUsersLock b(kUserB, Step::Share, folder);
            EXPECT_EQ(a.Outcome(), 'S') << a.Error();
            EXPECT_EQ(b.Outcome(), 'S') << b.Error();
            FolderLock start(kLockFile);
            EXPECT_EQ(start.TakeAlone(folder), FolderLock::Take::HeldElsewhere) << start.Error();
        }
        FolderLock start(kLockFile);
        EXPECT_EQ(start.TakeAlone(folder), FolderLock::Take::Alone) << start.Error();
    }
}

// A user who may only read the folder holds nothing through a FolderLock,
// even where the lock file would let them open it, and says why; the
// folder's writers are alone beside them, except where the lock file lets the
// reader open it: a reader may hold that one by hand, so nobody uses it.
TEST_F(FolderLockTest, AUserWhoMayOnlyReadTheFolderHoldsNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as other users needs root; run as root to check this";
    struct Case
    {
        const char* name;
        bool made;          // the lock file exists (root's, as a writer made it)
        mode_t fileMode;    // with this mode
        char writerOutcome; // of a writer's TakeAlone beside the reader
    };
    for (const Case& c :
         {Case{"no lock file yet", false, 0, 'A'}, Case{"a lock file of the group", true, 0660, 'A'},
          Case{"a lock file anyone may write", true, 0666, 'F'}}) {
        SCOPED_TRACE(c.name);
        const std::string folder =
            MakeFolder(Folder(), c.made ? std::to_string(c.fileMode) : "none", kShared, 02775);
        const std::string lockFile = folder + "/" + kLockFile;
        if (c.made) {
            const int fd = open(lockFile.c_str(), O_RDWR | O_CREAT, c.fileMode);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(fchmod(fd, c.fileMode), 0);
            close(fd);
        }
        OtherUsersLock reader(kOutsider, Step::TakeAlone, folder);
        EXPECT_EQ(reader.Outcome(), 'F') << reader.Error();
        EXPECT_NE(reader.Error().find("may not write the folder"), std::string::npos) << reader.Error();
        OtherUsersLock sharing(kOutsider, Step::Share, folder);
        EXPECT_EQ(sharing.Outcome(), 'X') << sharing.Error();
        EXPECT_EQ(std::filesystem::exists(lockFile), c.made) << "a reader makes nothing in the folder";

        OtherUsersLock writer(kUserA, Step::TakeAlone, folder);
        EXPECT_EQ(writer.Outcome(), c.writerOutcome) << "the reader holds nothing: " << writer.Error();
    }
}

// A lock file that is no plain file, or that a user who may not write the
// folder owns (they may hold it, or shut its writers out), is not used: the
// take fails and says why, rather than blaming another driver or following
// a link out of the folder.
TEST_F(FolderLockTest, ALockFileNotOfTheFoldersWritersIsNeitherTrustedNorFollowed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as other users needs root; run as root to check this";
    const std::string elsewhere = Folder() + "/elsewhere";
    struct Case
    {
        const char* name;
        std::function<void(const std::string& lockFile)> plant;
        const char* why;    // in the error
        bool outsiderHolds; // the outsider holds it while the writer tries
    };
    auto outsidersFile = [](mode_t mode) {
        return [mode](const std::string& lockFile) {
            const int fd = open(lockFile.c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(fchown(fd, kOutsider.uid, kOutsider.gid), 0);
            ASSERT_EQ(fchmod(fd, mode), 0);
            close(fd);
        };
    };
    const Case cases[] = {
        {"a link to a file elsewhere",
         [&](const std::string& lockFile) { ASSERT_EQ(symlink(elsewhere.c_str(), lockFile.c_str()), 0); },
         "link", false},
        {"a link to nothing",
         [&](const std::string& lockFile) {
             ASSERT_EQ(symlink((Folder() + "/nothing").c_str(), lockFile.c_str()), 0);
         },
         "link", false},
        {"a pipe", [](const std::string& lockFile) { ASSERT_EQ(mkfifo(lockFile.c_str(), 0666), 0); },
         "no plain file", false},
        {"an outsider's file anyone may write, which the outsider holds", outsidersFile(0666),
         "user 64003, who may not write the folder", true},
        {"an outsider's file for the outsider alone", outsidersFile(0600),
         "user 64003, who may not write the folder", false},
    };
    // A file the writer could open and lock, were the link followed.
    const int target = open(elsewhere.c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(target, 0);
    ASSERT_EQ(fchmod(target, 0666), 0);
    close(target);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = MakeFolder(Folder(), std::to_string(++n), kShared, 02775);
        const std::string lockFile = folder + "/" + kLockFile;
        c.plant(lockFile);
        std::optional<platform::Process> outsider;
        int held[2];
        ASSERT_EQ(pipe(held), 0);
        if (c.outsiderHolds) {
            outsider = platform::Process::Fork([&]() -> int {
                char ok = 0;
                if (BecomeUser(kOutsider)) {
                    const int fd = open(lockFile.c_str(), O_RDWR);
                    ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
                }
                (void)!write(held[1], &ok, 1);
                pause();
                return 0;
            });
            ASSERT_TRUE(outsider);
            char ok = 0;
            ASSERT_EQ(read(held[0], &ok, 1), 1);
            ASSERT_EQ(ok, 1) << "the outsider holds its file";
        }
        close(held[0]);
        close(held[1]);
        {
            OtherUsersLock writer(kUserA, Step::TakeAlone, folder);
            EXPECT_EQ(writer.Outcome(), 'F') << writer.Error();
            EXPECT_NE(writer.Error().find(c.why), std::string::npos) << writer.Error();
            OtherUsersLock sharing(kUserA, Step::Share, folder);
            EXPECT_EQ(sharing.Outcome(), 'X') << sharing.Error();
            FolderLock root(kLockFile);
            EXPECT_EQ(root.TakeAlone(folder), FolderLock::Take::Failed) << "not even root trusts it";
            const int fd = open(elsewhere.c_str(), O_RDONLY);
            EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << "the link was followed";
            close(fd);
        }
        EXPECT_FALSE(std::filesystem::exists(Folder() + "/nothing")) << "the link was followed";
        if (outsider) {
            outsider->Kill();
            outsider->WaitForExit(5000);
        }
    }
}

namespace {

// A folder below `parent` with the owner `owner`, the group `group` and `mode`.
std::string MakeFolderOf(const std::string& parent, const std::string& name, uid_t owner, gid_t group,
                         mode_t mode)
{
    const std::string folder = MakeFolder(parent, name, group, mode);
    EXPECT_EQ(chown(folder.c_str(), owner, group), 0);
    EXPECT_EQ(chmod(folder.c_str(), mode), 0);
    return folder;
}

// Makes `path` as root with exactly `mode`, then gives it to `owner`:`group`.
void PlantFile(const std::string& path, mode_t mode, uid_t owner, gid_t group)
{
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(fchown(fd, owner, group), 0);
    ASSERT_EQ(fchmod(fd, mode), 0);
    close(fd);
}

struct stat LockFileStat(const std::string& folder)
{
    struct stat info = {};
    EXPECT_EQ(lstat((folder + "/" + kLockFile).c_str(), &info), 0);
    return info;
}

} // namespace

// A private file of a user, linked in under the lock file's name, is never
// re-moded or re-grouped to the folder's sharing (in a folder anyone writes
// it would become anyone's): nobody trusts it, and each take says why.
TEST_F(FolderLockTest, AHardLinkInPlaceOfTheLockFileIsNeitherChangedNorTrusted)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as other users needs root; run as root to check this";
    const std::string own = MakeFolderOf(Folder(), "userA", kUserA.uid, kUserA.gid, 0700);
    const std::string secret = own + "/secret";
    PlantFile(secret, 0600, kUserA.uid, kUserA.gid);
    struct Case
    {
        const char* name;
        gid_t group;
        mode_t folderMode;
    };
    for (const Case& c :
         {Case{"a group's folder", kShared, 02775}, Case{"a folder anyone may write", 0, 0777}}) {
        SCOPED_TRACE(c.name);
        const std::string folder = MakeFolder(Folder(), std::to_string(c.folderMode), c.group, c.folderMode);
        ASSERT_EQ(link(secret.c_str(), (folder + "/" + kLockFile).c_str()), 0);
        OtherUsersLock owner(kUserA, Step::TakeAlone, folder);
        EXPECT_EQ(owner.Outcome(), 'F') << owner.Error();
        EXPECT_NE(owner.Error().find("2 names"), std::string::npos) << owner.Error();
        OtherUsersLock sharing(kUserA, Step::Share, folder);
        EXPECT_EQ(sharing.Outcome(), 'X') << sharing.Error();
        OtherUsersLock other(kUserB, Step::TakeAlone, folder);
        EXPECT_EQ(other.Outcome(), 'F') << other.Error();
        EXPECT_NE(other.Error().find("names"), std::string::npos) << other.Error();
        FolderLock root(kLockFile);
        EXPECT_EQ(root.TakeAlone(folder), FolderLock::Take::Failed) << "not even root trusts it";
        struct stat info = {};
        ASSERT_EQ(stat(secret.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u) << "the user's file was re-moded";
        EXPECT_EQ(info.st_gid, kUserA.gid) << "the user's file was re-grouped";
        EXPECT_EQ(info.st_uid, kUserA.uid);
        ASSERT_EQ(unlink((folder + "/" + kLockFile).c_str()), 0);
    }
}

// One start as root ("sudo tickpump") never shuts the folder's owner (or its
// group) out: a lock file root makes belongs to the folder's owner, with the
// folder's sharing; one an earlier start as root left for root alone is
// named as such to the owner, and a start as root gives it to the owner.
TEST_F(FolderLockTest, ALockFileRootMakesBelongsToTheFoldersOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as other users needs root; run as root to check this";
    struct Case
    {
        const char* name;
        gid_t group;
        mode_t folderMode;
        mode_t fileMode;
        User second; // another writer of the folder, or the owner again
    };
    for (const Case& c : {Case{"a folder only its owner writes", kUserA.gid, 0755, 0600, kUserA},
                          Case{"a group's folder", kShared, 02775, 0660, kUserB}}) {
        SCOPED_TRACE(c.name);
        const std::string folder =
            MakeFolderOf(Folder(), std::to_string(c.folderMode), kUserA.uid, c.group, c.folderMode);
        {
            FolderLock root(kLockFile);
            ASSERT_EQ(root.TakeAlone(folder), FolderLock::Take::Alone) << root.Error();
        }
        struct stat info = LockFileStat(folder);
        EXPECT_EQ(info.st_uid, kUserA.uid);
        EXPECT_EQ(info.st_gid, c.group);
        EXPECT_EQ(info.st_mode & 07777, c.fileMode);
        for (const User& user : {kUserA, c.second}) {
            OtherUsersLock after(user, Step::TakeAlone, folder);
            EXPECT_EQ(after.Outcome(), 'A') << after.Error();
        }

        // As an earlier start as root left it: root's, for root alone.
        ASSERT_EQ(unlink((folder + "/" + kLockFile).c_str()), 0);
        PlantFile(folder + "/" + kLockFile, 0600, 0, 0);
        {
            OtherUsersLock shut(kUserA, Step::TakeAlone, folder);
            EXPECT_EQ(shut.Outcome(), 'F') << shut.Error();
            EXPECT_NE(shut.Error().find("a start as root gives it to the folder's owner"), std::string::npos)
                << shut.Error();
        }
        {
            FolderLock root(kLockFile);
            ASSERT_EQ(root.TakeAlone(folder), FolderLock::Take::Alone) << root.Error();
        }
        info = LockFileStat(folder);
        EXPECT_EQ(info.st_uid, kUserA.uid);
        EXPECT_EQ(info.st_mode & 07777, c.fileMode);
        for (const User& user : {kUserA, c.second}) {
            OtherUsersLock after(user, Step::TakeAlone, folder);
            EXPECT_EQ(after.Outcome(), 'A') << after.Error();
        }
    }
}

// A lock file that a user who may only read the folder can open (made by
// hand, or by an earlier version) may be open in that reader's hands, locked:
// narrowing its mode would not take that back, so nobody uses it, and each
// take says why rather than blaming another driver.
TEST_F(FolderLockTest, ALockFileThatAReaderMayOpenIsNotTrusted)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as other users needs root; run as root to check this";
    struct Case
    {
        const char* name;
        gid_t folderGroup;
        mode_t folderMode;
        mode_t fileMode;
        gid_t fileGroup;
        const char* why;
    };
    for (const Case& c :
         {Case{"readable by anyone, in the owner's folder", kUserA.gid, 0755, 0644, kUserA.gid,
               "its mode 0644"},
          Case{"readable by anyone, in a group's folder", kShared, 02775, 0664, kShared, "its mode 0664"},
          Case{"of the owner's group, in a group's folder", kShared, 02775, 0640, kUserA.gid,
               "its mode 0640"}}) {
        SCOPED_TRACE(c.name);
        const std::string folder =
            MakeFolderOf(Folder(), std::to_string(c.fileMode), kUserA.uid, c.folderGroup, c.folderMode);
        const std::string lockFile = folder + "/" + kLockFile;
        PlantFile(lockFile, c.fileMode, kUserA.uid, c.fileGroup);
        // A reader (of the owner's group, not the folder's) opens it and locks it.
        const User reader{kOutsider.uid, kOutsider.gid, kUserA.gid};
        int held[2];
        ASSERT_EQ(pipe(held), 0);
        auto holder = platform::Process::Fork([&]() -> int {
            char ok = 0;
            if (BecomeUser(reader)) {
                const int fd = open(lockFile.c_str(), O_RDONLY);
                ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
            }
            (void)!write(held[1], &ok, 1);
            pause();
            return 0;
        });
        ASSERT_TRUE(holder);
        char ok = 0;
        ASSERT_EQ(read(held[0], &ok, 1), 1);
        close(held[0]);
        close(held[1]);
        EXPECT_EQ(ok, 1) << "the reader could not open and lock it";
        {
            OtherUsersLock owner(kUserA, Step::TakeAlone, folder);
            EXPECT_EQ(owner.Outcome(), 'F') << owner.Error();
            EXPECT_NE(owner.Error().find(c.why), std::string::npos) << owner.Error();
            EXPECT_NE(owner.Error().find("not trusted"), std::string::npos) << owner.Error();
            OtherUsersLock sharing(kUserA, Step::Share, folder);
            EXPECT_EQ(sharing.Outcome(), 'X') << sharing.Error();
            FolderLock root(kLockFile);
            EXPECT_EQ(root.TakeAlone(folder), FolderLock::Take::Failed) << "not even root trusts it";
        }
        EXPECT_EQ(LockFileStat(folder).st_mode & 07777, c.fileMode) << "left as it is";
        holder->Kill();
        holder->WaitForExit(5000);
    }
}
