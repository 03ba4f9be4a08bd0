// The upgrade's host stop against hostsim as the host, this test process
// joined to its link as the driver.
#include "hostlink/CLinkWindowSystem.h"
#include "hostlink/COptex.h"
#include "hostlink/CProcComm.h"
#include "hostlink/HostLinkNames.h"
#include "maintenance/CUpgrade.h"
#include "maintenance/tests/UpgradeTestSupport.h"
#include "platform/NamedEvent.h"
#include "platform/Process.h"
#include "platform/SharedSection.h"
#include "testsupport/WaitFor.h"

#include <QElapsedTimer>
#include <QProcess>
#include <gtest/gtest.h>

#ifdef HOSTSIM_PATH

using namespace upgrade_test;

namespace {

class CDriverLink final : public CProcComm
{
public:
    ~CDriverLink() override { Stop(); }
    int Post(int slot, std::string_view bytes)
    {
        return PostToSendThread(slot, bytes.data(), static_cast<int>(bytes.size()));
    }

protected:
    void OnReceive(const char*, int, int) override {}
    void OnPeerConnect(int) override {}
    void OnPeerDisconnect(int) override {}
};

class HostSimHost
{
public:
    explicit HostSimHost(const char* onClose)
    {
        m_process.setProgram(HOSTSIM_PATH);
        m_process.setArguments({"--attach", "--json", "--no-hostinfo", "--on-close", onClose});
        m_process.start();
    }
    ~HostSimHost()
    {
        m_link.Stop();
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
        if (m_pid > 0) {
            const HostLinkNames names = LinkNamesOf(m_pid);
            platform::SharedSection::Unlink(names.sharedMem);
            COptex::Unlink(names.optex);
            for (int slot = 0; slot < PeerTable::kSlots; ++slot)
                platform::NamedEvent::Unlink(names.SlotEvent(slot));
        }
    }
    bool Join()
    {
        const std::string host = WaitForLine("\"event\":\"host\"");
        if (host.empty())
            return false;
        m_pid = std::stoi(host.substr(host.find("\"pid\":") + 6));
        if (WaitForLine("\"event\":\"linked\"").empty())
            return false;
        const HostLinkNames names = LinkNamesOf(m_pid);
        m_link.SetHostProcessId(m_pid);
        if (m_link.Start(1, names.sharedMem, names.optex) != 1)
            return false;
        return WaitFor([&] { return m_link.IsPeerConnected(0); }) &&
               !WaitForLine("{\"event\":\"peer_connect\",\"slot\":1}").empty();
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
            Pump(20);
        }
    }
    int Pid() const { return m_pid; }
    CDriverLink& Link() { return m_link; }
    QProcess& Process() { return m_process; }

private:
    QProcess m_process;
    std::vector<std::string> m_lines;
    int m_pid = 0;
    CDriverLink m_link;
};

struct SimStop
{
    FakeSettings settings;
    FakeUi ui;
    HostTree tree;
    std::unique_ptr<CLinkWindowSystem> windows;
    std::unique_ptr<CUpgrade> up;

    SimStop(HostSimHost& sim, int graceMs)
    {
        windows = std::make_unique<CLinkWindowSystem>(
            sim.Link(), [&sim](int slot, std::string_view bytes) { return sim.Link().Post(slot, bytes); });
        auto process = platform::Process::Open(sim.Pid());
        EXPECT_TRUE(process);
        UpgradePeers peers;
        peers.settings = &settings;
        peers.ui = &ui;
        peers.folders = tree.folders;
        peers.host = std::make_shared<CHostProcess>(std::make_shared<platform::Process>(std::move(*process)));
        peers.windows = windows.get();
        CLinkWindowSystem* link = windows.get();
        peers.postMessage = [link](WindowHandle window, std::int32_t message) {
            return link->PostMessage(window, message);
        };
        peers.stopTimes.graceMs = graceMs;
        up = std::make_unique<CUpgrade>(peers);
        up->StartProgressThread();
    }
};

} // namespace

TEST(CUpgradeHostSimStop, AHostThatObeysTheWindowCloseEndsWithoutBeingKilled)
{
    HostSimHost sim("exit");
    ASSERT_TRUE(sim.Join());
    SimStop stop(sim, 10000);
    EXPECT_EQ(stop.up->StopWrenTrader(), 1);
    EXPECT_FALSE(sim.WaitForLine("\"type\":\"window_close\",\"value\":16").empty());
    EXPECT_FALSE(sim.WaitForLine("\"event\":\"close_request\",\"from\":1,\"action\":\"exit\"").empty());
    ASSERT_TRUE(WaitFor([&] { return sim.Process().state() == QProcess::NotRunning; }));
    EXPECT_EQ(sim.Process().exitStatus(), QProcess::NormalExit);
}

TEST(CUpgradeHostSimStop, AHostThatIgnoresItIsKilledAfterTheGrace)
{
    HostSimHost sim("ignore");
    ASSERT_TRUE(sim.Join());
    SimStop stop(sim, 300);
    EXPECT_EQ(stop.up->StopWrenTrader(), 1);
    EXPECT_FALSE(sim.WaitForLine("\"event\":\"close_request\",\"from\":1,\"action\":\"ignore\"").empty());
    ASSERT_TRUE(WaitFor([&] { return sim.Process().state() == QProcess::NotRunning; }));
    EXPECT_EQ(sim.Process().exitStatus(), QProcess::CrashExit) << "killed";
    ASSERT_TRUE(WaitFor([&] { return stop.ui.dialogs.front().destroyed > 0; }));
    const auto& history = stop.ui.dialogs.front().history;
    EXPECT_EQ(std::count(history.begin(), history.end(), "Upgrade.Close2"), 1);
    EXPECT_EQ(history.back(), "Upgrade.Close3");
}

#endif
