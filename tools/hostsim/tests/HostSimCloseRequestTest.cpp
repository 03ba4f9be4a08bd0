// hostsim as the host of a driver joined by this process: the driver's close
// request (3027) is printed, and ends the host or is ignored as told.
#include "hostlink/CLinkWindowSystem.h"
#include "hostlink/CProcComm.h"
#include "hostlink/HostLinkNames.h"
#include "hostlink/HostMessages.h"
#include "testsupport/WaitFor.h"
#include "tools/hostsim/CHostSim.h"
#include "tools/hostsim/HostMessageFormat.h"

#include <QElapsedTimer>
#include <QProcess>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

class Driver final : public CProcComm
{
public:
    ~Driver() override { Stop(); }
    int Post(int slot, std::string_view bytes)
    {
        return PostToSendThread(slot, bytes.data(), static_cast<int>(bytes.size()));
    }

protected:
    void OnReceive(const char*, int, int) override {}
    void OnPeerConnect(int) override {}
    void OnPeerDisconnect(int) override {}
};

class AttachedHost
{
public:
    explicit AttachedHost(const QStringList& extra)
    {
        m_process.setProgram(HOSTSIM_PATH);
        m_process.setArguments(QStringList{"--attach", "--json", "--no-hostinfo"} + extra);
        m_process.start();
    }
    ~AttachedHost()
    {
        driver.Stop();
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
        if (pid > 0)
            CHostSim::RemoveLinkObjects(pid);
    }
    bool Join()
    {
        std::string host = WaitForLine("\"event\":\"host\"");
        if (host.empty() || WaitForLine("\"event\":\"linked\"").empty())
            return false;
        pid = std::stoi(host.substr(host.find("\"pid\":") + 6));
        const HostLinkNames names = LinkNamesOf(pid);
        driver.SetHostProcessId(pid);
        // Both ends see each other: the host accepts messages from this slot.
        return driver.Start(1, names.sharedMem, names.optex) == 1 &&
               WaitFor([&] { return driver.IsPeerConnected(0); }) &&
               !WaitForLine("{\"event\":\"peer_connect\",\"slot\":1}").empty();
    }
    // Sends the close request to every window of the host.
    int RequestClose()
    {
        CLinkWindowSystem windows(
            driver, [this](int slot, std::string_view bytes) { return driver.Post(slot, bytes); });
        CMainWindowIterator hostWindows(static_cast<std::uint32_t>(pid));
        hostWindows.Run(windows);
        int sent = 0;
        for (WindowHandle w = hostWindows.First(); w != 0; w = hostWindows.Next())
            sent += windows.PostMessage(w, kHostCloseRequest) ? 1 : 0;
        return sent;
    }
    std::string WaitForLine(const std::string& needle, int ms = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            while (m_process.canReadLine())
                m_lines.push_back(m_process.readLine().trimmed().toStdString());
            for (const auto& line : m_lines)
                if (line.find(needle) != std::string::npos)
                    return line;
            if (timer.elapsed() > ms || m_process.state() == QProcess::NotRunning)
                return {};
            // The link's own work runs in this thread's event loop meanwhile.
            Pump(20);
        }
    }

    QProcess m_process;
    std::vector<std::string> m_lines;
    int pid = 0;
    Driver driver;
};

} // namespace

TEST(HostSimCloseRequest, IsPrintedAndEndsTheHost)
{
    AttachedHost host({});
    ASSERT_TRUE(host.Join());
    EXPECT_EQ(host.RequestClose(), 1) << "the host holds one window: slot 0's";
    EXPECT_FALSE(
        host.WaitForLine(R"({"event":"message","from":1,"bytes":4,"type":"close_request","value":3027})")
            .empty());
    EXPECT_FALSE(host.WaitForLine(R"({"event":"close_request","from":1,"action":"exit"})").empty());
    ASSERT_TRUE(WaitFor([&] { return host.m_process.state() == QProcess::NotRunning; }));
    EXPECT_EQ(host.m_process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.m_process.exitCode(), 0);
}

TEST(HostSimCloseRequest, IsPrintedAndIgnoredWhenToldSo)
{
    AttachedHost host({"--on-close", "ignore"});
    ASSERT_TRUE(host.Join());
    EXPECT_EQ(host.RequestClose(), 1);
    EXPECT_FALSE(host.WaitForLine(R"({"event":"close_request","from":1,"action":"ignore"})").empty());
    Pump(300);
    EXPECT_EQ(host.m_process.state(), QProcess::Running);
}

TEST(HostSimCloseRequest, AnUnknownActionIsRefused)
{
    QProcess process;
    process.start(HOSTSIM_PATH, {"--attach", "--on-close", "maybe"});
    ASSERT_TRUE(process.waitForFinished(3000));
    EXPECT_EQ(process.exitCode(), 2);
}

TEST(HostSimCloseRequest, DescribedAsTextAndJson)
{
    EXPECT_EQ(DescribeHostMessageJson(HostFourByteMessage(3027), 1),
              R"({"event":"message","from":1,"bytes":4,"type":"close_request","value":3027})");
    EXPECT_EQ(DescribeHostMessageText(HostFourByteMessage(3027), 1),
              "from slot 1, 4 bytes: close request (3027)");
}
