#include "platform/TerminationSignal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <csignal>
#include <gtest/gtest.h>

namespace {

volatile std::sig_atomic_t g_formerHandlerSaw = 0;

void FormerHandler(int signal)
{
    g_formerHandlerSaw = signal;
}

// Runs the event loop until `seen` is set or two seconds have passed.
void PumpUntilSeen(const int& seen)
{
    QElapsedTimer timer;
    timer.start();
    while (seen == 0 && timer.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

TEST(TerminationSignal, TermBecomesACallOnTheEventLoop)
{
    int seen = 0;
    auto watch = platform::WatchTerminationSignals([&](int signal) { seen = signal; });
    ASSERT_TRUE(watch);
    EXPECT_FALSE(platform::WatchTerminationSignals([](int) {})); // one watch per process
    raise(SIGTERM);
    PumpUntilSeen(seen);
    EXPECT_EQ(seen, SIGTERM);
}

TEST(TerminationSignal, EndOfTheWatchPutsTheFormerHandlingBack)
{
    auto former = std::signal(SIGINT, FormerHandler);
    {
        int seen = 0;
        auto watch = platform::WatchTerminationSignals([&](int signal) { seen = signal; });
        ASSERT_TRUE(watch);
        raise(SIGINT);
        PumpUntilSeen(seen);
        EXPECT_EQ(seen, SIGINT);
        EXPECT_EQ(g_formerHandlerSaw, 0);
    }
    // The callback and the frame it captured are gone; the signal goes where it went before.
    g_formerHandlerSaw = 0;
    raise(SIGINT);
    EXPECT_EQ(g_formerHandlerSaw, SIGINT);
    std::signal(SIGINT, former);

    // And a new watch can be installed.
    int seen = 0;
    auto watch = platform::WatchTerminationSignals([&](int signal) { seen = signal; });
    ASSERT_TRUE(watch);
    raise(SIGTERM);
    PumpUntilSeen(seen);
    EXPECT_EQ(seen, SIGTERM);
}
