// The main window: its start, the title, the pages by product, the host's
// page requests, the daily restart on a fake clock, closing, and the about box.
#include "app/CTICKPUMPDlg.h"

#include "app/CNoticeManager.h"
#include "app/CSystemTray.h"
#include "app/CTICKPUMPApp.h"
#include "app/CTaskbarNotifier.h"
#include "app/UiText.h"
#include "app/controls/CMyTabCtrl.h"
#include "app/tests/ShellTestSupport.h"
#include "app/tests/XDesktop.h"
#include "foundation/core/CVersionInfo.h"
#include "foundation/core/Clock.h"
#include "settings/CWrenStockDriver.h"
#include "settings/IHostControl.h"
#include "settings/SettingsFile.h"
#include "testsupport/WaitFor.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

using namespace app_test;

namespace {

// A page standing for the sign-in page: records what the main window asks.
class CFakeSignInPage final : public QWidget, public ISignInPage
{
public:
    explicit CFakeSignInPage(QWidget* parent) : QWidget(parent) {}
    void ReadValues(SignInPageValues& values) override
    {
        values.userName = "alice";
        values.password = "secret";
    }
    void ShowSigningIn() override { calls.push_back("signing in"); }
    void ShowSignedIn(int result) override { calls.push_back("signed in " + std::to_string(result)); }
    void ShowSignedOut() override { calls.push_back("signed out"); }
    void ShowRegisterButton(bool show) override
    {
        calls.push_back(show ? "register shown" : "register hidden");
    }
    void SignInAs(const std::string& user, const std::string&) override
    {
        calls.push_back("sign in as " + user);
    }
    void PressSignIn() override { calls.push_back("sign-in pressed"); }

    std::vector<std::string> calls;
};

class CFakeDownloadTab final : public QWidget, public IDownloadTabPage
{
public:
    explicit CFakeDownloadTab(QWidget* parent) : QWidget(parent) {}
    bool IsDownloading() const override { return downloading; }
    void SetKinds(const std::array<int, kKindCount>& values) override { kinds = values; }
    void DeleteData() override { ++deletes; }
    int deletes = 0;

    bool downloading = false;
    std::array<int, kKindCount> kinds{9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
};

class CFakeLogPage final : public QWidget, public ILogPage
{
public:
    explicit CFakeLogPage(QWidget* parent) : QWidget(parent) {}
    void ShowLogInfo(const std::string& text) override { lines.push_back(text); }
    void ShowEarlierLogInfo(const std::string& text, std::int64_t seconds) override
    {
        lines.push_back(text + " @" + std::to_string(seconds));
    }
    std::vector<std::string> lines;
};

// A clock whose wall time is set by the test.
class CWallClock final : public IClock
{
public:
    std::int64_t TickMs() const override { return seconds * 1000; }
    std::int64_t NowSeconds() const override { return seconds; }
    void Set(int hour, int minute, int second)
    {
        seconds = QDateTime(QDate(2024, 3, 5), QTime(hour, minute, second)).toSecsSinceEpoch();
    }
    std::int64_t seconds = 0;
};

class CFakeHostControl final : public IHostControl
{
public:
    int StopWrenTrader() override
    {
        ++stops;
        return stopResult;
    }
    void ReStartWrenTrader() override { ++restarts; }
    void DeleteDataFile() override {}

    int stopResult = 1;
    int stops = 0;
    int restarts = 0;
};

class CTICKPUMPDlgFixture : public testing::Test
{
protected:
    CTICKPUMPDlgFixture() : settings("CHS") {}

    std::unique_ptr<CTICKPUMPDlg> Make(std::int32_t product = 0, const std::string& hostName = "Wren",
                                       bool trayHost = true)
    {
        if (product != 0)
            settings.SetHostInfo(product, hostName);
        CTICKPUMPDlg::Peers peers;
        peers.settings = &settings;
        peers.timers = &timers;
        peers.clock = &clock;
        peers.desktop = &desktop;
        peers.opener = &opener;
        peers.hostControl = &host;
        peers.screen = [] { return ScreenWithTaskbar(TaskbarSide::Bottom); };
        peers.programFolder = folder.Path();
        peers.parentDir = "/A/B";
        peers.trayHost = trayHost;
        auto dlg = std::make_unique<CTICKPUMPDlg>(peers);
        dlg->OnInitDialog();
        return dlg;
    }

