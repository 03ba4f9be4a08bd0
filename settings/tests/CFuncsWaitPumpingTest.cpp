// The wait for another process that keeps the calling thread's events
// running: it ends when the process ends, runs the events posted meanwhile,
// and ends at its time limit on the clock it is given (none: no limit).
#include "platform/Process.h"
#include "settings/CFuncs.h"
#include "testsupport/CFakeClock.h"

#include <QTimer>
#include <gtest/gtest.h>

namespace {

// A child that would run for a minute unless ended.
platform::Process Sleeper()
{
    auto process = platform::Process::Spawn("/bin/sleep", {"60"});
    EXPECT_TRUE(process.has_value());
    return std::move(*process);
}

} // namespace

TEST(CFuncs, WaitPumpingRunsPostedEventsUntilTheProcessEnds)
{
    platform::Process process = Sleeper();
    bool ran = false;
    // Only a wait that runs the thread's events ends the process.
    QTimer::singleShot(0, [&] {
        ran = true;
        process.Kill();
    });
    EXPECT_EQ(CFuncs::WaitPumping(process, 30'000), 0);
    EXPECT_TRUE(ran);
}

TEST(CFuncs, WaitPumpingEndsAtItsTimeLimitOnItsClock)
{
    struct Case
    {
        int limitMs;
        int result;
        bool alive; // the process still runs after the wait
    };
    for (const Case& c : {Case{1000, -1, true}, Case{-1, 0, false}}) {
        SCOPED_TRACE(c.limitMs);
        platform::Process process = Sleeper();
        CFakeClock clock;
        const std::int64_t start = clock.TickMs();
        int ticks = 0;
        // Each event moves the clock on by a tenth of the limit, a little
        // less often than the wait looks at it; without a limit the process
        // is ended at three times the first case's.
        QTimer mover;
        QObject::connect(&mover, &QTimer::timeout, [&] {
            clock.Advance(100);
            if (++ticks == 30)
                process.Kill();
        });
        mover.start(30);
        EXPECT_EQ(CFuncs::WaitPumping(process, c.limitMs, &clock), c.result);
        mover.stop();
        EXPECT_EQ(process.IsAlive(), c.alive);
        if (c.limitMs >= 0) {
            EXPECT_GE(clock.TickMs() - start, c.limitMs) << "not before the limit";
            EXPECT_LT(clock.TickMs() - start, c.limitMs + 500) << "soon after it";
        }
        process.Kill();
    }
}
