// The upgrade's host stop against hostsim as the host, this test process
// joined to its link as the driver.
#include "hostlink/driver/CLinkWindowSystem.h"
#include "maintenance/CUpgrade.h"
#include "maintenance/tests/UpgradeTestSupport.h"
#include "platform/Process.h"
#include "testsupport/WaitFor.h"
#include "tools/hostsim/tests/AttachedHostSim.h"

#include <QProcess>
#include <gtest/gtest.h>

#ifdef HOSTSIM_PATH

using namespace upgrade_test;
using hostsim_test::AttachedHostSim;

namespace {

// The order of the members matters: up is destroyed first, while the settings, dialogs and window
// system it was given by address still exist.
struct SimStop
{
    FakeSettings settings;
    FakeUi ui;
    HostTree tree;
    std::unique_ptr<CLinkWindowSystem> windows;
    std::unique_ptr<CUpgrade> up;

    // sim has to outlive this object, since the link's posting function holds it by reference; the
    // tests therefore declare sim before stop.
    SimStop(AttachedHostSim& sim, int graceMs)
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
        // The grace is set per test: 10000 ms leaves an obeying host ample time to end by itself,
        // 300 ms keeps the test of an ignoring one short.
        peers.stopTimes.graceMs = graceMs;
        up = std::make_unique<CUpgrade>(peers);
        up->StartProgressThread();
    }
};

} // namespace

TEST(CUpgradeHostSimStop, AHostThatObeysTheWindowCloseEndsWithoutBeingKilled)
{
    AttachedHostSim sim(AttachedHostSim::Closing("exit"));
    ASSERT_TRUE(sim.Join());
    SimStop stop(sim, 10000);
    EXPECT_EQ(stop.up->StopWrenTrader(), 1);
    // 16 is the close message, the same number HostStopTest sees posted to its fake windows.
    EXPECT_FALSE(sim.WaitForLine("\"type\":\"window_close\",\"value\":16").empty());
    EXPECT_FALSE(sim.WaitForLine("\"event\":\"close_request\",\"from\":1,\"action\":\"exit\"").empty());
    // The exit status tells about this run only once QProcess has noticed the end, so wait for
    // NotRunning before reading it.
    ASSERT_TRUE(WaitFor([&] { return sim.Process().state() == QProcess::NotRunning; }));
    EXPECT_EQ(sim.Process().exitStatus(), QProcess::NormalExit);
}

TEST(CUpgradeHostSimStop, AHostThatIgnoresItIsKilledAfterTheGrace)
{
    AttachedHostSim sim(AttachedHostSim::Closing("ignore"));
    ASSERT_TRUE(sim.Join());
    SimStop stop(sim, 300);
    EXPECT_EQ(stop.up->StopWrenTrader(), 1);
    EXPECT_FALSE(sim.WaitForLine("\"event\":\"close_request\",\"from\":1,\"action\":\"ignore\"").empty());
    ASSERT_TRUE(WaitFor([&] { return sim.Process().state() == QProcess::NotRunning; }));
    // QProcess reports a process ended by a signal as CrashExit, which tells the kill from the
    // host's own exit.
    EXPECT_EQ(sim.Process().exitStatus(), QProcess::CrashExit) << "killed";
    // The stop can return before the dialog is done; once it is destroyed, its history is complete
    // and Close3 can be expected last.
    ASSERT_TRUE(WaitFor([&] { return stop.ui.dialogs.front().destroyed > 0; }));
    const auto& history = stop.ui.dialogs.front().history;
    // One Close2 means that one round of killing was enough.
    EXPECT_EQ(std::count(history.begin(), history.end(), "Upgrade.Close2"), 1);
    EXPECT_EQ(history.back(), "Upgrade.Close3");
}

#endif
