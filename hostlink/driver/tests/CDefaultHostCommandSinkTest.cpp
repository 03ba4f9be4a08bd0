#include "hostlink/driver/CDefaultHostCommandSink.h"

#include "testsupport/WaitFor.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Runs the application's loop, at most `boundMs`; its status (-1 at the bound).
int RunLoop(int boundMs)
{
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    bound.start(boundMs);
    return QCoreApplication::exec();
}

} // namespace

TEST(CDefaultHostCommandSink, TheQuitEndsTheEventLoopWithStatusZero)
{
    CDefaultHostCommandSink::GetInstance().xStock_Quit();
    EXPECT_EQ(RunLoop(kWaitForBoundMs), 0);
}

TEST(CDefaultHostCommandSink, AHoldingQuitHoldKeepsTheDriverRunning)
{
    int asked = 0;
    CDefaultHostCommandSink& driver = CDefaultHostCommandSink::GetInstance();
    driver.SetQuitHold([&] {
        ++asked;
        return true;
    });
    driver.xStock_Quit();
    driver.xStock_Quit(); // the vanished host repeats it
    // An end the quits asked for would be taken at the loop's first turn.
    const int status = RunLoop(50);
    driver.SetQuitHold({});
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(status, -1) << "the loop ended";
}
