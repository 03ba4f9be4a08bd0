/*
 * Checks that a named lock has one holder at a time, between two objects of one process as well as
 * between processes, and that its file lies in a private folder and goes when the lock is
 * released. The tests take their lock name from the process id, so test processes running side by
 * side do not refuse each other. One test forks a child that holds the lock and reports over a
 * pipe.
 */
#include "platform/InstanceLock.h"

#include "testsupport/ScopedVariable.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::InstanceLock;

namespace {

// Gives the same name at each call within one process, which is what makes two locks in a test
// compete.
std::string UniqueName()
{
    return "tp_test_instance_" + std::to_string(getpid());
}

} // namespace

TEST(InstanceLock, SecondHolderIsRefusedUntilTheFirstReleases)
{
    InstanceLock first;
    InstanceLock second;
    ASSERT_TRUE(first.Acquire(UniqueName())) << first.Error();
    EXPECT_FALSE(second.Acquire(UniqueName()));
    first.Release();
    EXPECT_TRUE(second.Acquire(UniqueName()));
}

TEST(InstanceLock, LockOfAProcessThatDiedIsFree)
{
    const std::string name = UniqueName(); // taken before the fork: the child has its own pid
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        InstanceLock held;
        char ok = held.Acquire(name) ? 1 : 0;
        (void)!write(ready[1], &ok, 1);
        pause(); // killed while holding the lock
        _exit(0);
    }
    // Blocks until the child has tried the lock, so the refusal expected below cannot be checked
    // too early.
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);
    InstanceLock mine;
    EXPECT_FALSE(mine.Acquire(name));
    // SIGKILL runs no destructor in the child, so the lock has to come free through the end of the
    // process alone; waitpid makes sure that end has come before the next try.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(mine.Acquire(name));
    close(ready[0]);
    close(ready[1]);
}

TEST(InstanceLock, RefusesNamesThatAreNotPlainWords)
{
    InstanceLock lock;
    EXPECT_FALSE(lock.Acquire("../etc/passwd"));
    EXPECT_FALSE(lock.Acquire(""));
}

TEST(InstanceLock, LockFileLiesInAFolderOfTheUsersOwnAndGoesWithTheLock)
{
    std::string error;
    const std::string folder = InstanceLock::LockFolder(&error);
    ASSERT_FALSE(folder.empty()) << error;
    struct stat st
    {
    };
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    // 077 covers the bits of the group and of others: 0700 leaves 0, while 0750 would leave 050
    // and fail.
    EXPECT_EQ(st.st_mode & 077, 0u) << "nobody else may enter or change it";

    InstanceLock lock;
    ASSERT_TRUE(lock.Acquire(UniqueName())) << lock.Error();
    EXPECT_EQ(lock.Path(), folder + "/" + UniqueName() + ".lock");
    ASSERT_EQ(stat(lock.Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string path = lock.Path();
    lock.Release();
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "the lock file is removed";
    InstanceLock again;
    EXPECT_TRUE(again.Acquire(UniqueName()));
}

// Without a runtime folder the locks go to a folder of the user's own in the
// temporary folder, never to the shared temporary folder itself.
TEST(InstanceLock, WithoutARuntimeFolderAPrivateFolderIsMade)
{
    std::string error;
    const std::string folder = [&] {
        CScopedVariable noRuntimeFolder("XDG_RUNTIME_DIR", std::nullopt);
        return InstanceLock::LockFolder(&error);
    }();
    ASSERT_FALSE(folder.empty()) << error;
    EXPECT_NE(folder.find("/tickpump-" + std::to_string(geteuid())), std::string::npos) << folder;
    struct stat st
    {
    };
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}
