// The driver's end of its event loop against a window that refuses to close,
// as the main window does (it only hides).
#include "foundation/thread/EventLoopExit.h"

#include "hostlink/driver/CDefaultHostCommandSink.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>
#include <thread>

namespace {

class CHidingWindow final : public QWidget
{
public:
    int refused = 0;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        event->ignore();
        ++refused;
    }
};

// Runs the application's loop, at most `boundMs`; its status (-1 at the bound).
int RunLoop(int boundMs)
{
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    bound.start(boundMs);
    return QApplication::exec();
}

} // namespace

TEST(EventLoopExit, TheLoopEndsWithTheStatusThoughAWindowRefusesToClose)
{
    CHidingWindow window;
    window.show();
    EndEventLoop(7);
    EXPECT_EQ(RunLoop(30000), 7);
    EXPECT_TRUE(window.isVisible());
}

TEST(EventLoopExit, AnEndAskedOnAnotherThreadEndsTheLoop)
{
    CHidingWindow window;
    window.show();
    std::thread other([] { EndEventLoop(0); });
    other.join();
    EXPECT_EQ(RunLoop(30000), 0);
}

// The host's quit before the program installs its handlers: the default
// handler ends the driver the same way, which the hiding window cannot cancel.
TEST(EventLoopExit, TheHostsQuitBeforeTheHandlersEndsTheLoopThoughAWindowRefusesToClose)
{
    CHidingWindow window;
    window.show();
    CDefaultHostCommandSink::GetInstance().xStock_Quit();
    EXPECT_EQ(RunLoop(30000), 0);
    EXPECT_TRUE(window.isVisible());
}
