// What start-up installs around the main window: the start manager, the portal
// sign-in, the host control, the external quote service and the driver's own
// pages, each reached through the window as the rest of the program reaches it.
#include "app/ProgramWiring.h"

#include "app/CDownloadDlg.h"
#include "app/CHttpDownDlg.h"
#include "app/CInterfaceDlg.h"
#include "app/CProxyDlg.h"
#include "app/CSystemTray.h"
#include "app/CTICKPUMPDlg.h"
#include "app/controls/CMyTabCtrl.h"
#include "app/controls/CTreeListCtrl.h"
#include "app/controls/CTreeListItem.h"
#include "app/tests/AppTestSupport.h"
#include "app/tests/WiredWindow.h"
#include "platform/LocalTime.h"
#include "services/mainland/CSHService.h"
#include "services/regional/CTWServiceSync.h"
#include "session/CBaseService.h"
#include "session/CServer.h"
#include "session/CServiceType.h"
#include "settings/CFreeUserAuthHttp.h"
#include "settings/CSettingsManager.h"
#include "settings/CStartManager.h"
#include "settings/CWrenStockDriver.h"
#include "settings/ISecretStore.h"
#include "settings/SettingsFile.h"
#include "testsupport/CFakeClock.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace app_test;

namespace {

constexpr int kExternalServiceId = 0x4000001;

// A list of one type (1, Selected) with the common service 99 on server 1.
const char kOneTypeList[] = "<Wren V=\"7\" NT=\"1\"><T ID=\"1\" N=\"Mainland\"><S1 ID=\"99\" L=\"XT\" "
                            "N=\"Common\"/><S2 ID=\"1\"/></T>"
                            "<S ID=\"1\" N=\"sim\" A=\"127.0.0.1\" P=\"1\" T=\"1\"/></Wren>";

QString CellText(CTreeListItem* row, int column)
{
    const QString* text = row ? row->GetItemText(column) : nullptr;
    return text ? *text : QString("<none>");
}

} // namespace

TEST(CProgramWiring, InstallsTheStartManagerThePortalAndTheHostControl)
{
    WiredWindow wired(1);
    EXPECT_EQ(wired.settings.StartManager(), &wired.startManager);
    EXPECT_EQ(wired.settings.Session().startManager, &wired.startManager);
    EXPECT_EQ(wired.peers.portal, &wired.wiring->Portal());
    EXPECT_EQ(wired.peers.hostControl, &wired.settings);
    EXPECT_EQ(wired.peers.settings, &wired.settings);
    wired.dlg.reset();
    wired.wiring.reset();
    EXPECT_EQ(wired.settings.StartManager(), nullptr) << "no start manager outlives the wiring";
}

// Start-up registers every quote service the list can name: the external quote
// library's, the mainland markets', the regional markets' and the content services'.
TEST(CProgramWiring, TheFactoryMakesTheServicesOfEveryKind)
{
    CProgramFolder folder;
    CSettingsManager settings{"CHS"};
    CStartManager startManager{settings};
    const int ids[] = {kExternalServiceId, 513 /* mainland */,       515 /* mainland, ticks */,
                       1 /* regional */,   2056 /* extended data */, 3073 /* market history */};
    for (int id : ids)
        EXPECT_EQ(settings.CreateService(id), nullptr) << id << " is not registered yet";
    CProgramWiring wiring(settings, startManager);
    CTICKPUMPDlg::Peers peers;
    wiring.BeforeWindow(peers);
    for (int id : ids) {
        auto service = settings.CreateService(id);
        ASSERT_NE(service, nullptr) << id;
        EXPECT_EQ(service->m_nServiceID, id);
    }
    wiring.AtExit();
}

// The regional services take the program's language, and read the host's
// build from the host information the settings object holds, while the wiring lives.
TEST(CProgramWiring, RegionalServicesTakeTheLanguageAndTheHostsBuild)
{
    CProgramFolder folder;
    CSettingsManager settings{"CHT"};
    CStartManager startManager{settings};
    {
        CProgramWiring wiring(settings, startManager);
        CTICKPUMPDlg::Peers peers;
        wiring.BeforeWindow(peers);
        auto service = settings.CreateService(1);
        auto* regional = dynamic_cast<CTWServiceSync*>(service.get());
        ASSERT_NE(regional, nullptr);
        EXPECT_EQ(regional->m_strLanguage, "CHT");
        EXPECT_EQ(CTWServiceSync::HostBuildText(), "") << "no host information yet";
        std::string record(180, '\0');
        record.replace(48, 5, "61130");
        settings.SetHostInfo(2, "WrenTrader", record);
        EXPECT_EQ(CTWServiceSync::HostBuildText(), "61130");
        wiring.AtExit();
    }
    EXPECT_EQ(CTWServiceSync::HostBuildText(), "") << "no source outlives the wiring";
}

