// The pictures that scripts/screens takes: the main window with each tab page
// of several products' tab sets, started from a broken list file (the log
// page names it), and the notice pop-ups of a group that cannot reach its
// servers (its reasons shown in the user's language), of a sign-in refused
// by two servers (told once, naming both) and of a server's message
// cut to its head (ending in the cut mark), the screen with five notices
// in two columns beside the main window, the status page with the tip of
// a refused sign-in's cut remark under a resting pointer, the message
// viewer with a page as pages are written and with a hostile one, a box of
// the program's own (its whole title, its button in the user's language), a
// question above the moved window, the status page after a speed test that
// ended against a closing server and the log page of a read-only program
// folder, each written as a PNG into the folder TICKPUMP_SCREENS_DIR names.
// Without that variable (every ordinary test run) the test is skipped. Under a real X server with a window
// manager the pictures show the window as a person sees it, frame and all.
#include "app/CIe.h"
#include "app/CNoticeManager.h"
#include "app/CQtPrompt.h"
#include "app/CShowHtmlDlg.h"
#include "app/CTICKPUMPApp.h"
#include "app/CTaskbarNotifier.h"
#include "app/ProgramPages.h"
#include "app/QtTranslations.h"
#include "app/controls/CMyTabCtrl.h"
#include "app/controls/CTreeListCtrl.h"
#include "app/controls/CTreeListTipCtrl.h"
#include "app/tests/MisbehavingServer.h"
#include "app/tests/WiredWindow.h"
#include "foundation/core/CStartupFacts.h"
#include "foundation/net/CAsyncProxySocket.h"
#include "foundation/net/CConnector3.h"
#include "foundation/net/ConnectFailure.h"
#include "session/SessionTools.h"
#include "settings/CWrenStockDriver.h"
#include "settings/SettingsFile.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <gtest/gtest.h>

using namespace app_test;

namespace {

// Lets the window system map, place and paint what was just shown.
void Settle()
{
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(25);
    }
}

// The window with its frame as it is on the screen (offscreen: the window alone).
QPixmap Picture(QWidget& window)
{
    QScreen* screen = window.screen();
    if (!screen || QGuiApplication::platformName() == "offscreen")
        return window.grab();
    const QRect frame = window.frameGeometry();
    return screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
}

// `area` of the screen the window is on, as a person sees it (offscreen: the
// window alone).
QPixmap ScreenPicture(QWidget& window, const QRect& area)
{
    QScreen* screen = window.screen();
    if (!screen || QGuiApplication::platformName() == "offscreen")
        return window.grab();
    return screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
}

// The page's template id, as the page table names it ("page173").
QString PageName(const CTICKPUMPDlg& window, const QWidget* page)
{
    for (const PageRule& rule : PageTable())
        if (window.Page(rule.kind) == page)
            return QStringLiteral("page%1").arg(rule.templateId);
    return QStringLiteral("page");
}

// Puts the pointer in the screen's top left corner, away from the window and
// the pop-ups (both stand at the bottom right of the work area), so that
// nothing shown is under it and no picture shows a hover colour.
void ParkPointer(const QWidget& window)
{
    if (QScreen* screen = window.screen())
        QCursor::setPos(screen, screen->geometry().topLeft());
}

bool Save(const QPixmap& picture, const QString& path)
{
    const bool saved = !picture.isNull() && picture.save(path, "PNG");
    if (saved)
        std::printf("wrote %s\n", path.toLocal8Bit().constData());
    return saved;
}

// A catalogue of one group on one server.
constexpr char kOneGroupList[] = "<Wren V=\"7\" NT=\"1\"><T ID=\"1\" N=\"Mainland\"><S1 ID=\"99\" L=\"XT\" "
                                 "N=\"Common\"/><S2 ID=\"1\"/></T>"
                                 "<S ID=\"1\" N=\"sim\" A=\"127.0.0.1\" P=\"1\" T=\"1\"/></Wren>";

