#include "platform/InstanceLock.h"

#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using platform::InstanceLock;

namespace {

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
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);
    InstanceLock mine;
    EXPECT_FALSE(mine.Acquire(name));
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