    static std::vector<QString> Captions(const CTICKPUMPDlg& dlg)
    {
        std::vector<QString> captions;
        for (int i = 0; i < dlg.Tabs().GetPageCount(); ++i)
            captions.push_back(dlg.Tabs().GetCaption(i));
        return captions;
    }

    CProgramFolder folder;
    CSettingsManager settings;
    CFakeTimerSet timers;
    CWallClock clock;
    CFakeDesktop desktop;
    CRecordingUrlOpener opener;
    CFakeHostControl host;
};

} // namespace

TEST_F(CTICKPUMPDlgFixture, InitialisingReadiesTitleTrayNoticesAndPlacement)
{
    auto dlg = Make();
    const QString version = QString::fromStdString(CVersionInfo().GetProductVersionText());
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("鹪鹩驱动 V%1").arg(version));
    EXPECT_EQ(dlg->Tray().TooltipText(), Gbk("鹪鹩驱动 V") + version.toStdString());
    EXPECT_FALSE(dlg->isVisible()) << "the modeless window starts hidden";
    // Its bottom right corner at the work area's (1024 x 728).
    EXPECT_EQ(dlg->pos(), QPoint(1024 - CTICKPUMPDlg::kWidth, 728 - CTICKPUMPDlg::kHeight));
    EXPECT_EQ(dlg->Notices().Notifier(4).isVisible(), false);
    ASSERT_NE(dlg->AboutAction(), nullptr);
    EXPECT_EQ(dlg->AboutAction()->text(), QStringLiteral("关于该驱动(&A)..."));
    // The settings object and the sessions reach this window.
    EXPECT_EQ(settings.Session().ui, static_cast<ISessionUi*>(dlg.get()));
    EXPECT_EQ(dlg->Tabs().GetPageCount(), 0) << "no pages before the host's information";
    EXPECT_FALSE(timers.IsActive(CTICKPUMPDlg::kRestartTimer)) << "no \\RestartSet.ini";
}

TEST_F(CTICKPUMPDlgFixture, TheRestartTimerRunsWhenRestartSetEnablesIt)
{
    ASSERT_TRUE(WriteSettingsFile(folder.File("RestartSet.ini"), "[RESTART]\r\nENABLE=1\r\n"));
    auto dlg = Make();
    EXPECT_EQ(timers.Period(CTICKPUMPDlg::kRestartTimer), 1000);
}

