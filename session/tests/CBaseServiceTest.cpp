// The service base's lifecycle: Start and Stop in their order, the push
// cancels at Stop, the partner clean-up of the companion services, the 300 ms
// timer's held-snapshot flush and the passive destructor.
#include "testsupport/ServiceTestSupport.h"

namespace {

// The two paths differ only in their last id, so a list of removed paths shows both which push was
// cancelled and in what order.
const NodePath kPathA{513, 7, 1};
const NodePath kPathB{513, 7, 2};

// The paths of the remove-push packets (104) the peer received, in order.
std::vector<NodePath> RemovedPaths(const CServiceHarness& s)
{
    std::vector<NodePath> paths;
    for (const auto& packet : s.Sent(CmdRemovePush)) {
        NodePath path;
        // The id count sits at offset 12 and the ids follow from offset 14, two bytes apart. For
        // kPathA the count is 3 and the ids 513, 7 and 1 are read at 14, 16 and 18. The path
        // length comes from the packet, so paths of other lengths decode too.
        auto count = static_cast<std::size_t>(FirstPathId(packet, 12));
        for (std::size_t i = 0; i < count; ++i)
            path.push_back(FirstPathId(packet, 14 + 2 * i));
        paths.push_back(path);
    }
    return paths;
}

} // namespace

TEST(CBaseService, StartOnARunningServiceStopsItFirst)
{
    CServiceHarness s;
    auto& kind = s.Kind(513);
    kind.Start();
    kind.m_vecPushPaths.push_back(kPathA);
    kind.Start();
    // The leading OnStart has no OnStop before it: only a Start that finds the service running
    // goes through Stop.
    EXPECT_EQ(kind.Calls("On"), (std::vector<std::string>{"OnStart", "OnStop", "OnStart"}));
    EXPECT_TRUE(kind.m_vecPushPaths.empty()) << "the push was cancelled by the Stop inside Start";
    EXPECT_EQ(kind.m_bRunning, 1);
    // Stop reports to the start manager even on a stopped service, so a single entry also proves
    // that the first Start did not call Stop.
    EXPECT_EQ(s.h.starter.startOvers, (std::vector<std::pair<int, int>>{{7, 513}}));
}

TEST(CBaseService, StartClearsTheTablesAndCallsOnStartWithTheTimerRunning)
{
    CServiceHarness s;
    auto& kind = s.Kind(513);
    // Each table, flag and counter gets a non-empty or non-zero value first, because a fresh
    // service could pass the checks below without Start clearing anything.
    kind.m_nMainIndex = 1;
    kind.m_mapStkInfo[1] = StkInfo{1, "n", "l", ""};
    kind.m_mapLabelCode["l"] = 1;
    kind.m_mapStkRef[1] = {};
    kind.m_mapStkTradeTime[1] = {};
    kind.m_mapSnapshot[1] = {};
    kind.m_mapHeldSnapshot[1] = {};
    kind.m_mapLastVolume[1] = 5;
    kind.m_nMarketTime = 9;
    kind.m_bBasicLoaded = kind.m_bUpdateSeen = kind.m_bCodeTableLoaded = 1;
    kind.m_nHisTime = 4;
    bool timerRan = false;
    int mainIndex = -1;
    // The timer and the main index are sampled inside OnStart, since a check after Start returns
    // could not tell whether they were set before or after the hook ran.
    kind.onCall = [&](const std::string& call) {
        if (call == "OnStart") {
            timerRan = kind.m_timer.IsRunning();
            mainIndex = kind.m_nMainIndex;
        }
    };
    kind.Start();
    EXPECT_TRUE(timerRan);
    EXPECT_EQ(kind.m_timer.Period(), 300);
    EXPECT_EQ(mainIndex, 0);
    EXPECT_TRUE(kind.m_mapStkInfo.empty() && kind.m_mapLabelCode.empty() && kind.m_mapStkRef.empty() &&
                kind.m_mapStkTradeTime.empty() && kind.m_mapSnapshot.empty() &&
                kind.m_mapHeldSnapshot.empty() && kind.m_mapLastVolume.empty());
    EXPECT_EQ(kind.m_nMarketTime, 0);
    EXPECT_EQ(kind.m_bBasicLoaded + kind.m_bUpdateSeen + kind.m_bCodeTableLoaded, 0);
    EXPECT_EQ(kind.m_nHisTime, 0);
}

