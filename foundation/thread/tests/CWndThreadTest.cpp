#include "foundation/thread/CWndThread.h"

#include "testsupport/CFakeClock.h"
#include "testsupport/WaitFor.h"

#include <QThread>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

class CRecordingWndThread : public CWndThread
{
public:
    ~CRecordingWndThread() override { Stop(true); }

    std::vector<std::string> Delivered()
    {
        std::lock_guard lock(m_mutex);
        return m_delivered;
    }

    std::atomic<int> ticks{0};
    std::atomic<long long> firstTickMs{-1};
    SteadyClock::time_point started = SteadyClock::now();
    std::atomic<int> stopped{0};
    std::atomic<int> exited{0};
    std::atomic<int> inits{0};
    std::atomic<QThread*> dataThread{nullptr};
    std::atomic<int> slowMs{0};
    std::atomic<int> answered{-1}; // an item of this type queues one of the next type

protected:
    void OnThreadInit() override { ++inits; }
    void OnThreadData(int type, int len, const char* data) override
    {
        if (int ms = slowMs.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        dataThread = QThread::currentThread();
        {
            std::lock_guard lock(m_mutex);
            m_delivered.push_back(std::to_string(type) + ":" +
                                  std::string(data, static_cast<std::size_t>(len)));
        }
        if (type == answered.load())
            SendThreadData(type + 1, "a", 1);
    }
    void OnTick() override
    {
        if (ticks++ == 0)
            firstTickMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - started).count();
    }
    void OnStopped() override { ++stopped; }
    void OnThreadExit() override { ++exited; }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_delivered;
};

// A receiver slower than its sender: while it has not ticked (and for
// kFeedMs at most) each item it takes, 2 ms, makes another thread queue two
// more; it notes whether its first tick came while it was still fed.
class CFedWndThread : public CWndThread
{
public:
    static constexpr int kFeedMs = 3000;

    ~CFedWndThread() override { StopBeforeDestroy(); }

    std::atomic<int> delivered{0};
    std::atomic<bool> fed{true};
    std::atomic<int> tickedWhileFed{-1}; // 1 or 0 once it ticked

protected:
    void OnThreadData(int, int, const char*) override
    {
        ++delivered;
        if (!fed.load())
            return;
        if (SteadyClock::now() - m_started > std::chrono::milliseconds(kFeedMs)) {
            fed = false;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::thread([this] {
            SendThreadData(1, "x", 1);
            SendThreadData(1, "x", 1);
        }).join();
    }
    void OnTick() override
    {
        int none = -1;
        tickedWhileFed.compare_exchange_strong(none, fed.exchange(false) ? 1 : 0);
    }

private:
    SteadyClock::time_point m_started = SteadyClock::now();
};

} // namespace

TEST(CWndThread, SendToStoppedThreadReturnsZero)
{
    CRecordingWndThread thread;
    EXPECT_EQ(thread.SendThreadData(1, "a", 1), 0);
}

TEST(CWndThread, DeliversOnItsOwnThreadInOrder)
{
    CRecordingWndThread thread;
    ASSERT_EQ(thread.Start(0), 1);
    // Posting while starting is accepted and delivered once the thread runs.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(thread.SendThreadData(i, "d", 1), 1);
    ASSERT_TRUE(WaitFor([&] { return thread.Delivered().size() == 20; }));
    auto delivered = thread.Delivered();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(delivered[static_cast<std::size_t>(i)], std::to_string(i) + ":d");
    EXPECT_NE(thread.dataThread.load(), QThread::currentThread());
    EXPECT_EQ(thread.Start(0), 1);
    EXPECT_EQ(thread.inits.load(), 1);
}

