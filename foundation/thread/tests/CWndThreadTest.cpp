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

protected:
    void OnThreadInit() override { ++inits; }
    void OnThreadData(int type, int len, const char* data) override
    {
        if (int ms = slowMs.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        dataThread = QThread::currentThread();
        std::lock_guard lock(m_mutex);
        m_delivered.push_back(std::to_string(type) + ":" + std::string(data, static_cast<std::size_t>(len)));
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