// Traced stocks first (their paths as the kind names them), then every
// recorded path in order (twice when recorded twice), then the current stock's.
TEST(CBaseService, StopCancelsEveryPushThenCleansUpAndCallsOnStopLast)
{
    CServiceHarness s;
    ASSERT_TRUE(s.Connect());
    auto& kind = s.Kind(513);
    kind.Start();
    // The traced stock's path comes from pushedPaths, which stands for the paths the kind names
    // for it. It is kept apart from m_vecPushPaths so that the two sources can be told apart in
    // the packets.
    kind.m_mapStkSnapshot[600000] = std::make_unique<CStkSnapshot>(kind, 600000, 5, 0.0f);
    kind.pushedPaths[600000] = {NodePath{513, 1, 1}};
    // kPathA is recorded twice on purpose: Stop sends one cancel per entry and does not merge
    // duplicates.
    kind.m_vecPushPaths = {kPathA, kPathB, kPathA};
    kind.ReplaceStkPush(600001, 16, NodePath{513, 2, 16});
    kind.m_nAccess = 3;
    kind.m_nRequestState = CBaseService::kHistRequest;
    kind.m_nDownCodeNew = 600002;
    kind.m_restore = 1;
    std::vector<std::string> atStop;
    // The hook records the state at the moment OnStop runs: one list fill done, timer halted, no
    // traced stocks left. That gives "1", "0", "0" and pins OnStop behind these steps, which end
    // values alone would not show.
    kind.onCall = [&](const std::string& call) {
        if (call == "OnStop")
            atStop = {std::to_string(s.h.downloads.listFills), std::to_string(kind.m_timer.IsRunning()),
                      std::to_string(kind.m_mapStkSnapshot.size())};
    };
    kind.Stop();

    // Five packets are expected: one for the traced stock, three for the recorded paths and one
    // for the current stock. The wait comes first because RemovedPaths reads only what the peer
    // has received so far.
    ASSERT_TRUE(s.WaitFor(CmdRemovePush, 5));
    EXPECT_EQ(RemovedPaths(s),
              (std::vector<NodePath>{NodePath{513, 1, 1}, kPathA, kPathB, kPathA, NodePath{513, 2, 16}}));
    EXPECT_EQ(s.h.starter.startOvers, (std::vector<std::pair<int, int>>{{7, 513}}));
    EXPECT_EQ(s.h.downloads.removed, (std::vector<std::pair<int, int>>{{513, 0}}));
    EXPECT_EQ(s.h.downloads.marketAdds, std::vector<int>{513});
    EXPECT_EQ(atStop, (std::vector<std::string>{"1", "0", "0"})) << "OnStop runs last";
    EXPECT_EQ(kind.m_bRunning, 0);
    EXPECT_EQ(kind.m_nAccess, 0);
    EXPECT_EQ(kind.m_nRequestState, 0);
    EXPECT_EQ(kind.m_nDownCodeNew, 0);
    EXPECT_EQ(kind.m_restore, 0);
    EXPECT_TRUE(kind.m_vecPushPaths.empty());
    EXPECT_TRUE(kind.m_mapStkPush.empty());
}

TEST(CBaseService, StopOfAStoppedServiceOnlyReportsItToTheStartManager)
{
    CServiceHarness s;
    auto& kind = s.Kind(513);
    kind.Stop();
    EXPECT_EQ(s.h.starter.startOvers, (std::vector<std::pair<int, int>>{{7, 513}}));
    // Neither OnStart nor OnStop is recorded, so the report to the start manager is made outside
    // the part of Stop that needs a running service.
    EXPECT_TRUE(kind.calls.empty());
    EXPECT_TRUE(s.h.downloads.removed.empty());

    auto& companion = s.Kind(105);
    companion.m_bNoStartManager = 1;
    companion.Start();
    companion.Stop();
    // The one entry is the earlier report from service 513. The companion still runs its own
    // OnStop, so the flag silences the report and not the stop itself.
    EXPECT_EQ(s.h.starter.startOvers.size(), 1u) << "a companion service tells the start manager nothing";
    EXPECT_EQ(companion.Calls("OnStop").size(), 1u);
}

