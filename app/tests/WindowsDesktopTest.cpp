// The windows the program opens over its main window, on a desktop as a
// person's (a real X server with a window manager that stacks the windows and
// gives the keyboard to one of them): the log page's save dialog, the about
// box, the data-management dialog, the upgrade's progress, the news window and
// the bulletin window each stand above the main window, which stays on top of
// other windows, wherever it stands, and have the keyboard. scripts/desktop
// runs these suites (Desktop*) under Xvfb with openbox (CTest:
// app_tests.desktop); on any other platform they are skipped.
#include "app/CClearDataDlg.h"
#include "app/CDlgBulletin.h"
#include "app/CDownloadDlg.h"
#include "app/CProgressDlg.h"
#include "app/CShowHtmlDlg.h"
#include "app/CUpgradeUi.h"
#include "app/ProgramPages.h"
#include "app/tests/AppTestSupport.h"
#include "app/tests/WiredWindow.h"
#include "app/tests/XDesktop.h"
#include "testsupport/WaitFor.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <xcb/xcb.h>

using namespace app_test;
using app_test::ActiveWindow;
using app_test::Id;
using app_test::Level;

namespace {

class CSignedInOwner final : public IDownloadOwner
{
public:
    bool IsSignedIn() const override { return true; }
    void StopServiceType(int /*groupId*/) override {}
    void EndDriver() override {}
    void ShowAdPopup(const std::string& /*html*/) override {}
};

} // namespace

namespace suites {

class DesktopWindows : public app_test::DesktopTest
{
protected:
    // `opened` stands above `window` and (but for a window that takes no
    // input) has the keyboard; with `window` raised (a click on it) it stays
    // above.
    static void ExpectAbove(QWidget& opened, QWidget& window, bool takesKeyboard = true)
    {
        const xcb_window_t id = Id(opened);
        EXPECT_TRUE(WaitFor([&] { return Level(id) > Level(Id(window)); }, app_test::kDesktopWaitMs))
            << "it stands at " << Level(id) << ", the window at " << Level(Id(window));
        if (takesKeyboard) {
            EXPECT_TRUE(WaitFor([&] { return ActiveWindow() == id; }, app_test::kDesktopWaitMs))
                << "it has the keyboard";
        }
        window.raise();
        QTest::qWait(200);
        EXPECT_GT(Level(id), Level(Id(window))) << "after the window was raised";
    }

    // Runs `open`, which opens a modal dialog of type `Dialog` and returns
    // once it is closed; while it is open, runs `look` on it and closes it.
    template <class Dialog>
    static void WhileOpen(const std::function<void()>& open, const std::function<void(Dialog&)>& look)
    {
        QTimer::singleShot(0, [&] {
            Dialog* dialog = OpenModal<Dialog>();
            if (dialog == nullptr) {
                ADD_FAILURE() << "no dialog opened";
                return;
            }
            look(*dialog);
            dialog->reject();
        });
        open();
    }
};

// Mended: the log page's 另存为 opened its save dialog with no parent and
// not on top: it lay under the main window, which stays on top, its folder
// box and side pane hidden, and a click on it did not raise it; its type box
// read "文本文件(*.txt) (*.txt)". So the upgrade's progress, the about box,
// the data-management dialog and the news and bulletin windows. Each window
// the program opens stands above the main window wherever the window stands,
// has the keyboard, and stays above when the window is raised; the type box
// shows the description once.
TEST_F(DesktopWindows, EachWindowTheProgramOpensStandsAboveTheMainWindowAndHasTheKeyboard)
{
    app_test::WiredWindow wired(1);
    CTICKPUMPDlg& window = *wired.dlg;
    window.ShowMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, app_test::kDesktopWaitMs));
    auto* log = wired.PageOf<CLogPage>(PageKind::Log);
    ASSERT_NE(log, nullptr);
    CSignedInOwner owner;
    CDownloadDlg::Peers downloadPeers;
    downloadPeers.settings = &wired.settings;
    downloadPeers.owner = &owner;
    downloadPeers.prompt = &wired.prompt;
    downloadPeers.startTimers = false;
    CDownloadDlg download(downloadPeers);
    CUpgradeUi upgradeUi;
    CFakeDirectory directory;
    const QRect screen = window.screen()->geometry();
    const QSize size = window.frameGeometry().size();
    const QPoint places[] = {
        screen.topLeft(),
        screen.center() - QPoint(size.width() / 2, size.height() / 2),
        screen.bottomRight() - QPoint(size.width(), size.height()),
    };
    for (const QPoint& place : places) {
        window.move(place);
        ASSERT_TRUE(
            WaitFor([&] { return window.frameGeometry().topLeft() == place; }, app_test::kDesktopWaitMs))
            << "the window at " << place.x() << "," << place.y();
        const std::string at =
            " with the window at " + std::to_string(place.x()) + "," + std::to_string(place.y());
        {
            SCOPED_TRACE("the log page's save dialog" + at);
            WhileOpen<QFileDialog>([&] { log->OnSave(); },
                                   [&](QFileDialog& dialog) {
                                       ExpectAbove(dialog, window);
                                       auto* types = dialog.findChild<QComboBox*>("fileTypeCombo");
                                       ASSERT_NE(types, nullptr);
                                       ASSERT_EQ(types->count(), 1);
                                       EXPECT_EQ(types->itemText(0), QString::fromUtf8("文本文件(*.txt)"));
                                   });
        }
        {
            SCOPED_TRACE("the about box" + at);
            WhileOpen<QDialog>([&] { window.OnSysCommand(CTICKPUMPDlg::kCmdAbout); },
                               [&](QDialog& dialog) { ExpectAbove(dialog, window); });
        }
        {
            SCOPED_TRACE("the data-management dialog" + at);
            WhileOpen<CClearDataDlg>([&] { download.OnBtnDataManage(); },
                                     [&](CClearDataDlg& dialog) { ExpectAbove(dialog, window); });
        }
        {
            SCOPED_TRACE("the upgrade's progress" + at);
            std::unique_ptr<IProgressDlg> progress = upgradeUi.CreateProgressDlg();
            ASSERT_TRUE(progress->Create());
            progress->SetTitle(Gbk("正在下载升级文件"));
            progress->Show();
            QWidget* shown = nullptr;
            ASSERT_TRUE(WaitFor([&] {
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (dynamic_cast<CProgressDlg*>(top) != nullptr && top->isVisible())
                        shown = top;
                return shown != nullptr;
            }));
            // A progress takes no input: it is shown above, not given the keyboard.
            ExpectAbove(*shown, window, false);
            progress->Destroy();
        }
        {
            SCOPED_TRACE("the news window" + at);
            auto* news =
                new CShowHtmlDlg({&directory, nullptr}, 2048, 7, 42, "<html><body>^BODY^</body></html>");
            news->SetBody(Gbk("盘后综述"));
            news->Show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(news, app_test::kDesktopWaitMs));
            ExpectAbove(*news, window);
            delete news;
        }
        {
            SCOPED_TRACE("the bulletin window" + at);
            CFakeDesktop desktop;
            desktop.workArea = screen;
            CDlgBulletin bulletin(CDlgBulletin::Peers{&desktop, [] { return 20260101; }});
            bulletin.ShowBulletins({BulletinRecord{"t", 20250101, 20271231, Gbk("公告")}});
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&bulletin, app_test::kDesktopWaitMs));
            ExpectAbove(bulletin, window);
        }
    }
}

} // namespace suites
