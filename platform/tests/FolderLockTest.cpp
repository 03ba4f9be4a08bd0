#include "platform/FolderLock.h"

#include "platform/Process.h"
#include "testsupport/WaitFor.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

TEST_F(FolderLockTest, TheLockFileIsMadeForItsOwnerAloneAndALinkInItsPlaceIsRefused)
{
    {
        FolderLock lock(kLockFile);
        ASSERT_EQ(lock.TakeAlone(Folder()), FolderLock::Take::Alone) << lock.Error();
    }
    const std::string lockFile = Folder() + "/" + kLockFile;
    struct stat info = {};
    ASSERT_EQ(stat(lockFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // One that others may read is made the owner's alone at the next take.
    ASSERT_EQ(chmod(lockFile.c_str(), 0644), 0);
    FolderLock again(kLockFile);
    ASSERT_EQ(again.TakeAlone(Folder()), FolderLock::Take::Alone) << again.Error();
    ASSERT_EQ(stat(lockFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    again.Release();

    const std::string elsewhere = Folder() + "/elsewhere";
    ASSERT_EQ(unlink(lockFile.c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), lockFile.c_str()), 0);
    FolderLock linked(kLockFile);
    EXPECT_EQ(linked.TakeAlone(Folder()), FolderLock::Take::Failed);
    EXPECT_FALSE(std::filesystem::exists(elsewhere)) << "the link was followed";
}
