// The main window's start gate in this process against the HTTP test peer
// (the server list) and quotesim (the quote server it names): a start parked
// before the list starts its group when the list arrives, and the session
// signs in there.
#include "app/CIe.h"
#include "app/CInterfaceDlg.h"
#include "app/CSuspendDlg.h"
#include "app/CTICKPUMPDlg.h"
#include "app/ProgramPages.h"
#include "app/controls/CMyTabCtrl.h"
#include "app/controls/CTreeListItem.h"
#include "app/tests/AppTestSupport.h"
#include "app/tests/WiredWindow.h"
#include "session/CServer.h"
#include "session/CServiceType.h"
#include "settings/CSettingsManager.h"
#include "testsupport/MemorySecretStore.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

using namespace app_test;

namespace {

class CUserPage final : public QWidget, public ISignInPage
{
public:
    explicit CUserPage(QWidget* parent) : QWidget(parent) {}
    void ReadValues(SignInPageValues& values) override
    {
        values.userName = "alice";
        values.password = "secret";
    }
    void ShowSigningIn() override {}
    void ShowSignedIn(int result) override { signedIn.push_back(result); }
    void ShowSignedOut() override {}
    void ShowRegisterButton(bool) override {}
    void SignInAs(const std::string&, const std::string&) override {}
    void PressSignIn() override {}
    std::vector<int> signedIn;
};

// quotesim beside the test: one server on 127.0.0.1 that signs alice in (or
// the users given).
class CQuoteSim
{
public:
    // `users`: the lines of quotesim's user file; `options`: more of its options.
    explicit CQuoteSim(const char* userLines = "user alice password=secret\n",
                       const QStringList& options = {})
    {
        QFile users(m_dir.path() + "/users.txt");
        EXPECT_TRUE(users.open(QIODevice::WriteOnly));
        users.write(userLines);
        users.close();
        m_process.setProgram(QUOTESIM_PATH);
        m_process.setArguments(
            QStringList{"--users", users.fileName(), "--log", m_dir.path() + "/quotesim.log", "--port", "0"} +
            options);
        m_process.start();
        EXPECT_TRUE(
            Spin([this] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; }));
        const QByteArray line = m_process.readLine().trimmed();
        EXPECT_TRUE(line.startsWith("PORT ")) << line.toStdString();
        port = line.mid(5).toInt();
    }
    ~CQuoteSim()
    {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
    std::string Log() const
    {
        QFile file(m_dir.path() + "/quotesim.log");
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

    int port = 0;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

struct Driver
{
    explicit Driver(std::int32_t product)
    {
        settings.SetSecretStore(&secrets);
        settings.Session().store = &folder.store;
        settings.SetHostInfo(product, "Wren");
        settings.m_user.userName = "alice";
        settings.m_user.password = "secret";
        CInterfaceDlg::Peers windowPeers;
        windowPeers.settings = &settings;
        windowPeers.store = &folder.store;
        windowPeers.desktop = &desktop;
        windowPeers.programFolder = folder.Path();
        messageWindow = std::make_unique<CInterfaceDlg>(windowPeers);
        CTICKPUMPDlg::Peers peers;
        peers.settings = &settings;
        peers.desktop = &desktop;
        peers.opener = &opener;
        peers.messageWindow = messageWindow.get();
        peers.screen = [] { return ScreenAreas{QRect(0, 0, 800, 600), QRect(0, 0, 800, 600)}; };
        peers.programFolder = folder.Path();
        dlg = std::make_unique<CTICKPUMPDlg>(peers);
        dlg->RegisterPageCreator(PageKind::SignIn, [this](const PageContext& context) {
            auto page = std::make_unique<CUserPage>(context.parent);
            signIn = page.get();
            return page;
        });
        dlg->OnInitDialog();
        dlg->CreateTabs();
    }
    ~Driver() { settings.StopAll(); }

    // A group chooses among measured servers: the status page's speed test
    // measures them when a list arrives; the test plays that part.
    void MeasureServerOnceListed()
    {
        ASSERT_TRUE(Spin([this] { return settings.GetServer(1) != nullptr; }));
        settings.GetServer(1)->m_nSpeed = 5;
    }

    CProgramFolder folder;
    CMemorySecretStore secrets;
    CSettingsManager settings{"CHS"};
    CFakeDesktop desktop;
    CRecordingUrlOpener opener;
    std::unique_ptr<CInterfaceDlg> messageWindow;
    std::unique_ptr<CTICKPUMPDlg> dlg;
    CUserPage* signIn = nullptr;
};

std::string ListNaming(int port)
{
    return "<Wren V=\"7\" NT=\"1\"><T ID=\"1\" N=\"Mainland\"><S1 ID=\"99\" L=\"XT\" N=\"Common\"/><S2 "
           "ID=\"1\"/></T>"
           "<S ID=\"1\" N=\"sim\" A=\"127.0.0.1\" P=\"" +
           std::to_string(port) + "\" T=\"1\"/></Wren>";
}

// Two groups on the one server the list names.
std::string ListOfTwoGroups(int port)
{
    return "<Wren V=\"7\" NT=\"1\"><T ID=\"1\" N=\"Mainland\"><S1 ID=\"99\" L=\"XT\" N=\"Common\"/><S2 "
           "ID=\"1\"/></T><T ID=\"2\" N=\"News\"><S1 ID=\"98\" L=\"XW\" N=\"Common\"/><S2 ID=\"1\"/></T>"
           "<S ID=\"1\" N=\"sim\" A=\"127.0.0.1\" P=\"" +
           std::to_string(port) + "\" T=\"1\"/></Wren>";
}

} // namespace

TEST(MainWindowEndToEnd, AStartParkedBeforeTheListStartsItsGroupWhenTheListArrives)
{
    CQuoteSim quotesim;
    CWebFixture web("answer /server_v4/serverlist.php type=text/xml body=text:" + ListNaming(quotesim.port) +
                    "\n");
    Driver driver(1);
    CTICKPUMPDlg& dlg = *driver.dlg;

    dlg.StartServiceType(0, 0);
    EXPECT_EQ(dlg.GetStartedFlag(), 1);
    EXPECT_EQ(dlg.Gate().WaitStart(), (std::map<int, int>{{0, 0}})) << "parked: no list yet";
    EXPECT_EQ(dlg.Gate().WaitListState(), CStartGate::kArmed);

    ASSERT_EQ(driver.settings.DownloadServiceXML(0), 1);
    driver.MeasureServerOnceListed();
    ASSERT_TRUE(Spin([&] { return quotesim.Log().find("\"event\":\"signin\"") != std::string::npos; }, 10000))
        << quotesim.Log();
    ASSERT_TRUE(Spin([&] { return dlg.Gate().IsSignedIn(); }));
    EXPECT_NE(quotesim.Log().find("\"user\":\"alice\",\"result\":1"), std::string::npos);
    EXPECT_EQ(web.Paths(), std::vector<std::string>{"/server_v4/serverlist.php"});
    ASSERT_NE(driver.settings.GetServiceType(1), nullptr);
    EXPECT_EQ(driver.settings.GetServiceType(1)->m_bStarted, 1);
    EXPECT_EQ(dlg.GetStartedFlag(), 1);
    EXPECT_TRUE(dlg.Gate().WaitStart().empty());
    EXPECT_EQ(driver.signIn->signedIn, std::vector<int>{1});
    // The sign-in answer left the sign-in page's tab for the status page's.
    EXPECT_EQ(dlg.Tabs().GetPage(dlg.Tabs().GetCurSel()), dlg.Page(PageKind::Status));
}

// Product 133 opens the floating message check after its first sign-in answer;
// it loads the portal's check page once, for the signed-in user.
TEST(MainWindowEndToEnd, TheFloatingMessageCheckOfProduct133LoadsItsPageOnce)
{
    CQuoteSim quotesim;
    CWebFixture web("answer /server_v4/serverlist.php type=text/xml body=text:" + ListNaming(quotesim.port) +
                    "\nanswer /message/check.aspx type=text/html body=text:<html><body>0</body></html>\n");
    Driver driver(133);
    CTICKPUMPDlg& dlg = *driver.dlg;

    dlg.StartServiceType(0, 0);
    ASSERT_EQ(driver.settings.DownloadServiceXML(0), 1);
    driver.MeasureServerOnceListed();
    ASSERT_TRUE(Spin([&] { return dlg.SuspendWindow() != nullptr; }, 10000)) << quotesim.Log();
    ASSERT_TRUE(Spin([&] { return dlg.SuspendWindow()->Browser().ReadyState() == CIe::kComplete; }));
    std::vector<QJsonObject> checks;
    for (const QJsonObject& request : web.Requests())
        if (request["path"] == "/message/check.aspx")
            checks.push_back(request);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0]["query"].toObject()["username"], "alice");
    EXPECT_TRUE(checks[0]["query"].toObject().contains("password"));
    EXPECT_EQ(quotesim.Log().find("secret"), std::string::npos) << "quotesim logs no password";

