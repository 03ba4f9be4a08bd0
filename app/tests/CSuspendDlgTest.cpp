// The floating message check: its place from the work area's edges, half
// transparency, red face, one check request with encoded values over the
// loopback interface (refused over plain http elsewhere, password never in a
// log line), a busy check stopped before the next, and dragging from anywhere.
#include "app/CSuspendDlg.h"

#include "app/CIe.h"
#include "app/tests/AppTestSupport.h"
#include "settings/CSettingsManager.h"

#include <QImage>
#include <QPainter>
#include <QtTest/QTest>

using namespace app_test;

namespace suites {

// Drives the floating message window through its public interface, with a fake desktop and URL
// opener and mostly a scripted web server. Constructing the window already starts the first check,
// so each test sets up its server or address beforehand. The tests then read the browser's state,
// the recorded requests or the window's position. The fixture shares its name with the class under
// test, hence the leading :: wherever the real one is meant.
class CSuspendDlg : public ::testing::Test
{
protected:
    CSuspendDlg() : settings("CHS")
    {
        // Both values hold characters with a meaning in a query string, so a missing encoding step
        // shows up.
        settings.m_user.userName = "a&b c";
        settings.m_user.password = "p=w%d";
        // The origin is not (0, 0), so a placement that ignores the work area's offset fails.
        desktop.workArea = QRect(40, 30, 760, 540);
    }
    ::CSuspendDlg::Peers Peers() { return {&settings, &desktop, &opener}; }

    // Peers() hands out pointers to these members; each test's window is a local, so it is gone
    // before they are.
    CSettingsManager settings;
    CFakeDesktop desktop;
    CRecordingUrlOpener opener;
};

TEST_F(CSuspendDlg, HalfTransparentAndRedNearTheTopRightOfTheWorkArea)
{
    CWebFixture web("answer /message/check.aspx type=text/html body=text:<body>0</body>\n");
    ::CSuspendDlg window(Peers());
    EXPECT_EQ(window.size(), QSize(::CSuspendDlg::kWidth, ::CSuspendDlg::kHeight));
    // The area's right edge is 40 + 760 = 800 and its top 30, giving a gap of 100 at the right and
    // 10 above.
    EXPECT_EQ(window.pos(), QPoint(800 - ::CSuspendDlg::kWidth - 100, 30 + 10));
    EXPECT_DOUBLE_EQ(window.windowOpacity(), 127 / 255.0);
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);

    QImage face(8, 8, QImage::Format_RGB32);
    QPainter painter(&face);
    PaintSuspendFace(painter, face.rect());
    painter.end();
    EXPECT_EQ(face.pixelColor(3, 3), QColor(255, 0, 0));
    window.show();
    EXPECT_EQ(window.grab().toImage().pixelColor(0, 0), QColor(255, 0, 0)) << "the frame around the page";
}

TEST_F(CSuspendDlg, LoadsTheCheckPageOnceWithEncodedValuesNeverLoggingThePassword)
{
    CWebFixture web("answer /message/check.aspx type=text/html body=text:<body>0</body>\n");
    // Capturing starts before the window exists because its constructor sends the request.
    testing::internal::CaptureStderr();
    ::CSuspendDlg window(Peers());
    ASSERT_TRUE(Spin([&] { return window.Browser().ReadyState() == ::CIe::kComplete; }));
    std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(logged.find("p=w"), std::string::npos) << logged;
    // In encoded form = becomes %3D, so the password would begin p%3Dw.
    EXPECT_EQ(logged.find("p%3Dw"), std::string::npos) << logged;
    std::vector<QJsonObject> requests = web.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"].toString(), "/message/check.aspx");
    // Unencoded, the & would end the user name after "a".
    EXPECT_EQ(requests[0]["rawQuery"].toString(), "username=a%26b%20c&password=***");
    EXPECT_EQ(requests[0]["query"].toObject()["username"].toString(), "a&b c");
}

TEST_F(CSuspendDlg, PlainHttpToAnotherHostIsRefused)
{
    CScopedVariable base("TICKPUMP_WEB_BASE", "http://portal.example");
    ::CSuspendDlg window(Peers());
    EXPECT_EQ(window.Browser().ReadyState(), ::CIe::kUninitialized);
    EXPECT_FALSE(window.Browser().Busy());
}

TEST_F(CSuspendDlg, ABusyCheckIsStoppedBeforeTheNextOne)
{
    CWebFixture web("answer /message/check.aspx delay=100000 body=text:<body>late</body>\n");
    ::CSuspendDlg window(Peers());
    // Waits until the first request has arrived, so that the second is counted apart from it.
    ASSERT_TRUE(Spin([&] { return web.server->Requests() == 1; }));
    ASSERT_TRUE(window.Browser().Busy());
    window.CheckMessages();
    ASSERT_TRUE(Spin([&] { return web.server->Requests() == 2; }));
    EXPECT_TRUE(window.Browser().Busy());
}

TEST_F(CSuspendDlg, APressAnywhereDragsTheWindow)
{
    CWebFixture web("answer /message/check.aspx type=text/html body=text:<body>0</body>\n");
    ::CSuspendDlg window(Peers());
    window.show();
    QPoint start = window.pos();
    // The page's viewport receives its own mouse events, so it is tried as well as the window.
    for (QWidget* target :
         {static_cast<QWidget*>(window.Browser().viewport()), static_cast<QWidget*>(&window)}) {
        QPoint local(5, 5);
        QPoint global = target->mapToGlobal(local);
        QPoint before = window.pos();
        SendMouse(target, QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton);
        SendMouse(target, QEvent::MouseMove, local + QPoint(-30, 20), global + QPoint(-30, 20), Qt::NoButton,
                  Qt::LeftButton);
        SendMouse(target, QEvent::MouseButtonRelease, local + QPoint(-30, 20), global + QPoint(-30, 20),
                  Qt::LeftButton, Qt::NoButton);
        EXPECT_EQ(window.pos(), before + QPoint(-30, 20));
    }
    // Two drags of (-30, 20) add up.
    EXPECT_EQ(window.pos(), start + QPoint(-60, 40));
    // A plain QDialog would close on Escape.
    QTest::keyClick(&window, Qt::Key_Escape);
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_TRUE(window.isVisible()) << "Enter and Escape do nothing";
}

} // namespace suites