TEST_F(CTICKPUMPDlgFixture, TabsFollowTheProduct)
{
    struct Case
    {
        std::int32_t product;
        std::vector<QString> captions;
        std::vector<PageKind> made;
        std::optional<PageKind> focus;
    };
    const QString signIn = QStringLiteral("登录信息"), status = QStringLiteral("状态监视"),
                  download = QStringLiteral("智能下载"), log = QStringLiteral("日志"),
                  port = QStringLiteral("其它"), quick = QStringLiteral("快速下载"),
                  proxy = QStringLiteral("代理设置");
    using K = PageKind;
    const std::vector<PageKind> common = {K::SignIn, K::Status, K::Download, K::Log, K::Proxy};
    const Case cases[] = {
        {1, {signIn, status, download, log, proxy}, common, K::SignIn},
        {61,
         {signIn, status, download, log, port, proxy},
         {K::SignIn, K::Status, K::Download, K::Log, K::Port, K::Proxy},
         K::SignIn},
        {66, {status, log}, common, std::nullopt},
        {151,
         {signIn, status, download, log, quick, proxy},
         {K::SignIn, K::Status, K::Download, K::Log, K::QuickDownload, K::Proxy},
         K::SignIn},
        {10001, {status, download, log, proxy}, common, K::Status},
    };
    const std::map<PageKind, QString> objectNames = {
        {K::SignIn, "page173"}, {K::Status, "page214"},        {K::Download, "page216"}, {K::Log, "page219"},
        {K::Port, "page233"},   {K::QuickDownload, "page237"}, {K::Proxy, "page177"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        CSettingsManager own("CHS");
        own.SetHostInfo(c.product, "Wren");
        CTICKPUMPDlg::Peers peers;
        peers.settings = &own;
        peers.timers = &timers;
        peers.desktop = &desktop;
        peers.opener = &opener;
        peers.screen = [] { return ScreenWithTaskbar(TaskbarSide::Bottom); };
        peers.programFolder = folder.Path();
        CTICKPUMPDlg dlg(peers);
        dlg.OnInitDialog();
        dlg.CreateTabs();
        EXPECT_EQ(Captions(dlg), c.captions);
        for (const auto& [kind, name] : objectNames) {
            const bool made = std::find(c.made.begin(), c.made.end(), kind) != c.made.end();
            ASSERT_EQ(dlg.Page(kind) != nullptr, made) << name.toStdString();
            if (made) {
                EXPECT_EQ(dlg.Page(kind)->objectName(), name);
            }
        }
        EXPECT_EQ(dlg.FocusedPage(), c.focus ? dlg.Page(*c.focus) : nullptr);
        // The selected tab's text is blue.
        EXPECT_EQ(dlg.Tabs().CaptionColor(0), QColor(0, 0, 255));
        // Tabbed pages fill the area below the strip; the first is shown.
        const int strip = dlg.Tabs().GetStripHeight();
        EXPECT_EQ(dlg.Tabs().GetPage(0)->geometry(),
                  QRect(0, strip, dlg.Tabs().width(), dlg.Tabs().height() - strip));
        EXPECT_TRUE(dlg.Tabs().GetPage(0)->isVisibleTo(&dlg.Tabs()));
        if (c.product == 66) {
            EXPECT_FALSE(dlg.Page(K::Download)->isVisibleTo(&dlg.Tabs())) << "made without a tab";
        }
    }
}

TEST_F(CTICKPUMPDlgFixture, BuildingTheTabsTwiceMakesNothingTwice)
{
    auto dlg = Make(1);
    dlg->CreateTabs();
    QWidget* status = dlg->Page(PageKind::Status);
    const auto captions = Captions(*dlg);
    dlg->CreateTabs();
    EXPECT_EQ(Captions(*dlg), captions);
    EXPECT_EQ(dlg->Page(PageKind::Status), status);
}

TEST_F(CTICKPUMPDlgFixture, RegisteredPagesAreMadeAndReachedThroughTheirInterfaces)
{
    auto dlg = Make(133);
    CFakeSignInPage* signIn = nullptr;
    CFakeLogPage* log = nullptr;
    dlg->RegisterPageCreator(PageKind::SignIn, [&signIn](const PageContext& context) {
        auto page = std::make_unique<CFakeSignInPage>(context.parent);
        signIn = page.get();
        return page;
    });
    dlg->RegisterPageCreator(PageKind::Log, [&log](const PageContext& context) {
        auto page = std::make_unique<CFakeLogPage>(context.parent);
        log = page.get();
        return page;
    });
    dlg->CreateTabs();
    ASSERT_NE(signIn, nullptr);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(dlg->Page(PageKind::SignIn), signIn);

    std::string user, password;
    ASSERT_TRUE(dlg->ReadSignInBoxes(user, password));
    EXPECT_EQ(user, "alice");
    settings.ShowLog("a line");
    EXPECT_EQ(log->lines, std::vector<std::string>{"a line"});
    dlg->UpdateTitle("Wren");
    EXPECT_EQ(signIn->calls.back(), "register shown") << "133 signs in at the portal";
    dlg->SignInWithHostUser("bob", "pw");
    EXPECT_EQ(signIn->calls.back(), "sign in as bob");

    dlg->DestroyPages();
    EXPECT_EQ(dlg->Page(PageKind::SignIn), nullptr);
    EXPECT_EQ(dlg->Tabs().GetPageCount(), 0);
    EXPECT_FALSE(dlg->ReadSignInBoxes(user, password));
}

TEST_F(CTICKPUMPDlgFixture, TitleAndTipOfTheRegionalProductNameTheParentFolder)
{
    const std::string version = CVersionInfo().GetProductVersionText();
    {
        auto dlg = Make(1, Gbk("鹪鹩交易"));
        dlg->UpdateTitle(Gbk("鹪鹩交易"));
        EXPECT_EQ(dlg->Title(), Gbk("鹪鹩交易驱动 V") + version);
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("鹪鹩交易驱动 V") + QString::fromStdString(version));
        EXPECT_EQ(dlg->Tray().TooltipText(), Gbk("鹪鹩交易驱动"));
        EXPECT_EQ(dlg->DriverName(), QStringLiteral("鹪鹩交易驱动"));
    }
    {
        // The regional edition runs with the traditional table.
        CSettingsManager regional("CHT");
        regional.SetHostInfo(61, "Wren");
        CTICKPUMPDlg::Peers peers;
        peers.settings = &regional;
        peers.timers = &timers;
        peers.desktop = &desktop;
        peers.opener = &opener;
        peers.screen = [] { return ScreenWithTaskbar(TaskbarSide::Bottom); };
        peers.programFolder = folder.Path();
        peers.parentDir = "/A/B";
        CTICKPUMPDlg dlg(peers);
        dlg.OnInitDialog();
        dlg.UpdateTitle("Wren");
        EXPECT_EQ(dlg.windowTitle(),
                  QStringLiteral("Wren驅動 V%1    所屬主目錄：/A/B").arg(QString::fromStdString(version)));
        EXPECT_EQ(ToUiText(dlg.Tray().TooltipText(), true), QStringLiteral("行情驅動 /A/B"));
    }
}