TEST(CWndThread, StopDeliversItemsPostedBeforeIt)
{
    CRecordingWndThread thread;
    thread.Start(0);
    ASSERT_TRUE(WaitFor([&] { return thread.State() == 2; }));
    thread.slowMs = 5;
    for (int i = 0; i < 10; ++i)
        thread.SendThreadData(i, "q", 1);
    thread.Stop(true);
    EXPECT_EQ(thread.Delivered().size(), 10u);
    EXPECT_EQ(thread.stopped.load(), 1);
    EXPECT_EQ(thread.exited.load(), 1);
    EXPECT_EQ(thread.State(), 0);
    EXPECT_EQ(thread.SendThreadData(1, "x", 1), 0);
}

// What an item's delivery queues on its own thread (a download's end that its
// stop reports) is delivered before a stop that came behind the item ends the
// thread, though each wake takes only what was queued when it began.
TEST(CWndThread, StopDeliversWhatTheDeliveryOfAnEarlierItemQueued)
{
    CRecordingWndThread thread;
    thread.Start(0);
    ASSERT_TRUE(WaitFor([&] { return thread.State() == 2; }));
    thread.answered = 7;
    thread.SendThreadData(7, "s", 1);
    thread.Stop(true);
    EXPECT_EQ(thread.Delivered(), (std::vector<std::string>{"7:s", "8:a"}));
}

TEST(CWndThread, FirstTickAfterHalfASecondThenEveryPeriod)
{
    CRecordingWndThread thread;
    thread.started = SteadyClock::now();
    thread.Start(150);
    ASSERT_TRUE(WaitFor([&] { return thread.ticks.load() >= 2; }, 2000));
    EXPECT_GE(thread.firstTickMs.load(), 450);
    EXPECT_LT(thread.firstTickMs.load(), 900);
}

TEST(CWndThread, TickNeedsStrictlyMoreThanOnePeriod)
{
    CFakeClock clock;
    CRecordingWndThread thread;
    thread.SetClock(&clock);
    thread.Start(20);
    ASSERT_TRUE(WaitFor([&] { return thread.ticks.load() == 1; }, 1500)); // the first, after 500 ms
    Pump(100);
    EXPECT_EQ(thread.ticks.load(), 1); // the clock has not moved
    clock.Advance(20);
    Pump(100);
    EXPECT_EQ(thread.ticks.load(), 1); // exactly one period is not enough
    clock.Advance(1);
    ASSERT_TRUE(WaitFor([&] { return thread.ticks.load() == 2; }, 500));
}

TEST(CWndThread, NoTickWithPeriodZero)
{
    CRecordingWndThread thread;
    thread.Start(0);
    Pump(650);
    EXPECT_EQ(thread.ticks.load(), 0);
}

TEST(CWndThread, StopWithoutWaitingReportsStopped)
{
    CRecordingWndThread thread;
    thread.Start(0);
    thread.Stop(false); // possibly before the thread has its loop
    ASSERT_TRUE(WaitFor([&] { return thread.stopped.load() == 1; }));
    EXPECT_EQ(thread.exited.load(), 1);
    EXPECT_EQ(thread.State(), 0);
}

TEST(CWndThread, ConcurrentStartsCreateOneThread)
{
    CRecordingWndThread thread;
    std::vector<std::thread> starters;
    for (int i = 0; i < 4; ++i)
        starters.emplace_back([&] { EXPECT_EQ(thread.Start(0), 1); });
    for (auto& t : starters)
        t.join();
    ASSERT_TRUE(WaitFor([&] { return thread.State() == 2; }));
    EXPECT_EQ(thread.inits.load(), 1);
}

// Each wake takes what was queued when it began: the tick, due half a second
// after the start, comes between two batches while the sender is still
// faster than the receiver; a wake that drained until empty would hold it
// until the sender stopped.
TEST(CWndThread, ItsTickRunsBetweenTheBatchesOfAFasterSender)
{
    CFedWndThread thread;
    ASSERT_EQ(thread.Start(100), 1);
    ASSERT_EQ(thread.SendThreadData(1, "x", 1), 1);
    ASSERT_TRUE(WaitFor([&] { return thread.tickedWhileFed.load() >= 0; }));
    EXPECT_EQ(thread.tickedWhileFed.load(), 1) << thread.delivered.load() << " delivered";
}