// The window's status page with its group stopped by a refused sign-in whose
// remark the server made far too long (the driver keeps its head, ending in
// the cut mark), the pointer resting two seconds on that remark, as a person
// reads it: the window and the remark's tip over the cell. Null when the page
// or its row is missing.
QPixmap StatusTipPicture(WiredWindow& wired)
{
    CTICKPUMPDlg& window = *wired.dlg;
    auto* status = wired.PageOf<CStatusPage>(PageKind::Status);
    if (status == nullptr || wired.settings.ParseServiceXML(kOneGroupList) != 1)
        return {};
    status->FillServerList();
    CMyTabCtrl& tabs = window.Tabs();
    for (int i = 0; i < tabs.GetPageCount(); ++i)
        if (tabs.GetPage(i) == status)
            tabs.SelectPage(i);
    std::string text;
    while (text.size() < 8192)
        text += Gbk("用户 7311 的行情授权已于 2024-03-05 到期，请联系服务商续期。");
    CSettingsManager& settings = wired.settings;
    settings.ShowServerState(
        1, 1, settings.LngText("Server", "SignInFailed1"),
        FillText(settings.LngText("Server", "SignInFailed"), CodePage::Gbk, {GbkText(text)}));
    settings.ShowServerState(1, -1, "", "");
    settings.ShowServerState(1, -1, settings.LngText("Common", "stopped"), "");
    Settle();
    CTreeListCtrl& tree = status->Tree();
    QRect cell;
    if (status->TypeRow(1) == nullptr || !tree.GetCellRect(cell, status->TypeRow(1), 3))
        return {};
    const QPoint on = tree.mapToGlobal(cell.center());
    QCursor::setPos(on - QPoint(1, 0));
    QCursor::setPos(on);
    QTest::qWait(2000);
    QRect area = window.frameGeometry();
    if (tree.GetTip()->isVisible())
        area |= tree.GetTip()->geometry();
    const QPixmap picture = ScreenPicture(window, area);
    ParkPointer(window);
    return picture;
}

// What the failures of two servers read like, as the connector names them
// and a session words them in the user's language.
std::string Unreachable(const CSettingsManager& settings)
{
    const auto word = [&](const ConnectFailure& failure) {
        return WordReason(
            DescribeConnectFailure(failure),
            [&](std::string_view key) { return settings.FindLngText("Reason", key); }, settings.LngPage());
    };
    ConnectFailure refused;
    refused.state = CONNSTATE_CONNECT;
    refused.socketError = SOCKERR_CONNECTION_REFUSED;
    refused.said = Reason("SocketRefused");
    refused.host = "127.0.0.1";
    refused.port = 1;
    ConnectFailure late;
    late.state = CONNSTATE_CONNECT_TIMEOUT;
    late.host = "192.0.2.7";
    late.port = 7709;
    late.timeoutS = 10;
    return "S1: " + word(refused) + "; S2: " + word(late);
}

// A box of the program's own as it opens over the window: its title (the
// driver's name), its text with the broken list named first, its button in
// the user's language.
QPixmap BoxPicture(CTICKPUMPDlg& window, CSettingsManager& settings)
{
    const std::unique_ptr<QTranslator> translator = InstallQtTranslations(settings.GetLanguage());
    CQtPrompt prompt(settings, [&window] { return window.DriverName(); });
    prompt.ShowMessage(
        CodedText(settings.ServiceListFault() + "\r\n" + settings.FindLngText("TICKPUMPDlg", "MsgNoServer"),
                  settings.LngPage()));
    Settle();
    QMessageBox* box = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<QMessageBox*>(widget); found && found->isVisible())
            box = found;
    if (box == nullptr)
        return {};
    QRect area = box->frameGeometry();
    const QPixmap picture = ScreenPicture(*box, area);
    box->close();
    return picture;
}

// Shows `page`, one of the window's tabs.
void SelectPage(CTICKPUMPDlg& window, QWidget* page)
{
    CMyTabCtrl& tabs = window.Tabs();
    for (int i = 0; i < tabs.GetPageCount(); ++i)
        if (tabs.GetPage(i) == page)
            tabs.SelectPage(i);
}

} // namespace

