/*
 * Checks how CUpgrade::StopWrenTrader ends a host and what its progress dialog shows meanwhile,
 * with fakes for the host process and the window system. The stop asks first, by a close message
 * to the host's own windows or by Terminate when there is no window system, then waits out the
 * grace and kills only a host that is still alive. The fixture's postMessage and
 * SlowHost::Terminate both set the host's closed flag, on which its WaitForExit decides whether it
 * ends. The dialog is driven through the progress thread, so the tests wait for its destruction
 * before they compare its history.
 */
#include "maintenance/CUpgrade.h"
#include "maintenance/tests/UpgradeTestSupport.h"
#include "testsupport/WaitFor.h"

#include <gtest/gtest.h>

using namespace upgrade_test;

namespace {

class FakeWindows final : public IWindowSystem
{
public:
    // The walk ends as soon as collect returns false, so a caller can stop early.
    void EnumTopLevelWindows(bool (*collect)(WindowHandle, void*), void* context) override
    {
        for (const auto& [window, pid] : windows)
            if (!collect(window, context))
                return;
    }
    bool IsVisible(WindowHandle) override { return true; }
    // An unknown window gives 0, which matches no process id used here.
    std::uint32_t ProcessOf(WindowHandle window) override
    {
        for (const auto& [w, pid] : windows)
            if (w == window)
                return pid;
        return 0;
    }
    std::vector<std::pair<WindowHandle, std::uint32_t>> windows;
};

class SlowHost final : public IHostProcess
{
public:
    int Pid() const override { return 4242; }
    // Returns at once whatever the timeout, so a grace of ten seconds costs the test no time. The
    // host ends here only if the close came before the wait and the wait is the full grace: a wait
    // of 9999 ms would leave it alive.
    bool WaitForExit(int timeoutMs) override
    {
        waits.push_back(timeoutMs);
        // Ends once it had its grace time after the close request.
        if (endsAfterGrace && closed && timeoutMs >= 10000)
            alive = false;
        return !alive;
    }
    bool IsAlive() override { return alive; }
    // Asking does not end this host; it stays alive until a long enough wait or a kill.
    bool Terminate() override
    {
        closed = true;
        ++terms;
        return true;
    }
    bool Kill() override
    {
        ++kills;
        if (killable)
            alive = false;
        return killable;
    }
    bool alive = true, closed = false, endsAfterGrace = false, killable = true;
    int terms = 0, kills = 0;
    std::vector<int> waits;
};

struct StopFixture
{
    FakeSettings settings;
    FakeUi ui;
    ScriptPrompt prompt;
    HostTree tree;
    // Shared with the upgrade, so the tests can read the counters and waits after the stop.
    std::shared_ptr<SlowHost> host = std::make_shared<SlowHost>();
    FakeWindows windows;
    std::vector<std::pair<WindowHandle, std::int32_t>> posted;
    std::unique_ptr<CUpgrade> up;

    explicit StopFixture(bool withWindows)
    {
        UpgradePeers peers;
        peers.settings = &settings;
        peers.ui = &ui;
        peers.prompt = &prompt;
        peers.folders = tree.folders;
        peers.host = host;
        // Without windows both peers stay unset, and the stop has to fall back on Terminate.
        if (withWindows) {
            peers.windows = &windows;
            peers.postMessage = [this](WindowHandle window, std::int32_t message) {
                posted.emplace_back(window, message);
                if (message == CUpgrade::kCloseMessage)
                    host->closed = true;
                return true;
            };
        }
        up = std::make_unique<CUpgrade>(peers);
        up->StartProgressThread();
    }
    // Needs a dialog to have been made, so call it only after a stop.
    const FakeDlg::State& Dlg() { return ui.dialogs.front(); }
};

} // namespace

TEST(CUpgradeHostStop, AHostThatEndsOnTheCloseGetsItsGraceAndIsNeverKilled)
{
    StopFixture f(true);
    f.host->endsAfterGrace = true;
    // Windows 11 and 13 belong to the host's pid 4242; 12 belongs to another process and must get
    // no message.
    f.windows.windows = {{11, 4242}, {12, 999}, {13, 4242}};
    EXPECT_EQ(f.up->StopWrenTrader(), 1);
    EXPECT_EQ(f.posted, (std::vector<std::pair<WindowHandle, std::int32_t>>{{11, 16}, {13, 16}}));
    EXPECT_EQ(f.host->terms, 0) << "windows got the close: no SIGTERM";
    EXPECT_EQ(f.host->kills, 0) << "it was not killed right after the close";
    ASSERT_FALSE(f.host->waits.empty());
    EXPECT_EQ(f.host->waits.front(), 10000);
    ASSERT_TRUE(WaitFor([&] { return f.Dlg().destroyed > 0; }));
    EXPECT_EQ(f.Dlg().history,
              (std::vector<std::string>{"Upgrade.Restart", "Upgrade.Close1", "Upgrade.Close3"}));
    EXPECT_EQ(f.Dlg().pos, 20);
}

TEST(CUpgradeHostStop, AHostThatIgnoresTheCloseIsKilledAfterTheGrace)
{
    // endsAfterGrace stays false, so the wait changes nothing and the first Kill ends the host.
    StopFixture f(false);
    EXPECT_EQ(f.up->StopWrenTrader(), 1);
    EXPECT_EQ(f.host->terms, 1) << "no window on the link: SIGTERM";
    EXPECT_EQ(f.host->kills, 1);
    ASSERT_TRUE(WaitFor([&] { return f.Dlg().destroyed > 0; }));
    EXPECT_EQ(f.Dlg().history, (std::vector<std::string>{"Upgrade.Restart", "Upgrade.Close1",
                                                         "Upgrade.Close2", "Upgrade.Close3"}));
}

TEST(CUpgradeHostStop, AnUnkillableHostGivesTwentyWaitingItemsAndZero)
{
    StopFixture f(false);
    f.host->killable = false;
    EXPECT_EQ(f.up->StopWrenTrader(), 0);
    // Each failed kill goes with one Close2 item; after twenty the stop gives up, returns 0 and
    // never shows Close3.
    EXPECT_EQ(f.host->kills, 20);
    ASSERT_TRUE(WaitFor([&] { return f.Dlg().destroyed > 0; }));
    const auto& history = f.Dlg().history;
    EXPECT_EQ(std::count(history.begin(), history.end(), "Upgrade.Close2"), 20);
    EXPECT_EQ(std::count(history.begin(), history.end(), "Upgrade.Close3"), 0);
    EXPECT_EQ(f.Dlg().pos, 20);
    EXPECT_EQ(f.up->m_progressThread.State(), 0) << "the stop always ends with the progress thread stopped";
    // A later stop finds the thread stopped: its items are dropped.
    const std::size_t before = history.size();
    EXPECT_EQ(f.up->StopWrenTrader(), 0);
    // Pumping gives an item that was queued after all the chance to show before the sizes are
    // compared.
    Pump(20);
    EXPECT_EQ(f.Dlg().history.size(), before);
}
