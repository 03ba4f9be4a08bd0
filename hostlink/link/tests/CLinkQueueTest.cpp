// The link's queue and the send thread's wake-ups: the posts until the thread
// takes the queue share one, and a stopped thread is never left owing one.
#include "hostlink/link/CLinkQueue.h"

#include "foundation/thread/CDataThread.h"
#include "testsupport/WaitFor.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// A send thread that only counts what reaches it: the messages stay queued
// until the test takes them, as the send thread does on each wake-up.
class CCountingThread final : public CDataThread
{
public:
    static constexpr int kMark = 7;

    ~CCountingThread() override { StopBeforeDestroy(); }

    // Every item posted before this call has reached the thread once it returns.
    bool Settle()
    {
        const int before = marks.load();
        return PostData(kMark, nullptr, 0) == 1 && WaitFor([&] { return marks.load() > before; });
    }

    std::atomic<int> wakeUps{0};
    std::atomic<int> marks{0};

protected:
    void OnData(int type, int, const char*) override
    {
        if (type == CLinkQueue::kWakeOnly)
            ++wakeUps;
        else if (type == kMark)
            ++marks;
    }
};

bool PushOne(CLinkQueue& queue)
{
    return queue.Push(1, [](const auto& emplace) noexcept {
        emplace(0, std::make_unique<WorkItem>(), nullptr, HostPost::Other());
    });
}

std::size_t TakeAll(CLinkQueue& queue)
{
    CLinkBatch batch;
    std::size_t taken = 0;
    while (queue.NextBatch(batch))
        taken += batch.Size();
    return taken;
}

std::size_t TakeRest(CLinkQueue& queue)
{
    CLinkBatch rest;
    queue.TakeRest(rest);
    return rest.Size();
}

TEST(CLinkQueue, ThePostsUntilTheSendThreadTakesShareOneWakeUp)
{
    CCountingThread thread;
    ASSERT_EQ(thread.Start(), 1);
    CLinkQueue queue(thread);

    ASSERT_TRUE(PushOne(queue));
    ASSERT_TRUE(thread.Settle()); // the wake-up reached the thread, which took nothing yet
    ASSERT_TRUE(PushOne(queue));
    ASSERT_TRUE(PushOne(queue));
    ASSERT_TRUE(thread.Settle());
    EXPECT_EQ(thread.wakeUps.load(), 1);

    // Taken: what is posted next wakes the thread anew.
    EXPECT_EQ(TakeAll(queue), 3u);
    ASSERT_TRUE(PushOne(queue));
    ASSERT_TRUE(thread.Settle());
    EXPECT_EQ(thread.wakeUps.load(), 2);
    EXPECT_EQ(TakeAll(queue), 1u);
}

TEST(CLinkQueue, AStoppedSendThreadTakesNothingAndOnceStartedAgainIsWokenForWhatComes)
{
    CCountingThread thread;
    ASSERT_EQ(thread.Start(), 1);
    CLinkQueue queue(thread);
    ASSERT_TRUE(PushOne(queue));
    ASSERT_TRUE(thread.Settle());

    // Stopped while a wake-up is owed: refused, as at any stop.
    thread.Stop(true);
    EXPECT_FALSE(PushOne(queue));
    EXPECT_EQ(TakeRest(queue), 1u); // the stop's end drops what is queued

    ASSERT_EQ(thread.Start(), 1);
    ASSERT_TRUE(PushOne(queue));
    ASSERT_TRUE(thread.Settle());
    EXPECT_EQ(thread.wakeUps.load(), 2);
    EXPECT_EQ(TakeAll(queue), 1u);
}

} // namespace