TEST(PageScreens, WritesOnePicturePerPage)
{
    const QString folder = qEnvironmentVariable("TICKPUMP_SCREENS_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "scripts/screens runs this with TICKPUMP_SCREENS_DIR set";
    ASSERT_TRUE(QDir().mkpath(folder));
    // The plain tab set, the regional edition's port page, the quick download,
    // the hint of product 203 and the host's own sign-in.
    for (std::int32_t product : {1, 61, 151, 203, 10001}) {
        // The window as it starts from a broken list file, with no portal to
        // answer: the host's information reads the list before the pages are
        // made, the download after it fails.
        WiredWindow wired(product, {}, false);
        CTICKPUMPDlg& window = *wired.dlg;
        ASSERT_TRUE(WriteSettingsFile(wired.folder.File("service.xml"), kBrokenServiceList));
        const RefusingPort refusing;
        CScopedVariable portal("TICKPUMP_WEB_BASE", refusing.Url());
        window.Commands().xSetWtInfo(HostInfoOf(product));
        auto* log = wired.PageOf<CLogPage>(PageKind::Log);
        ASSERT_NE(log, nullptr);
        EXPECT_TRUE(WaitFor([&] { return log->LineCount() >= 2; })) << "the failed download's line";
        // A group none of whose servers could be reached, with the system's reason.
        const std::string down =
            FillText(wired.settings.FindLngText("ServiceType", "ConnectFailedReason"), CodePage::Gbk,
                     {GbkText(Gbk("沪深行情")), GbkText(Unreachable(wired.settings))});
        wired.settings.ShowLog(down);
        ParkPointer(window);
        window.ShowMainWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        CMyTabCtrl& tabs = window.Tabs();
        for (int i = 0; i < tabs.GetPageCount(); ++i) {
            ASSERT_EQ(tabs.SelectPage(i), 1);
            Settle();
            const QString name = QStringLiteral("%1/product%2-tab%3-%4.png")
                                     .arg(folder)
                                     .arg(product)
                                     .arg(i + 1)
                                     .arg(PageName(window, tabs.GetPage(i)));
            EXPECT_TRUE(Save(Picture(window), name)) << name.toStdString();
            if (tabs.GetPage(i) == log) {
                // The log page scrolled back to its first line, the broken list's,
                // as a person who scrolls up sees it.
                log->List().scrollToTop();
                Settle();
                QString first = name;
                first.replace(QLatin1String(".png"), QLatin1String("-first.png"));
                EXPECT_TRUE(Save(Picture(window), first)) << first.toStdString();
                log->List().scrollToBottom();
            }
        }
        if (product == 1) {
            // The notice of that group, five times over, a refused sign-in
            // and a server's message of 100,000 bytes, cut to its head.
            for (int n = 0; n < 5; ++n)
                window.ShowNotice(down, 3, 0, -1000);
            window.ShowNotice(Gbk("S1 登录失败：用户名或密码错误。"), 3, kNoticeTopicSignInRefusal, -1000);
            window.ShowNotice(Gbk("S1、S2 登录失败：用户名或密码错误。"), 3, kNoticeTopicSignInRefusal,
                              -1000);
            std::string message;
            while (message.size() < 100000)
                message += Gbk("今日行情数据维护通知 ");
            window.ShowNotice(message, 1, 0, -1000);
            QTest::qWait(1000); // the slide in takes 500 ms
            Settle();
            for (int i = 0; i < 3; ++i) {
                CTaskbarNotifier& notice = window.Notices().Notifier(i);
                EXPECT_TRUE(Save(notice.grab(), QStringLiteral("%1/notice%2.png").arg(folder).arg(i + 1)));
            }
            // Two more such messages: the last passes the work area's top and
            // begins a second column, past the main window at the corner.
            window.ShowNotice("2" + message, 1, 0, -1000);
            window.ShowNotice("3" + message, 1, 0, -1000);
            QTest::qWait(1000);
            Settle();
            // The picture: the work area the window was given.
            EXPECT_TRUE(Save(ScreenPicture(window, wired.peers.screen().work),
                             QStringLiteral("%1/notices-beside-window.png").arg(folder)));
            for (int i = 0; i < CNoticeManager::kNotifierCount; ++i)
                window.Notices().Notifier(i).Hide();
            EXPECT_TRUE(Save(StatusTipPicture(wired), QStringLiteral("%1/status-tip.png").arg(folder)));
            EXPECT_TRUE(Save(BoxPicture(window, wired.settings), QStringLiteral("%1/box.png").arg(folder)));
        }
        window.hide();
    }
}

// The message viewer, the window that shows the most of a page: a group's
// template with a body as pages are written (headings, paragraphs, a table,
// lists, links, entities), and with a body of 2 MiB of unclosed "<b>",
// tables inside each other and tall images after a line of text, which the
// view shows within its bounds.
TEST(PageScreens, WritesTheMessageViewerWithANormalAndAHostilePage)
{
    const QString folder = qEnvironmentVariable("TICKPUMP_SCREENS_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "scripts/screens runs this with TICKPUMP_SCREENS_DIR set";
    ASSERT_TRUE(QDir().mkpath(folder));
    CFakeMessageService service(Gbk("资讯"));
    CFakeDirectory directory;
    directory.services[2048] = &service;
    CRecordingUrlOpener opener;
    const std::string templ = Gbk("<html><head><style>h3 { color: #036 } .n { color: #c00 }</style></head>"
                                  "<body><h3>^SUBJECT^</h3><hr>^BODY^<p align=right><small>鹪鹩资讯</small>"
                                  "</body></html>");
    std::string hostile = Gbk("<p>下面是一个过大的页面：");
    for (int i = 0; i < 20; ++i)
        hostile += "<table border=1><tr><td>";
    hostile += "<img src=a.png width=100 height=100000>";
    while (hostile.size() < std::size_t{2} << 20)
        hostile += "<b>";
    const std::pair<const char*, std::string> bodies[] = {
        {"viewer-normal",
         Gbk("<p>今日沪深两市&nbsp;<b>小幅上涨</b>，成交额 <span class=n>8,215 "
             "亿元</span>。<p>主要指数：<table "
             "border=1 cellpadding=3 width=\"90%\"><tr><th>指数<th>收盘<th>涨跌幅<tr><td>上证指数<td>3,051.22"
             "<td class=n>+0.35%<tr><td>深证成指<td>9,876.54<td class=n>+0.52%</table><ul><li>券商板块领涨"
             "<li>银行板块<i>小幅回调</i></ul><p>详情见 <a href=\"http://example.com/news\">公告原文</a> "
             "&copy; 2026")},
        {"viewer-hostile", hostile},
    };
    for (const auto& [name, body] : bodies) {
        auto* viewer = new CShowHtmlDlg({&directory, &opener}, 2048, 7, 42, templ);
        viewer->SetCaption(Gbk("盘后综述"));
        viewer->SetBody(body);
        viewer->Show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer));
        // Qt reads the page on a thread of its own.
        ASSERT_TRUE(QTest::qWaitFor([&] { return viewer->Browser().ReadyState() == CIe::kComplete; }, 30000));
        Settle();
        EXPECT_TRUE(Save(Picture(*viewer), QStringLiteral("%1/%2.png").arg(folder, name))) << name;
        viewer->Destroy();
        Settle();
    }
}