TEST_F(CTICKPUMPDlgFixture, EscapeAndTheCloseBoxOnlyHide)
{
    auto dlg = Make(1);
    dlg->show();
    ASSERT_TRUE(dlg->isVisible());
    QTest::keyClick(dlg.get(), Qt::Key_Return);
    EXPECT_TRUE(dlg->isVisible()) << "Enter does nothing";
    QTest::keyClick(dlg.get(), Qt::Key_Escape);
    EXPECT_FALSE(dlg->isVisible());
    dlg->show();
    EXPECT_FALSE(dlg->close()) << "the close box is refused";
    EXPECT_FALSE(dlg->isVisible());
    // The tray's double click brings it back.
    dlg->Tray().OnTrayNotify(CSystemTray::TrayMouse::LeftDoubleClick);
    EXPECT_TRUE(dlg->isVisible());
}

// Mended: without a tray, Escape and the close box hid the window for good,
// though it was the only way to the driver: they minimise it.
TEST_F(CTICKPUMPDlgFixture, WithoutATrayTheUsersCloseMinimisesTheWindowNeverHides)
{
    const std::vector<std::pair<const char*, std::function<void(CTICKPUMPDlg&)>>> ways = {
        {"Escape", [](CTICKPUMPDlg& dlg) { QTest::keyClick(&dlg, Qt::Key_Escape); }},
        {"close box", [](CTICKPUMPDlg& dlg) { EXPECT_FALSE(dlg.close()); }},
    };
    for (const auto& [name, hideIt] : ways) {
        auto dlg = Make(10001, "Wren", false);
        ASSERT_FALSE(dlg->Tray().IsIconAdded());
        ASSERT_TRUE(dlg->isVisible()) << "without a tray the window is the way to the driver";
        hideIt(*dlg);
        EXPECT_TRUE(dlg->isVisible()) << name;
        EXPECT_TRUE(dlg->isMinimized()) << name;
        dlg->ShowMainWindow();
        EXPECT_TRUE(dlg->isVisible()) << name;
        EXPECT_FALSE(dlg->isMinimized()) << name;
    }
}

