#include "platform/TerminationSignal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <csignal>
#include <gtest/gtest.h>

TEST(TerminationSignal, TermBecomesACallOnTheEventLoop)
{
    int seen = 0;
    ASSERT_TRUE(platform::WatchTerminationSignals([&](int signal) { seen = signal; }));
    EXPECT_FALSE(platform::WatchTerminationSignals([](int) {})); // one watch per process
    raise(SIGTERM);
    QElapsedTimer timer;
    timer.start();
    while (seen == 0 && timer.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(seen, SIGTERM);
}
