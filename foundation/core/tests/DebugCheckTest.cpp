/*
 * Checks the debug rule macro in builds with and without checks, then the mutex wrapper between
 * two threads.
 */
#include "foundation/core/DebugCheck.h"

#include "foundation/core/CMutex.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <thread>

namespace {

TEST(DebugCheck, ABrokenRuleAbortsWithItsConditionWhereChecksRun)
{
    if (!TP_DEBUG_CHECKS_ON)
        GTEST_SKIP() << "checks are compiled out of this build";
    // The threadsafe style runs the child from the start of the test program instead of going on
    // from the fork, which matters where threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    [[maybe_unused]] const int frames = 2;
    EXPECT_DEATH(TP_DEBUG_CHECK(frames == 1),
                 "rule broken at .*DebugCheckTest.cpp:[0-9]+: frames == 1 \\(in TestBody\\)");
}

TEST(DebugCheck, AKeptRuleCostsNothing)
{
    int evaluated = 0;
    // The condition is run once with checks and not at all without, so a condition must have no
    // effect the program needs.
    TP_DEBUG_CHECK(++evaluated == 1);
    EXPECT_EQ(evaluated, TP_DEBUG_CHECKS_ON ? 1 : 0);
}

TEST(CMutex, TryLockFailsWhileAnotherThreadHoldsIt)
{
    CMutex mutex;
    CMutexLock lock(mutex);
    bool taken = true;
    // The attempt needs a second thread, as trying a std::mutex that the same thread holds is
    // undefined. The join comes before taken is read.
    std::thread([&] {
        CMutexUniqueLock attempt(mutex, std::try_to_lock);
        taken = attempt.OwnsLock();
        if (attempt.OwnsLock())
            attempt.Unlock();
    }).join();
    EXPECT_FALSE(taken);
}

TEST(CMutex, AUniqueLockServesAConditionVariable)
{
    CMutex mutex;
    std::condition_variable cv;
    bool ready = false;
    std::thread poster([&] {
        CMutexLock lock(mutex);
        ready = true;
        cv.notify_one();
    });
    {
        CMutexUniqueLock lock(mutex);
        // The condition is tested under the lock before any waiting, so a notify sent earlier is
        // not lost.
        cv.wait(lock.Native(), [&] { return ready; });
        EXPECT_TRUE(ready);
    }
    poster.join();
}

} // namespace