namespace {

xcb_window_t RootWindow()
{
    return xcb_setup_roots_iterator(xcb_get_setup(XConnection())).data->root;
}

// A property of a window on the X server, as 32-bit values (none when it is
// missing or of another format).
std::vector<std::uint32_t> WindowProperty(xcb_window_t window, const char* name)
{
    xcb_connection_t* connection = XConnection();
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, XAtom(name), XCB_ATOM_ANY, 0, 64), nullptr);
    std::vector<std::uint32_t> values;
    if (reply != nullptr && reply->format == 32) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

class DesktopMainWindow : public CTICKPUMPDlgFixture
{
};

} // namespace

// Mended: on a desktop without a tray the close button minimised the window
// out of reach: the driver's window was a dialog, which the window manager
// makes transient for the application, and task bars leave such a window
// out. It is a window of its own kind: minimised (iconic, not withdrawn), it
// stays in the task bar and the window lists, and comes back when activated.
TEST_F(DesktopMainWindow, WithoutATrayTheCloseButtonMinimisesTheWindowToTheTaskBar)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "scripts/desktop runs this on a desktop";
    auto dlg = Make(10001, "Wren", false);
    ASSERT_FALSE(dlg->Tray().IsIconAdded());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get(), app_test::kDesktopWaitMs));
    const auto window = static_cast<xcb_window_t>(dlg->winId());
    EXPECT_FALSE(dlg->close());
    ASSERT_TRUE(WaitFor([&] {
        const auto state = WindowProperty(window, "WM_STATE");
        return !state.empty() && state[0] == 3; // IconicState
    })) << "minimised, not withdrawn";
    EXPECT_TRUE(WindowProperty(window, "WM_TRANSIENT_FOR").empty())
        << "not a transient the task bar leaves out";
    EXPECT_EQ(WindowProperty(window, "_NET_WM_WINDOW_TYPE"),
              std::vector<std::uint32_t>{XAtom("_NET_WM_WINDOW_TYPE_NORMAL")});
    const auto states = WindowProperty(window, "_NET_WM_STATE");
    EXPECT_EQ(std::count(states.begin(), states.end(), XAtom("_NET_WM_STATE_SKIP_TASKBAR")), 0);
    const auto clients = WindowProperty(RootWindow(), "_NET_CLIENT_LIST");
    EXPECT_EQ(std::count(clients.begin(), clients.end(), window), 1) << "the window manager lists it";

    dlg->ShowMainWindow();
    EXPECT_TRUE(WaitFor([&] {
        const auto state = WindowProperty(window, "WM_STATE");
        return !state.empty() && state[0] == 1; // NormalState
    })) << "it comes back";
}

// Mended: without a tray, the host's sign-in (104) and its "hide" (7)
// minimised the window at the start, so that a desktop without a task bar
// showed nothing of the driver, which said it showed the window instead of a
// tray icon. A hide the user did not ask for at the window leaves it shown;
// with a tray icon the same requests hide it to the tray.
TEST_F(CTICKPUMPDlgFixture, WithoutATrayTheHostsSignInAndHideLeaveTheWindowShown)
{
    const std::vector<std::pair<const char*, std::function<void(CTICKPUMPDlg&)>>> ways = {
        {"host's hide (7)", [](CTICKPUMPDlg& dlg) { dlg.Commands().xSetupReceiver(0); }},
        {"host's sign-in (104)",
         [](CTICKPUMPDlg& dlg) { dlg.Commands().xSetInfoUserPass("alice", "secret"); }},
        {"AutoHide after a sign-in", [](CTICKPUMPDlg& dlg) { dlg.AutoHideMainWindow(); }},
    };
    for (const auto& [name, hideIt] : ways) {
        for (bool trayHost : {false, true}) {
            auto dlg = Make(10001, "Wren", trayHost);
            dlg->ShowMainWindow();
            ASSERT_TRUE(dlg->isVisible()) << name;
            hideIt(*dlg);
            if (trayHost) {
                EXPECT_FALSE(dlg->isVisible()) << name << ": to the tray";
                continue;
            }
            EXPECT_TRUE(dlg->isVisible()) << name;
            EXPECT_FALSE(dlg->isMinimized()) << name;
            EXPECT_EQ(dlg->windowState() & Qt::WindowMinimized, 0) << name;
        }
    }
}

