#include "foundation/thread/CDataWnd.h"

#include "platform/QueuedCall.h"
#include "testsupport/WaitFor.h"

#include <QObject>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

class CRecordingWnd : public CDataWnd
{
public:
    ~CRecordingWnd() override { Uninitialize(); }

    std::vector<std::string> delivered;
    std::vector<QThread*> deliveredOn;
    std::vector<int> dequeueCounts;
    int ticks = 0;
    bool uninitializeInData = false;
    std::string throwOn; // the data of an item whose delivery fails

protected:
    void OnData(int type, int len, const char* data) override
    {
        delivered.push_back(std::to_string(type) + ":" + std::string(data, static_cast<std::size_t>(len)));
        deliveredOn.push_back(QThread::currentThread());
        if (!throwOn.empty() && std::string(data, static_cast<std::size_t>(len)) == throwOn)
            throw std::runtime_error("failed item");
        if (uninitializeInData)
            Uninitialize();
    }
    void OnDequeue(int count) override { dequeueCounts.push_back(count); }
    void OnTick() override { ++ticks; }
};

// A receiver slower than its sender: each item it takes makes another thread
// queue two more, until it took kFed. With the first item a call is posted to
// its thread and a timer of its thread started (due before that item's
// delivery ends); each notes how many items had been delivered when it ran.
class CFedWnd : public CDataWnd
{
public:
    static constexpr int kFed = 50;

    ~CFedWnd() override { Uninitialize(); }

    QObject anchor; // the thread's object the call and the timer go to
    int delivered = 0;
    int callRanAt = -1;
    int timerRanAt = -1;

protected:
    void OnData(int, int, const char*) override
    {
        if (++delivered == 1) {
            platform::PostQueued(&anchor, [this] { callRanAt = delivered; });
            QTimer::singleShot(1, Qt::PreciseTimer, &anchor, [this] { timerRanAt = delivered; });
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (delivered < kFed)
            std::thread([this] {
                SendData(1, "x", 1);
                SendData(1, "x", 1);
            }).join();
    }
};

} // namespace

TEST(CDataWnd, SendToUninitializedReturnsZero)
{
    CRecordingWnd wnd;
    EXPECT_EQ(wnd.SendData(1, "a", 1), 0);
}

TEST(CDataWnd, OneWakeDeliversEverythingOnTheOwningThread)
{
    CRecordingWnd wnd;
    ASSERT_EQ(wnd.Initialize(10000), 1);
    EXPECT_EQ(wnd.Initialize(5), 1);
    std::thread sender([&] {
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(wnd.SendData(i, "x", 1), 1);
    });
    sender.join();
    ASSERT_TRUE(WaitFor([&] { return wnd.delivered.size() == 5; }));
    EXPECT_EQ(wnd.delivered, std::vector<std::string>({"0:x", "1:x", "2:x", "3:x", "4:x"}));
    for (auto* thread : wnd.deliveredOn)
        EXPECT_EQ(thread, QThread::currentThread());
    // The first wake drained the whole queue: counts 5, 4, 3, 2, 1.
    EXPECT_EQ(wnd.dequeueCounts, std::vector<int>({5, 4, 3, 2, 1}));
}

TEST(CDataWnd, TickDrainsAndTicks)
{
    CRecordingWnd wnd;
    ASSERT_EQ(wnd.Initialize(20), 1);
    ASSERT_TRUE(WaitFor([&] { return wnd.ticks >= 3; }));
}

TEST(CDataWnd, UninitializeFreesQueuedItemsWithoutDelivering)
{
    CRecordingWnd wnd;
    wnd.Initialize(10000);
    wnd.SendData(1, "a", 1);
    wnd.SendData(2, "b", 1);
    wnd.Uninitialize();
    Pump(50);
    EXPECT_TRUE(wnd.delivered.empty());
    EXPECT_EQ(wnd.SendData(3, "c", 1), 0);
}

TEST(CDataWnd, UninitializeInsideDataCallbackIsSafe)
{
    CRecordingWnd wnd;
    wnd.Initialize(10000);
    wnd.uninitializeInData = true;
    wnd.SendData(1, "a", 1);
    wnd.SendData(2, "b", 1);
    ASSERT_TRUE(WaitFor([&] { return !wnd.delivered.empty(); }));
    Pump(30);
    EXPECT_EQ(wnd.delivered.size(), 1u);
    EXPECT_FALSE(wnd.IsInitialized());
}

// A wake is posted only while none is pending, so the items queued behind one
// whose delivery fails must still go in the same wake.
TEST(CDataWnd, AFailedDeliveryDoesNotHoldUpTheItemsBehindIt)
{
    CRecordingWnd wnd;
    ASSERT_EQ(wnd.Initialize(0), 1); // no tick: only the wakes deliver
    wnd.throwOn = "b";
    for (const char* data : {"a", "b", "c"})
        ASSERT_EQ(wnd.SendData(1, data, 1), 1);
    ASSERT_TRUE(WaitFor([&] { return wnd.delivered.size() == 3; }));
    EXPECT_EQ(wnd.delivered, std::vector<std::string>({"1:a", "1:b", "1:c"}));
    ASSERT_EQ(wnd.SendData(2, "d", 1), 1);
    ASSERT_TRUE(WaitFor([&] { return wnd.delivered.size() == 4; })) << "the next item wakes again";
}

// A wake takes what was queued when it began: the call posted during the first
// item runs before the items that item brought, and the timer due by then runs
// after at most the next batch; a wake that drained until empty would hold
// both until the sender stopped.
TEST(CDataWnd, ACallAndATimerOfItsThreadRunBetweenTheBatchesOfAFasterSender)
{
    CFedWnd wnd;
    ASSERT_EQ(wnd.Initialize(0), 1); // no tick: only the wakes deliver
    ASSERT_EQ(wnd.SendData(1, "x", 1), 1);
    const int all = 1 + 2 * (CFedWnd::kFed - 1);
    ASSERT_TRUE(WaitFor([&] { return wnd.delivered == all && wnd.timerRanAt >= 0; })) << wnd.delivered;
    EXPECT_EQ(wnd.callRanAt, 1);
    EXPECT_GE(wnd.timerRanAt, 1);
    EXPECT_LE(wnd.timerRanAt, 3); // the first batch and the one its item brought
}
