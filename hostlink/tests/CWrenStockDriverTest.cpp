/*
 * Checks that each quit request asks the installed hold again and that, while the hold answers
 * true, no quit event reaches the application; an event filter does the counting.
 */
#include "hostlink/CWrenStockDriver.h"

#include "testsupport/WaitFor.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <gtest/gtest.h>

namespace {

// Counts the quit events the application receives.
class QuitWatch final : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        quits += event->type() == QEvent::Quit;
        return false;
    }
    int quits = 0;
};

} // namespace

TEST(CWrenStockDriver, AHoldingQuitHoldKeepsTheDriverRunning)
{
    QuitWatch watch;
    QCoreApplication::instance()->installEventFilter(&watch);
    int asked = 0;
    CWrenStockDriver& driver = CWrenStockDriver::GetInstance();
    driver.SetQuitHold([&] {
        ++asked;
        return true;
    });
    driver.xStock_Quit();
    driver.xStock_Quit(); // the vanished host repeats it
    Pump(20);
    // The hold captures a local counter by reference, so it is cleared before that counter goes
    // out of scope.
    driver.SetQuitHold({});
    QCoreApplication::instance()->removeEventFilter(&watch);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(watch.quits, 0);
}