// The modeless start of the host's own sign-in (10001) keeps the window
// hidden, but only while a tray icon leads to it.
TEST_F(CTICKPUMPDlgFixture, WithoutATrayTheStartShowsTheWindowOfTheHostsOwnSignIn)
{
    settings.SetHostInfo(10001, "Wren");
    for (bool trayHost : {false, true}) {
        CTICKPUMPDlg::Peers peers;
        peers.settings = &settings;
        peers.timers = &timers;
        peers.clock = &clock;
        peers.desktop = &desktop;
        peers.opener = &opener;
        peers.screen = [] { return ScreenWithTaskbar(TaskbarSide::Bottom); };
        peers.programFolder = folder.Path();
        peers.modeless = true;
        peers.trayHost = trayHost;
        CTICKPUMPDlg dlg(peers);
        dlg.OnInitDialog();
        dlg.Commands().xSetInfoUserPass("alice", "secret");
        EXPECT_EQ(dlg.isVisible(), !trayHost) << trayHost;
        EXPECT_FALSE(dlg.isMinimized()) << trayHost;
    }
}

// Mended: the host's quit (command 3) asked the windows to close first, the
// main window refused (it only hides), and the driver ran on until it noticed
// the host gone, 5 s and more.
TEST_F(CTICKPUMPDlgFixture, TheHostsQuitEndsTheEventLoopWithTheWindowShown)
{
    CTICKPUMPApp::ConfigureApplication();
    auto dlg = Make(10001, "Wren", false);
    ASSERT_TRUE(dlg->isVisible());
    QTimer::singleShot(0, [&] { dlg->Commands().xStock_Quit(); });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(7); }); // the bound: never reached
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

