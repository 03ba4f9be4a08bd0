// The driver's own pages in the wired main window against quotesim: a list of
// three quote servers and a closed port arrives, the status page tests the
// speed of every server, and the host's user (product 10001) signs in through
// the sign-in page on a measured server.
#include "app/CIe.h"
#include "app/CSuspendDlg.h"
#include "app/tests/AppTestSupport.h"
#include "app/tests/WiredWindow.h"
#include "session/CServer.h"
#include "session/CServiceType.h"
#include "testsupport/RefusingPort.h"

#include <QFile>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace app_test;

namespace {

// quotesim beside the test: `count` servers on 127.0.0.1 that sign alice in
// with `password`.
class CQuoteSims
{
public:
    explicit CQuoteSims(int count, const std::string& password = "secret")
    {
        QFile users(m_dir.path() + "/users.txt");
        EXPECT_TRUE(users.open(QIODevice::WriteOnly));
        users.write(("user alice password=" + password + "\n").c_str());
        users.close();
        QStringList arguments{"--users", users.fileName(), "--log", m_dir.path() + "/quotesim.log"};
        for (int i = 0; i < count; ++i)
            arguments << "--port"
                      << "0";
        m_process.setProgram(QUOTESIM_PATH);
        m_process.setArguments(arguments);
        m_process.start();
        while (static_cast<int>(ports.size()) < count) {
            if (!Spin([this] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; },
                      10000))
                break;
            const QByteArray line = m_process.readLine().trimmed();
            if (!line.startsWith("PORT "))
                break;
            ports.push_back(line.mid(5).toInt());
        }
        EXPECT_EQ(static_cast<int>(ports.size()), count);
    }
    ~CQuoteSims()
    {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
    std::string Log() const
    {
        QFile file(m_dir.path() + "/quotesim.log");
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

    std::vector<int> ports;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

// Type 1 (Selected) with the common service 99 on servers 1 to n, one per port.
std::string ListOf(const std::vector<int>& ports)
{
    std::string list =
        "<Wren V=\"7\" NT=\"1\"><T ID=\"1\" N=\"Mainland\"><S1 ID=\"99\" L=\"XT\" N=\"Common\"/>";
    for (std::size_t i = 0; i < ports.size(); ++i)
        list += "<S2 ID=\"" + std::to_string(i + 1) + "\"/>";
    list += "</T>";
    for (std::size_t i = 0; i < ports.size(); ++i)
        list += "<S ID=\"" + std::to_string(i + 1) + "\" N=\"sim" + std::to_string(i + 1) +
                "\" A=\"127.0.0.1\" P=\"" + std::to_string(ports[i]) + "\" T=\"1\"/>";
    return list + "</Wren>";
}

// Waits until the status page has measured every server of the list.
bool AllMeasured(WiredWindow& wired, int count)
{
    return Spin(
        [&] {
            for (int id = 1; id <= count; ++id) {
                const CServer* server = wired.settings.GetServer(id);
                if (!server || server->m_nSpeed == -2)
                    return false;
            }
            return !wired.PageOf<CStatusPage>(PageKind::Status)->IsSpeedTimerRunning();
        },
        20000);
}

std::vector<QJsonObject> RequestsFor(const CWebFixture& web, const char* path)
{
    std::vector<QJsonObject> found;
    for (const QJsonObject& request : web.Requests())
        if (request["path"] == path)
            found.push_back(request);
    return found;
}

} // namespace

TEST(ProgramPagesEndToEnd, EveryServerIsMeasuredAndTheHostsUserSignsIn)
{
    CQuoteSims quotesim(3);
    ASSERT_EQ(quotesim.ports.size(), 3u);
    std::vector<int> ports = quotesim.ports;
    const RefusingPort refusing;
    ports.push_back(refusing.Port());
    CWebFixture web("answer /server_v4/serverlist.php type=text/xml body=text:" + ListOf(ports) + "\n");
    WiredWindow wired(10001);
    CTICKPUMPDlg& dlg = *wired.dlg;

    // The host's information asked for the list; its arrival starts the status
    // page's speed test of every server.
    ASSERT_EQ(wired.settings.DownloadServiceXML(0), 1);
    auto measured = [&] {
        for (int id = 1; id <= 4; ++id) {
            const CServer* server = wired.settings.GetServer(id);
            if (!server || server->m_nSpeed == -2)
                return false;
        }
        return !wired.PageOf<CStatusPage>(PageKind::Status)->IsSpeedTimerRunning();
    };
    ASSERT_TRUE(Spin(measured, 20000));
    for (int id = 1; id <= 3; ++id)
        EXPECT_GE(wired.settings.GetServer(id)->m_nSpeed, 0) << "server " << id;
    EXPECT_EQ(wired.settings.GetServer(4)->m_nSpeed, -1) << "the closed port";

    // Command 104 of product 10001: the host's user signs in through the page.
    dlg.SignInWithHostUser("alice", "secret");
    ASSERT_TRUE(Spin([&] { return quotesim.Log().find("\"event\":\"signin\"") != std::string::npos; }, 10000))
        << quotesim.Log();
    EXPECT_NE(quotesim.Log().find("\"user\":\"alice\",\"result\":1"), std::string::npos) << quotesim.Log();
    ASSERT_TRUE(Spin([&] { return dlg.Gate().IsSignedIn(); }));
    EXPECT_EQ(dlg.GetStartedFlag(), 1) << "command 107 answers 1";
    EXPECT_EQ(wired.settings.GetServiceType(1)->m_bStarted, 1);
}

// Product 133: the user signs in on the sign-in page; the portal passes the
// user, quotesim signs alice in, and the floating message check loads its page
// once with the encoded values. No log line carries the password.
TEST(ProgramPagesEndToEnd, Product133SignsInOnThePageAndChecksItsMessagesOnce)
{
    CQuoteSims quotesim(1, "s&cret");
    ASSERT_EQ(quotesim.ports.size(), 1u);
    CWebFixture web("answer /server_v4/serverlist.php type=text/xml body=text:" + ListOf(quotesim.ports) +
                    "\nanswer /bglogin.aspx type=text/xml body=text:<ret stat=\"ok\">1</ret>"
                    "\nanswer /message/check.aspx type=text/html body=text:<html><body>0</body></html>\n");
    testing::internal::CaptureStderr();
    {
        WiredWindow wired(133);
        CTICKPUMPDlg& dlg = *wired.dlg;
        ASSERT_EQ(wired.settings.DownloadServiceXML(0), 1);
        ASSERT_TRUE(AllMeasured(wired, 1));

        CSignInPage& signIn = *wired.PageOf<CSignInPage>(PageKind::SignIn);
        signIn.UserEdit().setText("alice");
        signIn.PasswordEdit().setText("s&cret");
        signIn.SignInButton().click();
        ASSERT_TRUE(Spin([&] { return dlg.SuspendWindow() != nullptr; }, 10000)) << quotesim.Log();
        ASSERT_TRUE(Spin([&] { return dlg.SuspendWindow()->Browser().ReadyState() == CIe::kComplete; }));
        EXPECT_NE(quotesim.Log().find("\"user\":\"alice\""), std::string::npos) << quotesim.Log();

        const std::vector<QJsonObject> portal = RequestsFor(web, "/bglogin.aspx");
        ASSERT_EQ(portal.size(), 1u) << "the portal was asked once";
        const std::vector<QJsonObject> checks = RequestsFor(web, "/message/check.aspx");
        ASSERT_EQ(checks.size(), 1u);
        EXPECT_EQ(checks[0]["query"].toObject()["username"], "alice");
        // The fixture logs that the password came, never its value.
        EXPECT_TRUE(checks[0]["query"].toObject().contains("password"));
        dlg.StopServiceType(1);
        EXPECT_EQ(dlg.SuspendWindow(), nullptr);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_NE(log.find("CTICKPUMPDlg::StartServiceType"), std::string::npos) << "the log lines were captured";
    EXPECT_EQ(log.find("s&cret"), std::string::npos) << "no log line has the password";
    EXPECT_EQ(log.find("s%26cret"), std::string::npos) << "nor its encoded form";
}

// A portal that refuses the user holds the start: no quote server is asked.
TEST(ProgramPagesEndToEnd, APortalRefusalHoldsTheStart)
{
    CQuoteSims quotesim(1);
    ASSERT_EQ(quotesim.ports.size(), 1u);
    CWebFixture web("answer /server_v4/serverlist.php type=text/xml body=text:" + ListOf(quotesim.ports) +
                    "\nanswer /bglogin.aspx type=text/xml body=text:<ret stat=\"ok\">0</ret>\n");
    WiredWindow wired(133);
    CTICKPUMPDlg& dlg = *wired.dlg;
    ASSERT_EQ(wired.settings.DownloadServiceXML(0), 1);
    ASSERT_TRUE(AllMeasured(wired, 1));

    CSignInPage& signIn = *wired.PageOf<CSignInPage>(PageKind::SignIn);
    signIn.UserEdit().setText("alice");
    signIn.PasswordEdit().setText("secret");
    signIn.SignInButton().click();
    ASSERT_TRUE(
        Spin([&] { return !RequestsFor(web, "/bglogin.aspx").empty() && !dlg.IsStartCycleOpen(); }, 10000));
    EXPECT_EQ(wired.settings.GetServiceType(1)->m_bStarted, 0);
    EXPECT_EQ(quotesim.Log().find("\"event\":\"signin\""), std::string::npos) << quotesim.Log();
}