    // The last group stops: the floating window goes with the cycle.
    dlg.StopServiceType(1);
    EXPECT_EQ(dlg.SuspendWindow(), nullptr);
    EXPECT_EQ(dlg.GetStartedFlag(), 0);
}

// Mended: after a refused sign-in the log page and the pop-up gave the
// server's reason, but both groups' rows on the status page read "已停止"
// with an empty remark. Each stopped row keeps the refusal.
TEST(MainWindowEndToEnd, ARefusedSignInShowsItsReasonInEveryStoppedGroupsRow)
{
    // Nobody is among its users: every sign-in is refused with the text.
    CQuoteSim quotesim("", {"--refuse-text", "account 7311 expired"});
    CWebFixture web(
        "answer /server_v4/serverlist.php type=text/xml body=text:" + ListOfTwoGroups(quotesim.port) + "\n");
    WiredWindow wired(1);
    CTICKPUMPDlg& dlg = *wired.dlg;
    auto* status = wired.PageOf<CStatusPage>(PageKind::Status);
    ASSERT_NE(status, nullptr);

    dlg.StartServiceType(1, 0);
    dlg.StartServiceType(2, 0);
    ASSERT_EQ(wired.settings.DownloadServiceXML(0), 1);
    ASSERT_TRUE(Spin([&] { return quotesim.Log().find("\"result\":0") != std::string::npos; }, 10000))
        << quotesim.Log();
    ASSERT_TRUE(Spin([&] {
        const CServiceType* first = wired.settings.GetServiceType(1);
        const CServiceType* second = wired.settings.GetServiceType(2);
        return first && second && !first->m_bStarted && !second->m_bStarted;
    })) << "the refusal stops both groups";
    for (int type : {1, 2}) {
        CTreeListItem* row = status->TypeRow(type);
        ASSERT_NE(row, nullptr) << type;
        ASSERT_NE(row->GetItemText(1), nullptr);
        ASSERT_NE(row->GetItemText(3), nullptr);
        EXPECT_EQ(*row->GetItemText(1), QString::fromUtf8("已停止")) << type;
        EXPECT_EQ(*row->GetItemText(3), QString::fromUtf8("登录失败：account 7311 expired")) << type;
    }
}
