// The start manager's edge cases as one table: the order before and after
// both mainland exchanges deliver, 2058's wait, products 61 and 66, the
// priority hold, a double grant, levels both ways, queued rights, the final
// line, and the mended faults. Services, the start gate and the clock are
// fakes; the manager is ticked by hand.
#include "StartManagerTestSupport.h"

#include <algorithm>
#include <functional>

namespace {

// Type 1: the mainland exchanges; type 2: value-added markets.
const std::string kMainland = "<Wren V=\"1\" NT=\"1\">"
                              "<T ID=\"1\" N=\"mainland\"><S1 ID=\"515\" L=\"SH\" N=\"sh\"/>"
                              "<S1 ID=\"516\" L=\"SZ\" N=\"sz\"/></T>"
                              "<T ID=\"2\" N=\"content\"><S1 ID=\"2050\" L=\"ZT\" N=\"zt\"/>"
                              "<S1 ID=\"2058\" L=\"IM\" N=\"im\"/><S1 ID=\"2064\" L=\"SC\" N=\"sc\"/></T>"
                              "</Wren>";
// The mainland exchanges in a type of their own (3, not Selected); types 1
// and 2 hold the markets to start.
const std::string kDelivering = "<Wren V=\"1\" NT=\"1\">"
                                "<T ID=\"1\" N=\"other\"><S1 ID=\"515\" L=\"HK\" N=\"hk\"/>"
                                "<S1 ID=\"516\" L=\"OF\" N=\"of\"/></T>"
                                "<T ID=\"2\" N=\"content\"><S1 ID=\"2050\" L=\"ZT\" N=\"zt\"/>"
                                "<S1 ID=\"2058\" L=\"IM\" N=\"im\"/><S1 ID=\"2064\" L=\"SC\" N=\"sc\"/></T>"
                                "<T ID=\"3\" N=\"mainland\" Selected=\"0\"><S1 ID=\"513\" L=\"SH\" N=\"sh\"/>"
                                "<S1 ID=\"514\" L=\"SZ\" N=\"sz\"/></T>"
                                "</Wren>";
// Two services labelled SH in two types: 515 of level `newLevel` is granted,
// 513 of level `oldLevel` runs.
std::string Levels(int newLevel, int oldLevel)
{
    // The level goes into both F and the service name, so a notice that names a service also shows
    // which level it had: Levels(2, 1) gives 515 as "sh2" with F 2 and 513 as "sh1" with F 1. Type
    // 3 is not Selected, so its 513 stays out of the markets to start and serves only as the
    // running rival of 515 under the shared label SH.
    return "<Wren V=\"1\" NT=\"1\"><T ID=\"1\" N=\"new\"><S1 ID=\"515\" L=\"SH\" N=\"sh" +
           std::to_string(newLevel) + "\" F=\"" + std::to_string(newLevel) +
           "\"/><S1 ID=\"516\" L=\"SZ\" N=\"sz\"/></T>" +
           "<T ID=\"3\" N=\"old\" Selected=\"0\"><S1 ID=\"513\" L=\"SH\" N=\"sh" + std::to_string(oldLevel) +
           "\" F=\"" + std::to_string(oldLevel) + "\"/></T></Wren>";
}
// Both SH services in one type.
const std::string kSharedType = "<Wren V=\"1\" NT=\"1\"><T ID=\"1\" N=\"one\">"
                                "<S1 ID=\"513\" L=\"SH\" N=\"sh1\" F=\"1\"/>"
                                "<S1 ID=\"515\" L=\"SH\" N=\"sh2\" F=\"2\"/></T></Wren>";

// Builds the event line expected for a notice shown to the user. The prefix is the same for each
// notice in the table, so a change to how notices are recorded needs an edit only here.
std::string NoticeLine(const std::string& text)
{
    return "notice 1 10000 " + text;
}

// One row of the table. The rows are filled by position, so the order of the fields must stay as
// it is. Checks inside run see the manager at moments the event list cannot show; expected is
// compared once run has returned.
struct StartManagerCase
{
    const char* name;
    std::string list;
    std::int32_t product;
    std::function<void(CStartHarness&)> run;
    // The whole event list in order, not a subset: an extra, missing or swapped line fails the
    // row. A row that prepares services first has to clear the events those steps leave behind.
    std::vector<std::string> expected;
};

} // namespace

