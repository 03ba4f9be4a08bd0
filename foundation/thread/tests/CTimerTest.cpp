/*
 * Checks when a timer ticks, by stamping each tick and comparing the gaps with the periods asked
 * for. The test thread pumps until enough ticks are in, and a callback set by each test stops or
 * restarts the timer from inside its own tick. Lower bounds sit a little under the period to allow
 * for timer tolerance.
 */
#include "foundation/thread/CTimer.h"

#include "testsupport/WaitFor.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class CTestTimer : public CTimer
{
public:
    std::function<void(CTestTimer&)> onTimer;
    std::vector<Clock::time_point> ticks;
    bool wasRunningInside = true;

protected:
    void OnTimer() override
    {
        // Stamped before the callback, so a gap between stamps includes the time the callback
        // took.
        ticks.push_back(Clock::now());
        if (onTimer)
            onTimer(*this);
    }
};

long long Ms(Clock::duration d)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

} // namespace

TEST(CTimer, TicksRepeatedlyAndStopInsideOnTimerEndsIt)
{
    CTestTimer timer;
    timer.onTimer = [](CTestTimer& t) {
        if (t.ticks.size() == 3)
            t.Stop();
    };
    ASSERT_EQ(timer.Start(10), 1);
    ASSERT_TRUE(WaitFor([&] { return timer.ticks.size() == 3; }));
    // Six periods of 10 ms: a tick after the Stop would show here.
    Pump(60);
    EXPECT_EQ(timer.ticks.size(), 3u);
    EXPECT_FALSE(timer.IsRunning());
}

TEST(CTimer, SecondStartBeforeFirstTickChangesOnlyLaterTicks)
{
    CTestTimer timer;
    auto begin = Clock::now();
    timer.Start(40);
    timer.Start(250);
    timer.onTimer = [](CTestTimer& t) {
        if (t.ticks.size() == 2)
            t.Stop();
    };
    ASSERT_TRUE(WaitFor([&] { return timer.ticks.size() == 2; }));
    // The first tick keeps the 40 ms of the first Start; the 250 ms only shows in the gap after
    // it.
    EXPECT_LT(Ms(timer.ticks[0] - begin), 200);
    EXPECT_GE(Ms(timer.ticks[1] - timer.ticks[0]), 230);
}

TEST(CTimer, NextTickComesAFullPeriodAfterOnTimerReturned)
{
    CTestTimer timer;
    timer.onTimer = [](CTestTimer& t) {
        if (t.ticks.size() == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(60)); // a slow tick
        if (t.ticks.size() == 2)
            t.Stop();
    };
    timer.Start(50);
    ASSERT_TRUE(WaitFor([&] { return timer.ticks.size() == 2; }));
    // 60 ms asleep in the first tick plus the 50 ms period, less 5 of tolerance; a period counted
    // from the tick's start would give about 60.
    EXPECT_GE(Ms(timer.ticks[1] - timer.ticks[0]), 60 + 45);
}

TEST(CTimer, StartInsideOnTimerTakesTheNewPeriod)
{
    CTestTimer timer;
    timer.onTimer = [](CTestTimer& t) {
        if (t.ticks.size() == 1)
            t.Start(200);
        if (t.ticks.size() == 2)
            t.Stop();
    };
    timer.Start(10);
    ASSERT_TRUE(WaitFor([&] { return timer.ticks.size() == 2; }));
    EXPECT_GE(Ms(timer.ticks[1] - timer.ticks[0]), 180);
}
