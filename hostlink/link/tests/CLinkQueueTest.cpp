#include "hostlink/link/CLinkQueue.h"

#include "foundation/thread/CDataThread.h"
#include "testsupport/WaitFor.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

// A send thread that counts its wake-ups and leaves the queue alone.
class CCountingThread : public CDataThread
{
public:
    ~CCountingThread() override { Stop(true); }
    std::atomic<int> wakeUps{0};

protected:
    void OnItemDone(WorkItemPtr) override { wakeUps.fetch_add(1); }
};

LinkMessage Message()
{
    return std::make_shared<const CLinkMessage>(std::string_view("x"), HostPost::Other());
}

bool PushOne(CLinkQueue& queue)
{
    CLinkQueue::Posted posted{0, Message()};
    return queue.Push(std::span<CLinkQueue::Posted>(&posted, 1));
}

// A wake-up the send thread never acted on (its run ended first) does not
// stand for the posts after the rest was taken: the next post wakes the
// thread of the next run.
TEST(CLinkQueue, APostAfterTheRestWasTakenWakesTheSendThreadAgain)
{
    CCountingThread thread;
    CLinkQueue queue(thread);
    EXPECT_FALSE(PushOne(queue)); // not running: refused
    ASSERT_EQ(thread.Start(), 1);
    ASSERT_TRUE(PushOne(queue));
    ASSERT_TRUE(WaitFor([&] { return thread.wakeUps.load() == 1; }));
    thread.Stop(true);
    EXPECT_EQ(queue.TakeRest().size(), 1u);

    ASSERT_EQ(thread.Start(), 1);
    ASSERT_TRUE(PushOne(queue));
    EXPECT_TRUE(WaitFor([&] { return thread.wakeUps.load() == 2; }));
    std::vector<LinkMessage> batch;
    int target = -1;
    ASSERT_TRUE(queue.NextBatch(batch, target));
    EXPECT_EQ(batch.size(), 1u);
    EXPECT_EQ(target, 0);
}

} // namespace