TEST(CBaseService, StopLeavesTheQueuesToTheNextStart)
{
    CServiceHarness s;
    auto& kind = s.Kind(513);
    kind.Start();
    // A non-zero request state gives Stop something to finish, and finishing it is what makes the
    // dispatcher take the next entry from the queues.
    kind.m_nRequestState = CBaseService::kHistRequest;
    kind.m_vecLinkedHist = {{600000, 61443, 1}, {600001, 61443, 1}};
    kind.m_vecMultiHistQueue.push_back({{{600000, 1}}, 61443});
    kind.Stop();
    // Stop finishes the outstanding request, and the dispatcher issues the
    // first waiting one (whose node requests a stopped service does not send).
    EXPECT_EQ(kind.Calls("Request"), std::vector<std::string>{"RequestLinkedHist 600000 61443 1"});
    EXPECT_EQ(kind.m_nRequestState, 0);
    // Of the two linked entries, 600000 was taken by the dispatcher and 600001 remains. The
    // multi-stock queue is untouched, as one finished request releases one waiting request.
    EXPECT_EQ(kind.m_vecLinkedHist.size(), 1u);
    EXPECT_EQ(kind.m_vecMultiHistQueue.size(), 1u);
    kind.Start();
    EXPECT_TRUE(kind.m_vecLinkedHist.empty());
    EXPECT_TRUE(kind.m_vecMultiHistQueue.empty());
}

// Companion 105 stops: service 5 loses its traced stocks and its last pushed
// path, its queued tick downloads, its pending tick download, and its
// outstanding request (so the next one is issued).
TEST(CBaseService, StoppingCompanion105CleansUpService5)
{
    CServiceHarness s;
    ASSERT_TRUE(s.Connect());
    auto& five = s.Kind(5);
    auto& companion = s.Kind(105);
    five.Start();
    companion.Start();
    five.m_mapStkSnapshot[3] = std::make_unique<CStkSnapshot>(five, 3, 5, 0.0f);
    five.m_vecPushPaths = {kPathA, kPathB};
    five.m_nRequestState = CBaseService::kTickRequest;
    five.m_nDownCodeNew = 700;
    five.m_nDownKindNew = 61440;
    // This is the waiting request. It can go out only once the outstanding tick request set above
    // is finished, so its appearance in the calls proves that the companion's Stop finished it.
    five.m_nMinTickNew = 9;
    companion.Stop();

    ASSERT_TRUE(s.WaitFor(CmdRemovePush, 1));
    EXPECT_EQ(RemovedPaths(s), std::vector<NodePath>{kPathB});
    EXPECT_EQ(five.m_vecPushPaths, std::vector<NodePath>{kPathA});
    EXPECT_TRUE(five.m_mapStkSnapshot.empty());
    // The order matters: the partner's queued downloads are removed before the companion's own.
    EXPECT_EQ(s.h.downloads.removed, (std::vector<std::pair<int, int>>{{5, 61440}, {105, 0}}));
    EXPECT_EQ(five.m_nDownCodeNew, 0);
    EXPECT_EQ(five.Calls("Request"), std::vector<std::string>{"RequestMinTick 9"})
        << "the outstanding request finished and the waiting one went out";
}

TEST(CBaseService, StoppingChipCompanion203CancelsOnlyTheChipPushesOfService3)
{
    CServiceHarness s;
    ASSERT_TRUE(s.Connect());
    auto& three = s.Kind(3);
    auto& chip = s.Kind(203);
    three.Start();
    chip.Start();
    // Kinds 16 and 41 lie on either side of the chip kinds 31 to 33, so a cancel that reached too
    // far would show up as an extra packet.
    for (int kind : {16, 31, 32, 33, 41})
        three.ReplaceStkPush(77, kind, NodePath{3, 21, static_cast<std::uint16_t>(kind)});
    three.m_nRequestState = CBaseService::kListRequest;
    chip.Stop();

    ASSERT_TRUE(s.WaitFor(CmdRemovePush, 3));
    EXPECT_EQ(RemovedPaths(s), (std::vector<NodePath>{{3, 21, 31}, {3, 21, 32}, {3, 21, 33}}));
    EXPECT_EQ(three.m_mapStkPush.at(77).size(), 5u) << "the record of the pushes stays";
    EXPECT_EQ(three.m_nRequestState, 0);
}

