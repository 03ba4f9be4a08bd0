#include "foundation/thread/CThreadLifecycle.h"

#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <string>

TEST(CThreadLifecycle, OnlyOneStartClaimsAndTheThreadMarksItselfRunning)
{
    CThreadLifecycle life("CTest");
    EXPECT_TRUE(life.Stopped());
    EXPECT_TRUE(life.ClaimStart());
    EXPECT_FALSE(life.ClaimStart());
    EXPECT_EQ(life.State(), 1);
    life.MarkRunning();
    EXPECT_EQ(life.State(), 2);
    life.MarkStopped();
    life.MarkRunning(); // only from starting
    EXPECT_EQ(life.State(), 0);
}

TEST(CThreadLifecycle, AnOldRunsEndDoesNotEndTheNewRun)
{
    CThreadLifecycle life("CTest");
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    {
        std::lock_guard lock(life.Mutex());
        first = life.BeginRunLocked();
        second = life.BeginRunLocked();
    }
    EXPECT_NE(first, second);
    EXPECT_FALSE(life.IsCurrent(first));
    life.EndRun(first);
    EXPECT_FALSE(life.EndedWithin(0));
    life.EndRun(second);
    EXPECT_TRUE(life.EndedWithin(0));
}

TEST(CThreadLifecycle, BoundedStopJoinsAnEndedThreadAndLeavesAnotherBehind)
{
    CThreadLifecycle life("CTest");
    std::uint64_t run = 0;
    {
        std::lock_guard lock(life.Mutex());
        run = life.BeginRunLocked();
    }
    std::string done;
    life.JoinOrLeave(
        "Stop", 0, [&] { done += "join;"; }, [&] { done += "leave;"; });
    EXPECT_EQ(done, "leave;");
    life.EndRun(run);
    life.AwaitLeftBehind(0); // ended now: nothing to report
    life.JoinOrLeave(
        "Stop", 0, [&] { done += "join;"; }, [&] { done += "leave;"; });
    EXPECT_EQ(done, "leave;join;");
    {
        std::lock_guard lock(life.Mutex());
        life.BeginRunLocked(); // a new run forgets the thread left behind
    }
    life.AwaitLeftBehind(60'000); // returns at once
}

TEST(CThreadLifecycle, PushRefusesWhileStoppedAndCountsOtherwise)
{
    CThreadLifecycle life("CTest");
    CWorkQueue queue;
    int counted = 0;
    EXPECT_EQ(life.Push(queue, 1, "a", 1, [&](int count) { counted = count; }), 0);
    EXPECT_EQ(queue.Size(), 0u);
    ASSERT_TRUE(life.ClaimStart());
    EXPECT_EQ(life.Push(queue, 1, "a", 1, [&](int count) { counted = count; }), 1);
    EXPECT_EQ(life.Push(queue, 2, nullptr, 3, [&](int count) { counted = count; }), 1);
    EXPECT_EQ(counted, 2);
    EXPECT_EQ(life.Push(queue, 3, "x", -1, [&](int count) { counted = count; }), 0);
    std::string delivered;
    life.Drain(
        queue, [](int) {}, "OnData",
        [&](int type, int len, const char*) {
            delivered += std::to_string(type) + ":" + std::to_string(len) + ";";
        });
    EXPECT_EQ(delivered, "1:1;2:3;");
}

TEST(CThreadLifecycle, AThrowingHookEndsOnlyTheHook)
{
    CThreadLifecycle life("CTest");
    bool after = false;
    life.Guarded("OnData", [] { throw std::runtime_error("bad"); });
    life.Guarded("OnData", [&] { after = true; });
    EXPECT_TRUE(after);
}