// The synchronising regional services know the host program's folder (that
// of the host's executable), into whose "DATA" folder they write the rates file.
TEST(CProgramWiring, SynchronisingRegionalServicesTakeTheHostsFolder)
{
    CProgramFolder folder;
    CSettingsManager settings{"CHS"};
    CStartManager startManager{settings};
    ProgramWiringSetup setup;
    setup.hostExePath = "/opt/wren/host/WrenTrader.exe";
    CProgramWiring wiring(settings, startManager, setup);
    CTICKPUMPDlg::Peers peers;
    wiring.BeforeWindow(peers);
    for (int id : {1, 102, 105}) {
        auto service = settings.CreateService(id);
        auto* regional = dynamic_cast<CTWServiceSync*>(service.get());
        ASSERT_NE(regional, nullptr) << id;
        EXPECT_EQ(regional->m_strHostFolder, "/opt/wren/host") << id;
    }
    wiring.AtExit();
}

// The market services resume the download page after a data-store reset:
// the mainland ones and the synchronising regional ones reach the same page.
TEST(CProgramWiring, MarketServicesReachTheDownloadPagesResume)
{
    CProgramFolder folder;
    CSettingsManager settings{"CHS"};
    CStartManager startManager{settings};
    CProgramWiring wiring(settings, startManager);
    CTICKPUMPDlg::Peers peers;
    wiring.BeforeWindow(peers);
    for (int id : {513, 515}) {
        auto service = settings.CreateService(id);
        auto* mainland = dynamic_cast<CSHService*>(service.get());
        ASSERT_NE(mainland, nullptr) << id;
        EXPECT_EQ(mainland->m_setup.downloadResume, &DownloadPageResume()) << id;
    }
    for (int id : {1, 102, 105}) {
        auto service = settings.CreateService(id);
        auto* regional = dynamic_cast<CTWServiceSync*>(service.get());
        ASSERT_NE(regional, nullptr) << id;
        EXPECT_EQ(regional->m_pDownloadResume, &DownloadPageResume()) << id;
    }
    wiring.AtExit();
}

// Each cycle's start resets the start manager: what it held from before is gone.
TEST(CProgramWiring, TheStartOfACycleResetsTheStartManager)
{
    WiredWindow wired(1);
    ASSERT_EQ(wired.settings.ParseServiceXML(kOneTypeList), 1);
    wired.startManager.AddStartList(99);
    ASSERT_EQ(wired.startManager.StartList(), std::set<int>{99});
    wired.dlg->StartServiceType(0, 0);
    EXPECT_TRUE(wired.startManager.StartList().empty());
}

