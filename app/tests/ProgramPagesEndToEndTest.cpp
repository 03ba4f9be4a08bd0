// The driver's own pages in the wired main window against quotesim: a list of
// three quote servers and a closed port arrives, the status page tests the
// speed of every server, and the host's user (product 10001) signs in through
// the sign-in page on a measured server.
#include "app/tests/AppTestSupport.h"
#include "app/tests/WiredWindow.h"
#include "session/CServer.h"
#include "session/CServiceType.h"

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace app_test;

namespace {

// quotesim beside the test: `count` servers on 127.0.0.1 that sign alice in.
class CQuoteSims
{
public:
    explicit CQuoteSims(int count)
    {
        QFile users(m_dir.path() + "/users.txt");
        EXPECT_TRUE(users.open(QIODevice::WriteOnly));
        users.write("user alice password=secret\n");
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

// A port of 127.0.0.1 on which nothing listens.
int ClosedPort()
{
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const int port = probe.serverPort();
    probe.close();
    return port;
}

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

} // namespace

TEST(ProgramPagesEndToEnd, EveryServerIsMeasuredAndTheHostsUserSignsIn)
{
    CQuoteSims quotesim(3);
    ASSERT_EQ(quotesim.ports.size(), 3u);
    std::vector<int> ports = quotesim.ports;
    ports.push_back(ClosedPort());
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
