// The program's questions on a desktop as a person's: a real X server with a
// window manager, which stacks the windows, places them and gives the keyboard
// to one of them. The main window stays on top of other windows; a question
// asked while it is shown stands above it, whole on the screen, raised and
// focused, wherever the window stands. scripts/desktop runs these suites
// (Desktop*) under Xvfb with openbox (CTest: app_tests.desktop); on any other
// platform they are skipped.
#include "app/CQtPrompt.h"
#include "app/tests/WiredWindow.h"
#include "app/tests/XDesktop.h"
#include "testsupport/WaitFor.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <xcb/xcb.h>

using app_test::ActiveWindow;
using app_test::Describe;
using app_test::Id;
using app_test::kDesktopWaitMs;
using app_test::Level;

namespace suites {

class DesktopPrompt : public app_test::DesktopTest
{
protected:
    // Asks `text` and, while the question is open, runs `look` on it, then
    // answers "No".
    bool Ask(CQtPrompt& prompt, const std::string& text, const std::function<void(QMessageBox&)>& look)
    {
        QTimer::singleShot(0, [&] {
            QMessageBox* box = app_test::OpenModal<QMessageBox>();
            if (box == nullptr) {
                ADD_FAILURE() << "no question opened";
                return;
            }
            look(*box);
            box->button(QMessageBox::No)->click();
        });
        return prompt.AskYesNo(GbkText(text));
    }
};

// Mended: the yes/no questions were not on top, as the main window is: with
// the window moved from its corner, the upgrade question's "Yes" and half of
// the clear-data warning lay under the window, and clicking the question did
// not raise it. Each question stands above the window, wherever the window
// stands, whole on the screen, and has the keyboard; the window raised (a
// click on it) leaves the question above it.
TEST_F(DesktopPrompt, AQuestionStandsAboveTheMainWindowWholeOnTheScreenWhereverTheWindowIs)
{
    app_test::WiredWindow wired(1);
    CTICKPUMPDlg& window = *wired.dlg;
    CQtPrompt prompt(
        wired.settings, [] { return QStringLiteral("TICKPUMP"); },
        [&window]() -> QWidget* { return &window; });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kDesktopWaitMs));
    const QRect screen = window.screen()->geometry();
    const QSize size = window.frameGeometry().size();
    const QPoint places[] = {
        screen.topLeft(),
        screen.center() - QPoint(size.width() / 2, size.height() / 2),
        screen.bottomRight() - QPoint(size.width(), size.height()),
        QPoint(screen.right() - size.width(), screen.top()),
    };
    const std::pair<const char*, std::string> questions[] = {
        {"the upgrade question", Gbk("检测到新版本，现在要进行升级吗？")},
        {"the clear-data warning", wired.settings.FindLngText("DownloadDlg", "MsgDelHint")},
    };
    for (const QPoint& place : places) {
        window.move(place);
        ASSERT_TRUE(WaitFor([&] { return window.frameGeometry().topLeft() == place; }, kDesktopWaitMs))
            << "the window at " << place.x() << "," << place.y();
        for (const auto& [name, text] : questions) {
            SCOPED_TRACE(std::string(name) + " with the window at " + std::to_string(place.x()) + "," +
                         std::to_string(place.y()));
            const bool yes = Ask(prompt, text, [&](QMessageBox& box) {
                const xcb_window_t question = Id(box);
                EXPECT_TRUE(WaitFor([&] { return Level(question) > Level(Id(window)); }, kDesktopWaitMs))
                    << "the question stands at " << Level(question) << ", the window at "
                    << Level(Id(window));
                EXPECT_TRUE(WaitFor([&] { return ActiveWindow() == question; }, kDesktopWaitMs))
                    << "it has the keyboard";
                // Whole on the screen as the X server shows it. Mended (the test):
                // it read Qt's record of the box's frame once, as soon as the box
                // had the keyboard, and once found it at -1,-20 (a frame around a
                // window at 0,0, the spot Qt makes the box's window at before it
                // moves it over the main window). Qt's record follows the window
                // manager's notices, which may still wait in its queue then, and
                // adds the frame as Qt last heard of it (for some boxes never: it
                // stays the bare window); the frame on the server is what a
                // person sees.
                std::optional<app_test::ShownFrame> shown;
                EXPECT_TRUE(WaitFor(
                    [&] {
                        shown = app_test::Shown(question);
                        return shown && shown->viewable && screen.contains(shown->frame);
                    },
                    kDesktopWaitMs))
                    << "whole on the screen: its frame at " << (shown ? Describe(shown->frame) : "none")
                    << (shown && !shown->viewable ? ", not viewable" : "");
                // A click on the window raises it: the question stays above.
                window.raise();
                QTest::qWait(200);
                EXPECT_GT(Level(question), Level(Id(window))) << "after the window was raised";
            });
            EXPECT_FALSE(yes) << "the question was answered No";
        }
    }
}

} // namespace suites