// Product 61 gets every page of the driver: each as its own class, and each
// reached through the main window's interfaces.
TEST(ProgramPages, TheMainWindowReachesEachPage)
{
    WiredWindow wired(61);
    CTICKPUMPDlg& dlg = *wired.dlg;
    ASSERT_NE(wired.PageOf<CSignInPage>(PageKind::SignIn), nullptr);
    ASSERT_NE(wired.PageOf<CStatusPage>(PageKind::Status), nullptr);
    ASSERT_NE(wired.PageOf<CLogPage>(PageKind::Log), nullptr);
    ASSERT_NE(wired.PageOf<CProxyDlg>(PageKind::Proxy), nullptr);
    ASSERT_NE(wired.PageOf<CPortPage>(PageKind::Port), nullptr);
    ASSERT_NE(wired.PageOf<CDownloadDlg>(PageKind::Download), nullptr);

    // The sign-in page's boxes and check boxes.
    CSignInPage& signIn = *wired.PageOf<CSignInPage>(PageKind::SignIn);
    signIn.UserEdit().setText("bob");
    signIn.PasswordEdit().setText("pw1");
    signIn.CheckBox(CSignInfoDlg::IDC_AUTO_HIDE).setChecked(true);
    SignInPageValues values;
    ASSERT_TRUE(dlg.ReadSignInPage(values));
    EXPECT_EQ(values.userName, "bob");
    EXPECT_EQ(values.password, "pw1");
    EXPECT_EQ(values.autoHide, 1);
    std::string user, password;
    ASSERT_TRUE(dlg.ReadSignInBoxes(user, password));
    EXPECT_EQ(user, "bob");

    // The status page's rows.
    ASSERT_EQ(wired.settings.ParseServiceXML(kOneTypeList), 1);
    CStatusPage& status = *wired.PageOf<CStatusPage>(PageKind::Status);
    EXPECT_TRUE(dlg.SpeedTestNewList({})) << "the status page tests the new list";
    dlg.SetStatusText(1, 1, "\xc1\xac\xbd\xd3", "x"); // 连接
    CTreeListItem* typeRow = status.TypeRow(1);
    ASSERT_NE(typeRow, nullptr);
    CTreeListItem* serverRow = status.ServerRow(typeRow, 1);
    ASSERT_NE(serverRow, nullptr);
    EXPECT_TRUE(CellText(serverRow, 2).contains(QString::fromUtf8("连接")))
        << CellText(serverRow, 2).toStdString();
    status.Button(CStatusDlg::IDC_UPDATE)->setEnabled(false);
    dlg.EnableServiceListUpdate();
    EXPECT_TRUE(status.Button(CStatusDlg::IDC_UPDATE)->isEnabled());
    status.Button(CStatusDlg::IDC_UPDATE)->setEnabled(false);
    dlg.EnableUpdateButton(); // as the port page asks it
    EXPECT_TRUE(status.Button(CStatusDlg::IDC_UPDATE)->isEnabled());
    status.ClearLinks();

    // The log page's lines and the port page's ports.
    dlg.ShowLogInfo("\xc8\xd5\xd6\xbe"); // 日志
    EXPECT_NE(wired.PageOf<CLogPage>(PageKind::Log)->LinesText().find("\xc8\xd5\xd6\xbe"), std::string::npos);
    dlg.FillPorts({7709, 7711});
    EXPECT_EQ(wired.PageOf<CPortPage>(PageKind::Port)->Edit(CSettingPortDlg::IDC_CURRENT).text(),
              "7709;7711;");

    // The download page: the data-store reset finds it idle.
    int state = -7;
    EXPECT_TRUE(dlg.GetDownloadPageState(state));
    EXPECT_EQ(state, 0);
}