// How to read the events: "seq" lists the markets still to start, the next one first, and is
// written again when that list changes. Markets taken from the first choice (priority or fallback)
// start without a "seq" line of their own. "stop" precedes "stopped" only where the service was
// running; stopping an idle one gives "stopped" alone.
TEST(CStartManager, EdgeCases)
{
    const StartManagerCase cases[] = {
        {"before SH and SZ deliver, every grant goes in run order; others wait 3000 ms, value-added 2000 ms",
         kMainland,
         2,
         [](CStartHarness& h) {
             // No service reports its data, so each market runs into its limit. With ticks of 500
             // ms the timeout comes on the first tick past the limit: 3000 ms shows as 3500 and
             // 2000 ms as 2500. A different step in Drive would change these numbers.
             h.readyOnStart = false;
             h.Grant({2064, 2050, 516, 515});
             h.Drive(500);
         },
         {"add 2064", "add 2050", "add 516", "add 515", "seq 515 516 2050 2064", "start 515",
          "timeout 515 after 3500", "seq 516 2050 2064", "start 516", "timeout 516 after 3500",
          "seq 2050 2064", "start 2050", "timeout 2050 after 2500", "seq 2064", "start 2064",
          "timeout 2064 after 2500", "all done"}},
        {"once SH and SZ deliver, the value-added markets go first, highest id first",
         kDelivering,
         2,
         [](CStartHarness& h) {
             // In this list 513 and 514 carry the labels SH and SZ; 515 and 516 are HK and OF.
             // Running the first two with data is what turns the order round: 2064 and 2050 move
             // ahead of 515 and 516, which keep their ascending order.
             h.RunReady(513);
             h.RunReady(514);
             // Drops the lines written while 513 and 514 were started, so that the expected list
             // begins with the first grant.
             h.events.clear();
             h.Grant({515, 2050, 516, 2064});
             h.Drive(100);
             // Both exchanges had delivered before the grants. The end of the cycle resets the
             // manager, and that mark goes with it even though neither service was stopped.
             EXPECT_FALSE(h.manager.IsMainlandReady()) << "cleared by the reset";
         },
         {"add 515", "add 2050", "add 516", "add 2064", "seq 2064 2050 515 516", "start 2064", "done 2064",
          "seq 2050 515 516", "start 2050", "done 2050", "seq 515 516", "start 515", "done 515", "seq 516",
          "start 516", "done 516", "all done"}},
        {"2058 is no value-added market and waits 3000 ms",
         kDelivering,
         2,
         [](CStartHarness& h) {
             // 2058 shares type 2 with 2064, yet it sorts behind it and times out at 3500 instead
             // of 2500. The special case hangs on the market id, not on the type.
             h.RunReady(513);
             h.RunReady(514);
             h.events.clear();
             h.readyOnStart = false;
             h.Grant({2058, 2064});
             h.Drive(500);
         },
         {"add 2058", "add 2064", "seq 2064 2058", "start 2064", "timeout 2064 after 2500", "seq 2058",
          "start 2058", "timeout 2058 after 3500", "all done"}},
        {"product 61: done on the first tick in state 3, one market every second tick",
         kMainland,
         61,
         [](CStartHarness& h) {
             // The services stay without data, so "done" can only come from the product's own rule
             // and not from a delivery.
             h.readyOnStart = false;
             h.Grant({515, 516});
             // Two ticks per market, one that starts it and one that finds it in state 3 and ends
             // it: 2 markets x 2 ticks = 4.
             EXPECT_EQ(h.Drive(100), 4);
         },
         {"add 515", "add 516", "seq 515 516", "start 515", "done 515", "seq 516", "start 516", "done 516",
          "all done"}},
        {"product 66 likewise",
         kMainland,
         66,
         [](CStartHarness& h) {
             h.readyOnStart = false;
             h.Grant({515, 516});
             EXPECT_EQ(h.Drive(100), 4);
         },
         {"add 515", "add 516", "seq 515 516", "start 515", "done 515", "seq 516", "start 516", "done 516",
          "all done"}},
        {"the priority label in another letter case changes nothing",
         kMainland,
         2,
         [](CStartHarness& h) {
             h.manager.SetPriorMkt("SZ");
             // Neither respelling writes a "prior" line or replaces the stored text, so the first
             // spelling, "SZ", is what the label still reads below.
             h.manager.SetPriorMkt("sz");
             h.manager.SetPriorMkt("Sz");
             EXPECT_EQ(h.manager.PriorityLabel(), "SZ");
             h.manager.SetPriorMkt("SH");
         },
         {"prior SZ", "prior SH"}},
        {"a priority market without access is held over 2000 ms, skipped, then started first; the unchanged "
         "sequence is logged once",
         kMainland,
         2,
         [](CStartHarness& h) {
             h.Type(1).Start(0);
             h.Type(2).Start(0);
             h.manager.SetPriorMkt("sz");
             // The lower-case label still finds 516, whose label in the list is "SZ". 516 is first
             // choice here although it has no access yet, which is what leads to the hold.
             EXPECT_EQ(h.manager.FirstChoice(), std::vector<int>{516});
             // Switched on only now, so the "cur" lines begin with the first tick after the grant.
             h.traceCurrent = true;
             h.Grant({515});
             // 40 ticks of 500 ms are 20 s, ten times the 2000 ms hold. 515 starts and ends within
             // them, and the rest show that the skipped 516 adds no further lines. The bare "seq"
             // in the expected list is the moment when no granted market is left but 516 still
             // keeps the cycle from ending.
             for (int i = 0; i < 40; ++i)
                 h.Tick(500);
             EXPECT_EQ(h.manager.StateOf(516), CStartManager::kHeldOver);
             EXPECT_TRUE(h.manager.IsTimerRunning()) << "the held market keeps the sequence open";
             // The late grant takes 516 from held over back to waiting, so it can start on the
             // following ticks, and only its end brings "all done".
             h.Grant({516});
             EXPECT_EQ(h.manager.StateOf(516), CStartManager::kWaiting);
             h.Drive(500);
         },
         // The hold is one "current market" line per state, not one per tick.
         {"prior sz", "add 515", "cur 516/0", "cur 516/1", "cur 516/2", "seq 515", "cur 515/0", "start 515",
          "cur 515/3", "done 515", "seq", "add 516", "cur 516/0", "start 516", "cur 516/3", "done 516",
          "all done"}},
        {"a market granted twice is added once",
         kMainland,
         2,
         [](CStartHarness& h) {
             h.Grant({515, 515});
             h.Drive(100);
         },
         {"add 515", "seq 515", "start 515", "done 515", "all done"}},
        {"a running service of the label with a lower level is stopped and the new one starts",
         Levels(2, 1),
         2,
         [](CStartHarness& h) {
             // Type 1 is started as well as type 3, so stopping type 3 leaves a started type and
             // the cycle goes on to start 515. The row near the end with the same levels leaves
             // type 1 out and ends differently.
             h.Type(1).Start(0);
             h.Type(3).Start(0);
             h.RunReady(513);
             h.events.clear();
             h.Grant({515});
             h.Drive(100);
             EXPECT_EQ(h.Service(515).m_bRunning, 1);
             EXPECT_EQ(h.Type(1).m_nAccessState, 1);
             const std::string receiving = "1|0|" + h.Lng("Server", "Receiving1") + "|";
             EXPECT_NE(std::find(h.ui.rows.begin(), h.ui.rows.end(), receiving), h.ui.rows.end());
             EXPECT_EQ(h.ui.logPage.back(),
                       FillText(h.Lng("Server", "Receiving"), CodePage::Gbk, {"", "sh2"}));
         },
         // The type's stop stops 513 once more: its stop is logged once.
         {"add 515", "seq 515", "stop 513", "stopped 513",
          NoticeLine(FillText(Gbk("停止低级别的服务: %s."), CodePage::Gbk, {"sh1"})), "stoptype 3",
          "start 515", "done 515", "all done"}},
        {"a running service of the label with a higher level keeps running and the new one is refused",
         Levels(1, 2),
         2,
         [](CStartHarness& h) {
             // The refusal also stops type 1, the type of the new service. 515 was already
             // reported as stopped, so the type's stop adds only 516. With 515 gone the manager
             // has no market left, which is why "all done" comes before the notice.
             h.Type(1).Start(0);
             h.Type(3).Start(0);
             h.RunReady(513);
             h.events.clear();
             h.Grant({515});
             h.Drive(100);
             EXPECT_EQ(h.Service(515).m_nAccess, 2);
             EXPECT_EQ(h.Service(515).m_bRunning, 0);
             EXPECT_EQ(h.Service(513).m_bRunning, 1);
             EXPECT_EQ(h.manager.CurrentMarket(), -1);
         },
         {"add 515", "seq 515", "stopped 515", "all done",
          NoticeLine(Gbk("已有高级别的服务: sh2 启动, 停止sh1.")), "stoptype 1", "stopped 516"}},
        {"rights that arrive before the start go to the service right after it, in arrival order",
         kMainland,
         2,
         [](CStartHarness& h) {
             h.Grant({2064});
             h.manager.OnAccessRight(2064, 5);
             // A right of 0 is dropped: only 5 and 7 reach the service, between its "start" and
             // its "done".
             h.manager.OnAccessRight(2064, 0);
             h.manager.OnAccessRight(2064, 7);
             h.Drive(100);
         },
         {"add 2064", "seq 2064", "start 2064", "right 2064 1:5", "right 2064 1:7", "done 2064", "all done"}},
        {"the last market done: one final line, the timer stops, the next grant starts anew",
         kMainland,
         2,
         [](CStartHarness& h) {
             h.Grant({515});
             h.Drive(100);
             EXPECT_FALSE(h.manager.IsTimerRunning());
             EXPECT_EQ(h.manager.CurrentMarket(), -1);
             // The finished cycle must not block a new one: this grant starts the timer again and
             // ends with an "all done" of its own.
             h.Grant({516});
             EXPECT_TRUE(h.manager.IsTimerRunning());
             h.Drive(100);
         },
         {"add 515", "seq 515", "start 515", "done 515", "all done", "add 516", "seq 516", "start 516",
          "done 516", "all done"}},
        // The mended faults.
        {"a right for a running market whose start has ended goes to it at once; one for a stopped market "
         "waits for its start",
         kMainland,
         2,
         [](CStartHarness& h) {
             h.Grant({2064});
             h.Drive(100);
             // The manager is idle by now. 2064 is running, so right 9 goes straight to it; 2050
             // is not, so right 3 is queued, survives the next grant and follows the start of
             // 2050.
             h.manager.OnAccessRight(2064, 9);
             h.manager.OnAccessRight(2050, 3);
             h.Grant({2050});
             h.Drive(100);
         },
         {"add 2064", "seq 2064", "start 2064", "done 2064", "all done", "right 2064 1:9", "add 2050",
          "seq 2050", "start 2050", "right 2050 1:3", "done 2050", "all done"}},
        {"a lower service of the new market's own type is stopped without stopping the type: the new market "
         "starts and stays tracked",
         kSharedType,
         2,
         [](CStartHarness& h) {
             // 513 and 515 both belong to type 1 here. Stopping the type along with 513, as is
             // done for a rival in another type, would also hit 515 in the middle of its start.
             // Hence no "stoptype" line is expected.
             h.Type(1).Start(0);
             h.RunReady(513);
             h.events.clear();
             h.Grant({515});
             h.Drive(100);
             EXPECT_EQ(h.Type(1).m_bStarted, 1);
         },
         {"add 515", "seq 515", "stop 513", "stopped 513",
          NoticeLine(FillText(Gbk("停止低级别的服务: %s."), CodePage::Gbk, {"sh1"})), "start 515", "done 515",
          "all done"}},
        {"the gate closing the cycle while a start stops a type resets the manager after that start, which "
         "then starts nothing",
         Levels(2, 1),
         2,
         [](CStartHarness& h) {
             // Type 1 is not started in this row. When 513 gives way and type 3 is stopped, the
             // gate closes the cycle while the start of 515 is still under way. The list therefore
             // ends at "stoptype 3", with neither "start 515" nor "all done".
             h.Type(3).Start(0);
             h.RunReady(513);
             h.events.clear();
             h.Grant({515});
             h.Drive(100);
             EXPECT_EQ(h.Service(515).m_bRunning, 0);
             EXPECT_EQ(h.manager.CurrentMarket(), -1);
             EXPECT_FALSE(h.manager.IsTimerRunning());
         },
         {"add 515", "seq 515", "stop 513", "stopped 513",
          NoticeLine(FillText(Gbk("停止低级别的服务: %s."), CodePage::Gbk, {"sh1"})), "stoptype 3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness for each row, so no label, queued right or running service carries over
        // into the next.
        CStartHarness h(c.list, c.product);
        c.run(h);
        EXPECT_EQ(h.events, c.expected);
    }
}

// A market waiting for its first data is checked every tick: its state is
// logged when it changes, not on every check, and a market stopped twice
// without a start in between logs its stop once.
TEST(CStartManager, EachStateAndStopIsLoggedOncePerChange)
{
    CStartHarness h(kMainland);
    h.Type(1).Start(0);
    h.readyOnStart = false;
    h.traceCurrent = true;
    h.Grant({515});
    for (int i = 0; i < 25; ++i)
        h.Tick(100); // 2.5 s of checks, inside the 3000 ms wait
    EXPECT_EQ(h.manager.StateOf(515), CStartManager::kStarting);
    // The data arrives by hand, so the start ends through delivery and not through the timeout;
    // the list below has "done" without a "timeout".
    h.Service(515).m_bBasicLoaded = 1;
    h.Drive(100);
    EXPECT_EQ(h.events, (std::vector<std::string>{"add 515", "seq 515", "cur 515/0", "start 515", "cur 515/3",
                                                  "done 515", "all done"}));
    h.events.clear();
    // Every stop of a service reports, running or not: the connection's loss
    // stops them, then their type's stop stops them again.
    for (int round = 0; round < 2; ++round) {
        // In the first round 515 is running and gives "stop" and "stopped", while the idle 516
        // gives "stopped" alone. The second round adds nothing.
        h.Service(515).Stop();
        h.Service(516).Stop();
    }
    // Granted and started again: its next stop is news.
    h.readyOnStart = true;
    h.Grant({515});
    h.Drive(100);
    h.Service(515).Stop();
    EXPECT_EQ(h.events, (std::vector<std::string>{"stop 515", "stopped 515", "stopped 516", "add 515",
                                                  "seq 515", "cur 515/0", "start 515", "cur 515/3",
                                                  "done 515", "all done", "stop 515", "stopped 515"}));
}

// Each session of a failing server grants the market and loses its
// connection before the market could start: the cycle is logged once, and
// again only once the market has started.
TEST(CStartManager, AMarketGrantedAndStoppedAgainBeforeItsStartIsLoggedOnce)
{
    CStartHarness h(kMainland);
    h.Type(1).Start(0);
    // No tick runs inside the loop, so 515 is granted and stopped five times without starting.
    // That is also why the list shows "stopped 515" with no "stop 515" before it.
    for (int session = 0; session < 5; ++session) {
        h.Grant({515});
        h.Service(515).Stop();
    }
    EXPECT_EQ(h.events, (std::vector<std::string>{"add 515", "stopped 515", "all done"}));
    EXPECT_EQ(h.manager.CurrentMarket(), -1);
    h.events.clear();
    // A session that lasts: the market starts, and its next stop is news.
    h.Grant({515});
    // The grant above writes no "add 515", because the one from the first session still counts
    // until the market starts. The list after the clear therefore begins with "seq 515".
    h.Drive(100);
    h.Service(515).Stop();
    EXPECT_EQ(h.events, (std::vector<std::string>{"seq 515", "start 515", "done 515", "all done", "stop 515",
                                                  "stopped 515"}));
}

TEST(CStartManager, TheTickCounterWrapsAround)
{
    // The 32-bit counter passes 2^32 during the wait: 2500 ms are still 2500 ms.
    CStartHarness h(kMainland);
    // With a fake clock that begins at 1,000,000 this leaves the counter 1200 ms short of 2^32. At
    // 500 ms a tick it wraps on the third tick, inside the wait for 2050. The 64-bit 1 is needed
    // because shifting a 32-bit int by 32 is undefined.
    h.clock.Advance((std::int64_t{1} << 32) - 1'000'000 - 1200);
    h.readyOnStart = false;
    h.Grant({2050});
    h.Drive(500);
    EXPECT_EQ(h.events, (std::vector<std::string>{"add 2050", "seq 2050", "start 2050",
                                                  "timeout 2050 after 2500", "all done"}));
}

TEST(CStartManager, FallbackTypesGoFirstWhileTheyRun)
{
    CStartHarness h(kMainland);
    h.Type(1).Start(0);
    h.Type(2).Start(0);
    h.manager.SetFallbackStart(2);
    h.Grant({515, 2064, 2050});
    // The first entry is the place of the priority market, 0 as no label is set; the granted
    // markets of the fallback type follow. 2058 has no access and is left out. 515 was granted
    // first but starts last, and "seq" appears only when its turn comes.
    EXPECT_EQ(h.manager.FirstChoice(), (std::vector<int>{0, 2064, 2050}));
    h.Drive(100);
    EXPECT_EQ(h.events, (std::vector<std::string>{"add 515", "add 2064", "add 2050", "start 2064",
                                                  "done 2064", "start 2050", "done 2050", "seq 515",
                                                  "start 515", "done 515", "all done"}));
    // The mark ends with its type.
    h.Type(2).Stop();
    EXPECT_FALSE(h.manager.HasFallbackStart(2));
}

TEST(CStartManager, ResetKeepsOnlyThePriorityLabel)
{
    CStartHarness h(kMainland);
    h.Type(1).Start(0);
    h.manager.SetPriorMkt("SZ");
    h.Grant({515, 2064});
    h.manager.OnAccessRight(2064, 4);
    // Together with the calls above, this tick leaves the manager with something to clear: 516,
    // which has no grant, gets a state entry as the priority market, and right 4 is still queued
    // because 2064 has not started.
    h.Tick(100);
    h.manager.Reset();
    EXPECT_EQ(h.manager.CurrentMarket(), -1);
    EXPECT_TRUE(h.manager.StartList().empty());
    EXPECT_TRUE(h.manager.RunOrder().empty());
    EXPECT_TRUE(h.manager.QueuedRights().empty());
    // The label survives as text, but the market id found for it does not: the priority place is
    // back to 0.
    EXPECT_EQ(h.manager.FirstChoice(), std::vector<int>{0});
    EXPECT_FALSE(h.manager.HasStateEntry(516));
    EXPECT_FALSE(h.manager.IsTimerRunning());
    EXPECT_EQ(h.manager.PriorityLabel(), "SZ");
}

TEST(CStartManager, ANewServiceListRebuildsTheRunOrder)
{
    CStartHarness h(kMainland);
    h.Grant({515});
    // The run order holds the services of both selected types, granted or not, although only 515
    // has access here.
    EXPECT_EQ(h.manager.RunOrder(), (std::vector<int>{515, 516, 2050, 2058, 2064}));
    h.Type(2).m_bSelected = 0;
    h.settings.OnReceiveServiceXML(kMainland);
    // The list keeps type 2's Selected; the run order follows it.
    EXPECT_EQ(h.manager.RunOrder(), (std::vector<int>{515, 516}));
}
