#include "platform/FolderLock.h"

#include "platform/Process.h"
#include "testsupport/WaitFor.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

using platform::FolderLock;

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
    FolderLock first;
    FolderLock second;
    ASSERT_EQ(first.TakeAlone(Folder()), FolderLock::Take::Alone) << first.Error();
    EXPECT_TRUE(first.IsAlone());
    EXPECT_EQ(second.TakeAlone(Folder()), FolderLock::Take::HeldElsewhere);
    EXPECT_FALSE(second.Held());
    EXPECT_FALSE(second.Share(Folder(), 0)) << "not while the first is alone";
    EXPECT_FALSE(second.Held());

    ASSERT_TRUE(first.Share(Folder(), 0)) << first.Error();
    EXPECT_TRUE(first.Held());
    EXPECT_FALSE(first.IsAlone());
    ASSERT_TRUE(second.Share(Folder(), 0)) << second.Error();
    FolderLock third;
    EXPECT_EQ(third.TakeAlone(Folder()), FolderLock::Take::HeldElsewhere) << "two share it";
    first.Release();
    EXPECT_EQ(third.TakeAlone(Folder()), FolderLock::Take::HeldElsewhere) << "one shares it";
    second.Release();
    EXPECT_EQ(third.TakeAlone(Folder()), FolderLock::Take::Alone) << "nobody holds it";
}

TEST_F(FolderLockTest, AMissingFolderFails)
{
    FolderLock lock;
    EXPECT_EQ(lock.TakeAlone(Folder() + "/missing"), FolderLock::Take::Failed);
    EXPECT_NE(lock.Error().find("missing"), std::string::npos) << lock.Error();
    EXPECT_FALSE(lock.Share(Folder() + "/missing", 0));
    EXPECT_FALSE(lock.Held());
}

TEST_F(FolderLockTest, AProgramStartedByTheHolderDoesNotHoldTheFolderOn)
{
    FolderLock driver;
    ASSERT_TRUE(driver.Share(Folder(), 0)) << driver.Error();
    // As the driver starts its host again and ends.
    auto child = platform::Process::Spawn("/bin/sleep", {"30"});
    ASSERT_TRUE(child);
    driver.Release();
    // The child holds the driver's descriptors from its start until its
    // program has replaced it, a moment after the start returns.
    FolderLock next;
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
        FolderLock held;
        const char ok = held.Share(folder, 0) ? 1 : 0;
        (void)!write(ready[1], &ok, 1);
        pause(); // killed while holding it
        return 0;
    });
    ASSERT_TRUE(child);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);
    FolderLock mine;
    EXPECT_EQ(mine.TakeAlone(Folder()), FolderLock::Take::HeldElsewhere);
    child->Kill();
    ASSERT_TRUE(child->WaitForExit(5000));
    EXPECT_EQ(mine.TakeAlone(Folder()), FolderLock::Take::Alone);
    close(ready[0]);
    close(ready[1]);
}