// Mended: a broken "service.xml" was named only while the log page did not
// exist yet (the host's information reads the list before the window makes
// its pages), so the page never showed it. What the start notes waits for the
// page, with the time it was noted; the failed download that follows says
// what its code means.
TEST(ProgramPages, ABrokenListReadAtStartShowsOnTheLogPageOnceItOpens)
{
    CFakeClock clock(1'000'000, 1'709'600'000); // 2024-03-05, not today
    WiredWindow wired(1, {}, false);
    wired.settings.Session().clock = &clock;
    ASSERT_EQ(wired.dlg->Page(PageKind::Log), nullptr);
    const std::string path = wired.folder.File("service.xml");
    ASSERT_TRUE(WriteSettingsFile(path, kBrokenServiceList));
    const RefusingPort refusing;
    CScopedVariable portal("TICKPUMP_WEB_BASE", refusing.Url());

    wired.dlg->Commands().xSetWtInfo(HostInfoOf(1));

    auto* log = wired.PageOf<CLogPage>(PageKind::Log);
    ASSERT_NE(log, nullptr);
    const std::string fault = wired.settings.ServiceListFault();
    ASSERT_EQ(fault.find(Gbk("服务列表文件有误（第 3 行")), 0u) << fault;
    ASSERT_NE(fault.find(path), std::string::npos) << fault;
    const std::string noted = platform::FormatLocalTime("%m-%d %H:%M:%S", 1'709'600'000);
    EXPECT_NE(log->LinesText().find(noted + "\t" + fault + "\r\n"), std::string::npos)
        << "the line, with the time it was noted: " << log->LinesText();
    EXPECT_TRUE(wired.settings.TakeWaitingLog().empty()) << "nothing waits once the page has it";

    // The download that follows fails: its code and what the code means.
    const std::string failed = Gbk("下载服务列表失败，错误代码：12029（无法连接到服务器）。");
    EXPECT_TRUE(WaitFor([&] { return log->LinesText().find(failed) != std::string::npos; }))
        << log->LinesText();
}

// The quick-download edition's tabs as start-up registers their creators: the
// download page and the real quick history download page (template 237)
// under its own tab, beside the common pages.
TEST(ProgramPages, TheQuickDownloadEditionGetsItsOwnPageUnderItsTab)
{
    WiredWindow wired(151);
    CTICKPUMPDlg& dlg = *wired.dlg;
    auto* quick = wired.PageOf<CHttpDownDlg>(PageKind::QuickDownload);
    ASSERT_NE(quick, nullptr) << "the registered creator, not a placeholder";
    EXPECT_EQ(quick->objectName(), "page237");
    EXPECT_NE(wired.PageOf<CDownloadDlg>(PageKind::Download), nullptr);
    EXPECT_EQ(wired.PageOf<CHttpDownDlg>(PageKind::Port), nullptr);
    std::vector<QString> captions;
    for (int i = 0; i < dlg.Tabs().GetPageCount(); ++i)
        captions.push_back(dlg.Tabs().GetCaption(i));
    EXPECT_EQ(captions, (std::vector<QString>{QStringLiteral("登录信息"), QStringLiteral("状态监视"),
                                              QStringLiteral("智能下载"), QStringLiteral("日志"),
                                              QStringLiteral("快速下载"), QStringLiteral("代理设置")}));
    EXPECT_EQ(dlg.Tabs().GetPage(4), static_cast<QWidget*>(quick));
}

// The pages reach the window back: the sign-in button through the gate, the
// fallback mark and the run list through the start manager.
TEST(ProgramPages, PagesReachTheGateAndTheStartManagerThroughTheWindow)
{
    WiredWindow wired(1);
    CTICKPUMPDlg& dlg = *wired.dlg;
    CSignInPage& signIn = *wired.PageOf<CSignInPage>(PageKind::SignIn);
    ASSERT_EQ(wired.settings.ParseServiceXML(kOneTypeList), 1);

    signIn.UserEdit().setText("alice");
    signIn.PasswordEdit().setText("secret");
    EXPECT_FALSE(dlg.IsStartCycleOpen());
    dlg.PressSignIn(); // as the status page presses it
    EXPECT_TRUE(dlg.IsStartCycleOpen()) << "the sign-in page opened a cycle through the gate";
    EXPECT_EQ(dlg.GetStartedFlag(), 1);
    EXPECT_EQ(signIn.SignInButton().text(), QString::fromUtf8("断开"))
        << "the gate showed the page signing in";

    // The status page's Start marks its type as a fallback with the start manager.
    wired.settings.GetServiceType(1)->m_bStarted = 1;
    dlg.SetFallbackStart(1);
    EXPECT_TRUE(wired.startManager.HasFallbackStart(1));
    wired.settings.GetServiceType(1)->m_bStarted = 0;

    // The gate's first answer: the page's signed-in steps (the message window
    // reset for the user, auto hide).
    dlg.show();
    signIn.CheckBox(CSignInfoDlg::IDC_AUTO_HIDE).setChecked(true);
    dlg.OnSignedIn(1);
    // Hidden to the tray; without a tray (offscreen) the window, the driver's
    // only handle, stays shown.
    EXPECT_TRUE(dlg.Tray().IsIconAdded() ? !dlg.isVisible() : dlg.isVisible() && !dlg.isMinimized())
        << "AutoHide hid the window to the tray, or left it without one";
    EXPECT_FALSE(signIn.UserEdit().isEnabled());
    EXPECT_EQ(wired.settings.m_user.autoHide, 1);

    // Signing out: the page reports to the host (no link here) and opens its boxes.
    dlg.PressSignIn();
    EXPECT_FALSE(dlg.IsStartCycleOpen());
    EXPECT_TRUE(signIn.UserEdit().isEnabled());
}

// The host's user for product 10001 goes through the sign-in page.
TEST(ProgramPages, TheHostsUserSignsInThroughTheSignInPage)
{
    WiredWindow wired(10001);
    CTICKPUMPDlg& dlg = *wired.dlg;
    CSignInPage& signIn = *wired.PageOf<CSignInPage>(PageKind::SignIn);
    dlg.SignInWithHostUser("carol", "pw");
    EXPECT_EQ(signIn.UserEdit().text(), "carol");
    EXPECT_EQ(signIn.PasswordEdit().text(), "pw");
    EXPECT_TRUE(dlg.IsStartCycleOpen());
    EXPECT_EQ(dlg.FocusedPage(), dlg.Page(PageKind::Status)) << "product 10001 starts on the status page";
}
