/*
 * Runs the progress thread against a fake host and checks what its dialog ends up showing. Each
 * test starts the thread, sends it items and waits for the dialog's recorded state to change,
 * because an item may be handled only after the sending call has returned. The host keeps those
 * states, so a dialog can still be judged once it is gone.
 */
#include "maintenance/CProgressThread.h"

#include "maintenance/UpgradeTypes.h"
#include "maintenance/tests/UpgradeTestSupport.h"
#include "testsupport/WaitFor.h"

#include <gtest/gtest.h>
#include <thread>

using namespace upgrade_test;

namespace {

class Host final : public IProgressHost
{
public:
    std::unique_ptr<IProgressDlg> CreateProgressDlg() override
    {
        dialogs.emplace_back();
        return std::make_unique<FakeDlg>(dialogs.back());
    }
    std::optional<UiRect> MainWindowRect() override { return main; }
    std::string LngText(std::string_view, std::string_view key) override { return std::string(key); }

    std::optional<UiRect> main;
    // A deque, because adding at its end leaves references to earlier states valid; the tests keep
    // such references while the thread may ask for another dialog.
    std::deque<FakeDlg::State> dialogs;
};

} // namespace

TEST(CProgressThread, WithoutAMainWindowTheFirstItemShownIsWaitingOnTheDefaultRange)
{
    Host host;
    CProgressThread thread(host);
    thread.Start(-1);
    ASSERT_EQ(host.dialogs.size(), 1u);
    const FakeDlg::State& dlg = host.dialogs.front();
    EXPECT_TRUE(dlg.window);
    EXPECT_FALSE(dlg.shown) << "made hidden";
    // Items come from a worker thread.
    std::thread worker([&] {
        // HostCloseBegin goes first, yet the dialog later has the title Dialog and the range 0 to
        // 100: without a main window that item leaves no trace, and the waiting item shows the
        // dialog at position 1.
        for (int type : {int{HostCloseBegin}, 0, 4, int{HostCloseWaiting}})
            EXPECT_EQ(thread.SendThreadData(type, nullptr, 0), 1);
    });
    worker.join();
    ASSERT_TRUE(WaitFor([&] { return dlg.shown; }));
    Pump(10);
    EXPECT_EQ(dlg.title, "Dialog");
    EXPECT_EQ(dlg.text, "Close2");
    EXPECT_EQ(std::make_tuple(dlg.low, dlg.high, dlg.pos), std::make_tuple(0, 100, 1));
    thread.SendThreadData(HostCloseWaiting, nullptr, 0);
    // The done item fills the bar by itself: only two waiting items were sent, yet the range
    // becomes 0 to 20 and the position 20.
    thread.SendThreadData(HostCloseDone, nullptr, 0);
    ASSERT_TRUE(WaitFor([&] { return dlg.text == "Close3"; }));
    EXPECT_EQ(std::make_tuple(dlg.low, dlg.high, dlg.pos), std::make_tuple(0, 20, 20));
}

TEST(CProgressThread, TheDialogIsCentredOnTheMainWindowLargerOrSmaller)
{
    // The first window gives left 100 + 28 = 128 and top 50 + 99 = 149. The second is smaller than
    // the dialog: left is 10 - 121 = -111 and top 20 - 25 = -5, so negative corners are expected.
    for (const UiRect main : {UiRect{100, 50, 400, 300}, UiRect{10, 20, 101, 51}}) {
        Host host;
        host.main = main;
        CProgressThread thread(host);
        thread.Start(-1);
        const FakeDlg::State& dlg = host.dialogs.front();
        thread.SendThreadData(HostCloseBegin, nullptr, 0);
        ASSERT_TRUE(WaitFor([&] { return dlg.shown; }));
        EXPECT_EQ(dlg.rect,
                  (UiRect{main.left + (main.width - 344) / 2, main.top + (main.height - 102) / 2, 344, 102}));
        EXPECT_EQ(dlg.title, "Restart");
        EXPECT_EQ(dlg.text, "Close1");
        EXPECT_EQ(std::make_tuple(dlg.high, dlg.pos), std::make_tuple(20, 0));
        for (int i = 0; i < 20; ++i)
            thread.SendThreadData(HostCloseWaiting, nullptr, 0);
        ASSERT_TRUE(WaitFor([&] { return dlg.pos == 20; }));
    }
    EXPECT_EQ(CentredOn({10, 20, 101, 51}, {0, 0, 344, 102}).left, 10 + (101 - 344) / 2)
        << "truncated toward zero";
}

TEST(CProgressThread, ItemsAfterTheStopAreDroppedAndTheDialogGoes)
{
    Host host;
    host.main = UiRect{0, 0, 400, 300};
    CProgressThread thread(host);
    thread.Start(-1);
    const FakeDlg::State& dlg = host.dialogs.front();
    thread.SendThreadData(HostCloseBegin, nullptr, 0);
    thread.Stop(false);
    EXPECT_EQ(thread.SendThreadData(HostCloseWaiting, nullptr, 0), 0);
    ASSERT_TRUE(WaitFor([&] { return dlg.destroyed == 1; }));
    EXPECT_EQ(dlg.history, (std::vector<std::string>{"Restart", "Close1"}))
        << "an item sent before the stop is handled";
    EXPECT_EQ(thread.State(), 0);
    thread.Start(-1);
    EXPECT_EQ(host.dialogs.size(), 2u) << "a new start makes a new dialog";
    thread.Start(-1);
    EXPECT_EQ(host.dialogs.size(), 2u) << "a running thread is left as it is";
}
