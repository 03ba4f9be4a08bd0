#include "foundation/thread/CThreadLifecycle.h"

#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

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

namespace {

// A queue whose items are known by their type, recording every count.
struct CountedQueue
{
    CWorkQueue queue;
    std::vector<int> queuedCounts, dequeueCounts;

    void Push(int type)
    {
        auto item = std::make_unique<WorkItem>();
        item->type = type;
        queue.Push(std::move(item), [&](int count) { queuedCounts.push_back(count); });
    }
    // The type of the item taken; 0 when the queue is empty.
    int Pop()
    {
        auto item = queue.Pop([&](int count) { dequeueCounts.push_back(count); });
        return item ? item->type : 0;
    }
};

} // namespace

// Items posted while the taker works through the ones it moved over keep
// their place behind them: for the taker, for the counts and for a drop.
TEST(CWorkQueue, ItemsPostedWhileOthersAreTakenStayBehindThem)
{
    CountedQueue q;
    q.Push(1);
    q.Push(2);
    q.Push(3);
    EXPECT_EQ(q.Pop(), 1); // 2 and 3 are the taker's now
    q.Push(4);
    EXPECT_EQ(q.Pop(), 2);
    q.Push(5);
    EXPECT_EQ(q.queue.Size(), 3u);
    // A post counts what waits for the taker to move it over; a take what
    // the taker holds.
    EXPECT_EQ(q.queuedCounts, (std::vector<int>{1, 2, 3, 1, 2}));
    EXPECT_EQ(q.dequeueCounts, (std::vector<int>{3, 2}));
    std::vector<int> dropped;
    q.queue.Clear([&](WorkItem* item) { dropped.push_back(item->type); });
    EXPECT_EQ(dropped, (std::vector<int>{3, 4, 5}));
    EXPECT_EQ(q.queue.Size(), 0u);
    EXPECT_EQ(q.Pop(), 0);
    q.Push(6);
    EXPECT_EQ(q.Pop(), 6);
    EXPECT_EQ(q.dequeueCounts.back(), 1);
}

// The take of the last item queued counts 1, and only that take: items
// posted while the taker holds its last one are moved over first.
TEST(CWorkQueue, OnlyTheLastItemQueuedCountsOne)
{
    CountedQueue q;
    q.Push(1);
    q.Push(2);
    EXPECT_EQ(q.Pop(), 1);
    q.Push(3); // posted while the taker holds its last item, 2
    EXPECT_EQ(q.Pop(), 2);
    EXPECT_EQ(q.Pop(), 3);
    EXPECT_EQ(q.dequeueCounts, (std::vector<int>{2, 2, 1}));
}

TEST(CThreadLifecycle, AThrowingHookEndsOnlyTheHook)
{
    CThreadLifecycle life("CTest");
    bool after = false;
    life.Guarded("OnData", [] { throw std::runtime_error("bad"); });
    life.Guarded("OnData", [&] { after = true; });
    EXPECT_TRUE(after);
}