// The main window moved from its corner with the clear-data warning above it
// (question-above-window.png) and the log page's save dialog above it, moved
// aside to show the window under it (save-dialog-above-window.png); the status page after a speed test
// against a server that answers, one that closes every connection and one that refuses
// (speed-test-ended.png); and the log page after it, with the test's line,
// of a user who may only read the program folder, with the line that says
// nothing is kept (read-only-folder-log.png).
TEST(PageScreens, WritesTheQuestionTheSaveDialogTheEndedSpeedTestAndTheReadOnlyFolder)
{
    const QString folder = qEnvironmentVariable("TICKPUMP_SCREENS_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "scripts/screens runs this with TICKPUMP_SCREENS_DIR set";
    ASSERT_TRUE(QDir().mkpath(folder));
    WiredWindow wired(1);
    CTICKPUMPDlg& window = *wired.dlg;
    ParkPointer(window);
    window.ShowMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // The question, the window moved to the screen's middle; its buttons in
    // the user's language, as the program installs Qt's texts at its start.
    const std::unique_ptr<QTranslator> translator = InstallQtTranslations(wired.settings.GetLanguage());
    const QRect screen = window.screen()->geometry();
    window.move(screen.center() - QPoint(window.width() / 2, window.height() / 2));
    Settle();
    CQtPrompt prompt(
        wired.settings, [&window] { return window.DriverName(); },
        [&window]() -> QWidget* { return &window; });
    QTimer::singleShot(0, [&] {
        QMessageBox* box = nullptr;
        WaitFor([&] {
            box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            return box != nullptr && box->isVisible();
        });
        if (box == nullptr)
            return;
        Settle();
        EXPECT_TRUE(Save(ScreenPicture(window, window.frameGeometry() | box->frameGeometry()),
                         QStringLiteral("%1/question-above-window.png").arg(folder)));
        box->button(QMessageBox::No)->click();
    });
    prompt.AskYesNo(wired.settings.LngCoded("DownloadDlg", "MsgDelHint"));

    // The log page's save dialog above the moved window, its type shown once.
    auto* logPage = wired.PageOf<CLogPage>(PageKind::Log);
    ASSERT_NE(logPage, nullptr);
    SelectPage(window, logPage);
    QTimer::singleShot(0, [&] {
        QFileDialog* dialog = nullptr;
        WaitFor([&] {
            dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            return dialog != nullptr && dialog->isVisible();
        });
        if (dialog == nullptr)
            return;
        // Centred on the window it covers it: moved aside, as a person may
        // move it, the window shows under it.
        dialog->move(window.frameGeometry().topLeft() + QPoint(window.width() / 3, window.height() / 3));
        Settle();
        EXPECT_TRUE(Save(ScreenPicture(window, window.frameGeometry() | dialog->frameGeometry()),
                         QStringLiteral("%1/save-dialog-above-window.png").arg(folder)));
        dialog->reject();
    });
    logPage->OnSave();

    // The speed test, ended.
    auto* status = wired.PageOf<CStatusPage>(PageKind::Status);
    ASSERT_NE(status, nullptr);
    page_test::CMisbehavingServer answering(page_test::CMisbehavingServer::Mode::Hello);
    page_test::CMisbehavingServer closing(page_test::CMisbehavingServer::Mode::Close);
    const RefusingPort refusing;
    const std::string list =
        "<Wren V=\"7\" NT=\"1\"><T ID=\"1\" N=\"Mainland\"><S1 ID=\"99\" L=\"XT\" "
        "N=\"Common\"/><S2 ID=\"1\"/><S2 ID=\"2\"/><S2 ID=\"3\"/></T>"
        "<S ID=\"1\" N=\"answers\" A=\"127.0.0.1\" P=\"" +
        std::to_string(answering.Port()) + "\" T=\"1\"/><S ID=\"2\" N=\"closes\" A=\"127.0.0.1\" P=\"" +
        std::to_string(closing.Port()) + "\" T=\"1\"/><S ID=\"3\" N=\"refuses\" A=\"127.0.0.1\" P=\"" +
        std::to_string(refusing.Port()) + "\" T=\"1\"/></Wren>";
    ASSERT_EQ(wired.settings.ParseServiceXML(list), 1);
    status->FillServerList();
    status->Tree().Expand(status->TypeRow(1), TreeListExpandCode::Expand);
    SelectPage(window, status);
    status->OnBnClickedBtnlink();
    EXPECT_TRUE(WaitFor([&] {
        return status->Links().empty() && status->Button(CStatusDlg::IDC_LINK)->isEnabled();
    })) << "the test ended";
    Settle();
    EXPECT_TRUE(Save(Picture(window), QStringLiteral("%1/speed-test-ended.png").arg(folder)));

    // The read-only folder's line, as the start gives it to the log page.
    CStartupFacts facts;
    facts.appDir = "/opt/wren/TICKPUMP";
    facts.programFolderWritable = false;
    CTICKPUMPApp::TellFolderAccess(facts, wired.settings);
    auto* log = wired.PageOf<CLogPage>(PageKind::Log);
    ASSERT_NE(log, nullptr);
    SelectPage(window, log);
    Settle();
    EXPECT_TRUE(Save(Picture(window), QStringLiteral("%1/read-only-folder-log.png").arg(folder)));
    window.hide();
}