TEST_F(CTICKPUMPDlgFixture, ClosingTheAboutBoxWithTheWindowHiddenKeepsTheDriverRunning)
{
    CTICKPUMPApp::ConfigureApplication();
    auto dlg = Make(1);
    ASSERT_FALSE(dlg->isVisible());
    bool aboutSeen = false;
    QTimer::singleShot(0, [&] { dlg->AboutAction()->trigger(); });
    QTimer::singleShot(50, [&] {
        QWidget* about = QApplication::activeModalWidget();
        aboutSeen = about != nullptr && about->isVisible();
        if (about)
            about->close();
    });
    // A quit on the last window's closing would end the loop with 0 first.
    QTimer::singleShot(300, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(QCoreApplication::exec(), 7);
    EXPECT_TRUE(aboutSeen);
    EXPECT_FALSE(dlg->isVisible());
}

TEST_F(CTICKPUMPDlgFixture, HostPageRequestsSelectTheDownloadTab)
{
    auto dlg = Make(10001);
    CFakeDownloadTab* download = nullptr;
    dlg->RegisterPageCreator(PageKind::Download, [&download](const PageContext& context) {
        auto page = std::make_unique<CFakeDownloadTab>(context.parent);
        download = page.get();
        return page;
    });
    dlg->CreateTabs();
    ASSERT_EQ(dlg->Tabs().GetCurSel(), 0);

    dlg->ShowDownloadTicks();
    EXPECT_EQ(dlg->Tabs().GetPage(dlg->Tabs().GetCurSel()), download) << "also without a sign-in tab";
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(download->kinds, (std::array<int, 10>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    dlg->ShowDownloadHistory();
    EXPECT_EQ(download->kinds, (std::array<int, 10>{0, 1, 1, 1, 1, 1, 1, 1, 1, 1}));

    // A running download keeps its kinds.
    download->downloading = true;
    dlg->ShowDownloadTicks();
    EXPECT_EQ(download->kinds, (std::array<int, 10>{0, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(dlg->IsDownloading(), 1);

    dlg->hide();
    dlg->Tabs().SelectPage(0);
    dlg->ShowDownloadPage();
    EXPECT_EQ(dlg->Tabs().GetPage(dlg->Tabs().GetCurSel()), download);
    EXPECT_TRUE(dlg->isVisible());

    dlg->DeleteDownloadedData();
    EXPECT_EQ(download->deletes, 1);
}

// Mended: product 66 makes the download page without a tab; the requests
// selected a tab that did not exist.
TEST_F(CTICKPUMPDlgFixture, PageRequestsDoNothingWithoutADownloadTab)
{
    auto dlg = Make(66);
    dlg->CreateTabs();
    ASSERT_NE(dlg->Page(PageKind::Download), nullptr);
    const int selected = dlg->Tabs().GetCurSel();
    dlg->ShowDownloadTicks();
    dlg->ShowDownloadHistory();
    dlg->ShowDownloadPage();
    EXPECT_EQ(dlg->Tabs().GetCurSel(), selected);
    EXPECT_FALSE(dlg->isVisible());

    // Before any page exists, too.
    auto bare = Make();
    bare->ShowDownloadPage();
    EXPECT_FALSE(bare->isVisible());
}

TEST_F(CTICKPUMPDlgFixture, TheDailyRestartFiresOnceOnTheCheckThatCrossesFourPm)
{
    struct Check
    {
        int h, m, s;
    };
    struct Case
    {
        const char* name;
        std::vector<Check> checks;
        int stopResult;
        int stops;    // the check fired (once)
        int restarts; // the host was started again
    };
    const Case cases[] = {
        {"crossing at 16:00:00", {{15, 59, 59}, {16, 0, 0}, {16, 0, 1}, {16, 0, 2}}, 1, 1, 1},
        {"a skipped tick", {{15, 59, 58}, {15, 59, 59}, {16, 0, 4}, {16, 0, 5}}, 1, 1, 1},
        {"started at 16:00:01", {{16, 0, 1}, {16, 0, 2}}, 1, 1, 1},
        {"started at 16:00:03", {{16, 0, 3}, {16, 0, 4}, {17, 0, 0}}, 1, 0, 0},
        {"the host did not stop", {{15, 59, 59}, {16, 0, 0}}, 0, 1, 0},
        {"before four", {{9, 0, 0}, {15, 59, 59}}, 1, 0, 0},
    };
    ASSERT_TRUE(WriteSettingsFile(folder.File("RestartSet.ini"), "[RESTART]\r\nENABLE=1\r\n"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host = {};
        host.stopResult = c.stopResult;
        timers.running.clear();
        auto dlg = Make();
        ASSERT_TRUE(timers.IsActive(CTICKPUMPDlg::kRestartTimer));
        for (const Check& check : c.checks) {
            clock.Set(check.h, check.m, check.s);
            if (timers.IsActive(CTICKPUMPDlg::kRestartTimer))
                dlg->OnTimer(CTICKPUMPDlg::kRestartTimer);
        }
        EXPECT_EQ(host.stops, c.stops);
        EXPECT_EQ(host.restarts, c.restarts);
        EXPECT_EQ(timers.IsActive(CTICKPUMPDlg::kRestartTimer), c.stops == 0) << "killed once it fired";
    }
}

TEST_F(CTICKPUMPDlgFixture, WithoutHostControlTheRestartIsSkipped)
{
    ASSERT_TRUE(WriteSettingsFile(folder.File("RestartSet.ini"), "[RESTART]\r\nENABLE=1\r\n"));
    CTICKPUMPDlg::Peers peers;
    peers.settings = &settings;
    peers.timers = &timers;
    peers.clock = &clock;
    peers.desktop = &desktop;
    peers.opener = &opener;
    peers.screen = [] { return ScreenWithTaskbar(TaskbarSide::Bottom); };
    peers.programFolder = folder.Path();
    peers.trayHost = true;
    CTICKPUMPDlg dlg(peers);
    dlg.OnInitDialog();
    clock.Set(15, 59, 59);
    dlg.OnTimer(CTICKPUMPDlg::kRestartTimer);
    clock.Set(16, 0, 0);
    dlg.OnTimer(CTICKPUMPDlg::kRestartTimer);
    EXPECT_FALSE(timers.IsActive(CTICKPUMPDlg::kRestartTimer));
}

// A server's account page goes to the browser at most once a minute, on the
// window's clock.
TEST_F(CTICKPUMPDlgFixture, TheAddressesServersAskForOpenAtMostOnceAMinute)
{
    auto dlg = Make();
    clock.Set(10, 0, 0);
    ISessionUi& ui = *dlg;
    ui.OpenUrl("https://portal.example/1");
    ui.OpenUrl("https://portal.example/2");
    clock.Set(10, 0, 59);
    ui.OpenUrl("https://portal.example/3");
    clock.Set(10, 1, 0);
    ui.OpenUrl("https://portal.example/4");
    EXPECT_EQ(opener.urls,
              (std::vector<std::string>{"https://portal.example/1", "https://portal.example/4"}));
}

TEST_F(CTICKPUMPDlgFixture, NoticesAndTheMessageWindowGoThroughTheWindow)
{
    auto dlg = Make(1);
    dlg->ShowNotice(Gbk("连接服务器"), 3, 0, 10000);
    EXPECT_TRUE(dlg->Notices().Notifier(0).isVisible());
    dlg->HideNotices();
    EXPECT_EQ(dlg->Notices().Notifier(0).Kind(), 0);
}

// Mended: the column of pop-ups beside the stack stood over the always-on-top
// main window. The notices' further columns keep clear of the window where it
// stands, also after it moved, and take their old place once it is hidden.
TEST_F(CTICKPUMPDlgFixture, TheNoticesFurtherColumnKeepsClearOfTheWindow)
{
    auto dlg = Make(1);
    dlg->ShowMainWindow();
    std::string message;
    while (message.size() < 100000)
        message += Gbk("今日行情数据维护通知 ");
    dlg->ShowNotice(message, 1, 0, -1000);
    dlg->ShowNotice("x" + message, 1, 0, -1000);
    dlg->ShowNotice(Gbk("登录失败：用户名或密码错误。"), 3, 0, -1000);
    // Two grown pop-ups fill the first column of the 728 px work area: the
    // refusal's column lies left of the window at the corner (x 548 to 1024).
    const CTaskbarNotifier& refusal = dlg->Notices().Notifier(2);
    ASSERT_EQ(refusal.Kind(), 3);
    EXPECT_EQ(refusal.geometry().x(), 348);
    dlg->move(200, 100);
    EXPECT_EQ(refusal.geometry().x(), 0) << "past the window moved to x 200 to 676";
    dlg->hide();
    EXPECT_EQ(refusal.geometry().x(), 624) << "beside the first column";
    dlg->HideNotices();
}

// Mended: the pages built again while a cycle ran (a repeated host information)
// cleared the started flag, so the host's 107 heard 0 while groups ran.
TEST_F(CTICKPUMPDlgFixture, PagesBuiltAgainKeepTheRunningCycle)
{
    auto dlg = Make();
    dlg->StartServiceType(1, 0); // parked: no host information yet
    ASSERT_EQ(dlg->GetStartedFlag(), 1);
    ASSERT_EQ(dlg->Gate().WaitInfoState(), CStartGate::kArmed);
    settings.SetHostInfo(1, "Wren");
    dlg->CreateTabs();
    dlg->CreateTabs();
    EXPECT_EQ(dlg->GetStartedFlag(), 1);
    EXPECT_EQ(dlg->Gate().WaitInfoState(), CStartGate::kArmed);
}