TEST(CBaseService, CompanionStopSkipsAPartnerThatIsMissingOrStopped)
{
    CServiceHarness s;
    auto& five = s.Kind(5);
    auto& companion = s.Kind(105);
    // Service 5 exists here but was never started. Its path and request state must survive,
    // because the clean-up applies only to a running partner.
    five.m_vecPushPaths = {kPathA};
    five.m_nRequestState = CBaseService::kTickRequest;
    companion.Start();
    companion.Stop();
    EXPECT_EQ(five.m_vecPushPaths.size(), 1u);
    EXPECT_EQ(five.m_nRequestState, CBaseService::kTickRequest);
    auto& lonely = s.Kind(106);
    lonely.Start();
    lonely.Stop(); // no service 6: nothing to clean
    EXPECT_EQ(lonely.Calls("OnStop").size(), 1u);
}

// A snapshot held at tick t is due at the first timer tick at or after t + 1000 ms.
TEST(CBaseService, HeldSnapshotIsFlushedFromTPlus1000Ms)
{
    CServiceHarness s;
    auto& kind = s.Kind(5);
    kind.Start();
    const auto t = static_cast<std::uint32_t>(s.h.clock.TickMs());
    kind.m_mapHeldSnapshot[600001] = HeldSnapshot{{}, t};
    // The codes are inserted in descending order, while the stale list below is expected in
    // ascending order.
    kind.m_mapHeldSnapshot[600000] = HeldSnapshot{{}, t};
    kind.m_mapHeldSnapshot[600002] = HeldSnapshot{{}, 0}; // nothing waits
    // At t + 999 nothing is due yet; one more millisecond makes the age exactly 1000, which
    // already counts as stale. The entry with tick 0 is never listed, however far the clock moves.
    s.h.clock.Advance(999);
    EXPECT_TRUE(kind.StaleSnapshotCodes().empty());
    kind.OnCutTimer();
    s.h.clock.Advance(1);
    EXPECT_EQ(kind.StaleSnapshotCodes(), (std::vector<std::int32_t>{600000, 600001}));
    kind.OnCutTimer();
}

TEST(CBaseService, TimerIssuesAWaitingRequestWhileIdle)
{
    CServiceHarness s;
    auto& kind = s.Kind(513);
    kind.Start();
    // The field is written directly because a setter on an idle service could issue the request
    // itself, and then the timer would not be what is tested.
    kind.m_nMinTickNew = 600000; // waiting, as after a setter while busy
    kind.OnCutTimer();
    EXPECT_EQ(kind.Calls("Request"), std::vector<std::string>{"RequestMinTick 600000"});
    // The first timer tick left the service busy with 600000, so this second waiting code must
    // stay queued and the call count remains 1.
    kind.m_nTickNew = 600001;
    kind.OnCutTimer();
    EXPECT_EQ(kind.Calls("Request").size(), 1u) << "busy: nothing more is issued";
}

// Owners stop services before they destroy them: the destructor reaches
// neither the start manager nor the server.
TEST(CBaseService, DestructorOfARunningServiceCallsNothingOut)
{
    CServiceHarness s;
    ASSERT_TRUE(s.Connect());
    auto& kind = s.Kind(513);
    kind.Start();
    kind.m_vecPushPaths = {kPathA};
    auto& other = s.Kind(514);
    // The second service has to be running, since a stopped one does not send node requests and
    // the marker packet below would never arrive.
    other.Start();
    // Erasing the map entry destroys the service, so the reference kind dangles from here on and
    // must not be used again.
    s.h.Type(CServiceHarness::kTypeId).m_mapService.erase(513);
    // A later packet on the same connection: had the destructor sent a
    // remove-push, it would have arrived first.
    other.RequestNodeData(kPathB, 0, 0, 0);
    ASSERT_TRUE(s.WaitFor(CmdNodeData, 1));
    EXPECT_TRUE(s.h.starter.startOvers.empty());
    EXPECT_TRUE(s.h.downloads.removed.empty());
    EXPECT_EQ(s.peer.Count(CmdRemovePush), 0);
}

TEST(CBaseService, LabelGivesTheMarketCode)
{
    CServiceHarness s;
    auto& kind = s.Kind(513);
    kind.SetLabel("SH");
    // The first letter goes into the low byte and the second into the high byte: 'S' is 0x53 and
    // 'H' is 0x48, giving 0x4853, or 18515.
    EXPECT_EQ(kind.m_nMarket, static_cast<std::int16_t>('S' | 'H' << 8));
    // An empty label resets the code to 0 instead of keeping the one from the previous label.
    kind.SetLabel("");
    EXPECT_EQ(kind.m_nMarket, 0);
}
