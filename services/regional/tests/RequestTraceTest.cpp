/*
 * Drives the regional service's trace request, the step that turns the host's watch list into node
 * requests, and checks the exact text and order of what is asked for. The fixture fills the stock
 * maps by hand, puts a watch list and a pending request state into the service, and calls the
 * request step directly. The test service records its requests and calls as text, so a second
 * trace can be judged against what the first one left behind. Service id, product id, host build,
 * the set of ticked stocks and the reset flags each change the expected list. The last test goes
 * through Start() and a code table instead of the hand-filled maps.
 */
#include "services/regional/tests/RegionalTestSupport.h"

namespace {

using namespace regionaltest;

using Requests = std::vector<std::string>;

class RequestTrace : public CRegionalFixture
{
protected:
    // Fills both directions of the lookup, key to label and label to key, as a loaded code table
    // would. A stock left out here is unknown to the service even if a watch list names it.
    CTestSync& Traced(std::int32_t id, std::vector<std::pair<std::int32_t, std::string>> stocks)
    {
        auto& s = Sync(id);
        s.m_nLevels = (id == 101 || id == 102) ? 10 : 5;
        // Set by hand, because these tests call the request step without Start().
        s.m_bRunning = 1;
        for (const auto& [key, label] : stocks) {
            s.m_mapStkInfo[key] = StkInfo{key, "", label, ""};
            s.m_mapLabelCode[label] = key;
        }
        return s;
    }
    // The request state must be set before the call: a trace that has no ticks left to wait for
    // puts it back to kNoRequest, and setting it afterwards would hide that. The value defaults to
    // 1; 0 makes a single stock ask for its ticks again.
    void Trace(CTestSync& s, std::vector<std::int32_t> keys, std::int32_t value = 1)
    {
        s.m_vecTrace = std::move(keys);
        s.m_nTraceValue = value;
        s.m_nRequestState = CBaseService::kTraceRequest;
        s.RequestTrace();
    }
    // The synchronising tick path of a label as the request log writes it.
    static std::string Ticks(const std::string& label, std::int32_t svc)
    {
        return MakeSyncPath(label, svc, 18, 2000).ToString();
    }
};

// A key holds 1 above the low 16 bits and the stock's code in them: (1 << 16) | 2330 is 67866, and
// 67866 & 0xFFFF gives 2330 back for the request paths.
constexpr std::int32_t kStockA = (1 << 16) | 2330, kStockB = (1 << 16) | 2317, kStockC = (1 << 16) | 1101;

TEST_F(RequestTrace, ThreeNewStocksOfService1GetSnapshotFinanceSplitAndTicks)
{
    h.settings.productId = 3;
    auto& s = Traced(1, {{kStockA, "2330"}, {kStockB, "2317"}, {kStockC, "1101"}});
    Trace(s, {kStockA, kStockB, kStockC});
    Requests expected;
    // The order is part of the check: all requests of one stock come before those of the next, in
    // watch list order.
    for (auto [key, label] :
         {std::pair{kStockA, "2330"}, std::pair{kStockB, "2317"}, std::pair{kStockC, "1101"}}) {
        const std::string code = std::to_string(key & 0xFFFF);
        // Finance and split paths carry the label read as a number, while the snapshot paths carry
        // the key's low 16 bits. Here both give the same digits.
        const std::int32_t n = std::stoi(label);
        expected.push_back("5-1-28673-" + code + "-1-2 0 0 1");
        expected.push_back("5-1-28673-" + code + "-1-1 0 0 0");
        expected.push_back("4-1-" + std::to_string(n) + "-0-61445 0 0 0");
        expected.push_back("4-1-" + std::to_string(n) + "-0-61444 0 0 0");
        expected.push_back(Ticks(label, 1) + " 0 0 0");
    }
    EXPECT_EQ(s.requests, expected);
    EXPECT_EQ(s.m_mapStkSnapshot.size(), 3u);
    EXPECT_EQ(s.m_nTickNew, 0); // more than one stock: no tick request queued
    // The log text is searched in GBK, so the literal has to be converted first.
    EXPECT_EQ(log.Count(Gbk("MSG65 请求推送行情: 2317")), 1);
}

TEST_F(RequestTrace, StocksAlreadyTickedFinishTheRequestOnceAfterTheList)
{
    h.settings.productId = 3;
    auto& s = Traced(1, {{kStockA, "2330"}, {kStockB, "2317"}, {kStockC, "1101"}});
    Trace(s, {kStockA, kStockB, kStockC});
    s.requests.clear();
    // Replaces the whole set, so whatever the first trace put there does not matter: A and B count
    // as ticked, C does not.
    s.m_setTickRequested = {kStockA, kStockB};
    // The queued history request shows when the trace request ends: finishing it lets RequestHist
    // run with the 99 given here. Ending once per ticked stock would show up as further calls.
    s.m_histNew = {0, 99, 0xF003, 0};
    Trace(s, {kStockA, kStockB, kStockC});
    // No snapshot requests again; C's ticks are asked for; the request ends once.
    EXPECT_EQ(s.requests,
              (Requests{"4-1-2330-0-61445 0 0 0", "4-1-2330-0-61444 0 0 0", "4-1-2317-0-61445 0 0 0",
                        "4-1-2317-0-61444 0 0 0", "4-1-1101-0-61445 0 0 0", "4-1-1101-0-61444 0 0 0",
                        Ticks("1101", 1) + " 0 0 0"}));
    EXPECT_EQ(s.calls, Requests{"RequestHist 99"});
    // With product 66 the ticks are asked for again.
    h.settings.productId = 66;
    // Stock A is still in the ticked set, so only the product id can bring its tick request back.
    s.requests.clear();
    Trace(s, {kStockA});
    EXPECT_EQ(s.requests.back(), Ticks("2330", 1) + " 0 0 0");
}

TEST_F(RequestTrace, ASingleStockWithValueZeroAsksItsTicksAgainAndQueuesATickRequest)
{
    h.settings.productId = 3;
    auto& s = Traced(1, {{kStockA, "2330"}});
    Trace(s, {kStockA});
    s.m_setTickRequested = {kStockA};
    s.requests.clear();
    // The same stock with value 1 would be passed over as already ticked; the 0 overrides the set
    // and also queues the stock in m_nTickNew.
    Trace(s, {kStockA}, 0);
    EXPECT_EQ(s.requests.back(), Ticks("2330", 1) + " 0 0 0");
    EXPECT_EQ(s.m_nTickNew, kStockA);
}

TEST_F(RequestTrace, TheBuildTextDecidesTheFinanceRequestOfProduct2)
{
    // The boundary lies between 61129 and 61130. The split request is expected on both sides of
    // it, so a missing finance request cannot be mistaken for a trace that did nothing.
    const std::pair<const char*, bool> cases[] = {{"61129", false}, {"61130", true}, {"70101", true}};
    for (const auto& [build, finance] : cases) {
        h.settings.productId = 2;
        CTWServiceSync::SetHostBuildSource([text = std::string(build)] { return text; });
        auto& s = Traced(1, {{kStockA, "2330"}});
        Trace(s, {kStockA});
        const bool asked =
            std::find(s.requests.begin(), s.requests.end(), "4-1-2330-0-61445 0 0 0") != s.requests.end();
        EXPECT_EQ(asked, finance) << build;
        EXPECT_NE(std::find(s.requests.begin(), s.requests.end(), "4-1-2330-0-61444 0 0 0"),
                  s.requests.end());
    }
    // The build source is static and outlives the service, so it is emptied for the tests that
    // follow. The loop uses only EXPECT checks, so a mismatch does not skip this line.
    CTWServiceSync::SetHostBuildSource({});
}

TEST_F(RequestTrace, Service102WithOneStockAsksForTickByTickDataAndNoFinance)
{
    h.settings.productId = 3;
    auto& s = Traced(102, {{kStockA, "2330"}});
    Trace(s, {kStockA});
    // The snapshot paths of 102 have 10 where those of the five-level services have 1. The request
    // of type 51 comes just before the ticks.
    EXPECT_EQ(
        s.requests,
        (Requests{"5-102-28673-2330-10-2 0 0 1", "5-102-28673-2330-10-1 0 0 0", "4-102-2330-0-61444 0 0 0",
                  MakeSyncPath("2330", 102, 51, 0).ToString() + " 0 0 1", Ticks("2330", 102) + " 0 0 0"}));
}

TEST_F(RequestTrace, ARealServiceTakesTheRequestsWhileTheOwnNodesAreRead)
{
    h.settings.productId = 3;
    auto& s = Traced(5, {{kStockA, "2330"}});
    s.m_nRealMarket = 7;
    // The two numbers stored with a node come back in its request when the node is kept: 6 and 8
    // for the 13-1 node, 9 and 10 for the ticks. This node's 3 and 4 do not, because it is deleted
    // and asked for from nothing, as 0 0.
    Put(NodePath{5, 0x7001, 2330, 1, 2}, 3, 4, "old");
    Put(NodePath{5, 0x7001, 2330, 13, 1}, 6, 8, "x");
    const NodePath ticks = MakeSyncPath("2330", 5, 18, 2000);
    Put(ticks, 9, 10, "t");
    Trace(s, {kStockA});
    // Stored under service 5 but requested under 7: only the service part of the path changes.
    NodePath realTicks = MakeSyncPath("2330", 7, 18, 2000);
    EXPECT_EQ(s.requests,
              (Requests{"5-7-28673-2330-1-2 0 0 1", "5-7-28673-2330-1-1 0 0 0", "5-7-28673-2330-13-1 6 8 1",
                        "5-7-28673-2330-13-2 0 0 1", realTicks.ToString() + " 9 10 0"}));
    EXPECT_EQ(store.getSizeByPath(NodePath{5, 0x7001, 2330, 1, 2}, 0, 0, 0), 0); // the own node was deleted
}

TEST_F(RequestTrace, TheMainIndexOfService3AsksForItsTradeDetail)
{
    h.settings.productId = 3;
    auto& s = Traced(3, {{kStockA, "2330"}});
    s.m_nMainIndex = kStockA;
    Trace(s, {kStockA});
    // The two 28939 (0x710B) paths belong to the market and hold no stock code. They stand between
    // the index's snapshot and tick requests.
    EXPECT_EQ(s.requests, (Requests{"5-3-28673-2330-1-2 0 0 1", "5-3-28673-2330-1-1 0 0 0",
                                    "3-3-28939-1 0 0 0", "3-3-28939-2 0 0 1", Ticks("2330", 3) + " 0 0 0"}));
}

TEST_F(RequestTrace, LabelsWithoutANumberOrTooLongForAPathGetNoSuchRequests)
{
    h.settings.productId = 3;
    // The second label is all digits, but 12345678901 is beyond 32 bits, and its expected list has
    // no finance or split request either.
    auto& s = Traced(35, {{kStockA, "ABC"}, {kStockB, "12345678901"}});
    Trace(s, {kStockA, kStockB, kStockC});
    // "ABC" has no label number: no finance or split. 11 characters fit the
    // paths that end with their type (41, 42), not the tick path of 10 components.
    EXPECT_EQ(s.requests,
              (Requests{"5-35-28673-2330-1-2 0 0 1", "5-35-28673-2330-1-1 0 0 0", Ticks("ABC", 35) + " 0 0 0",
                        "5-35-28673-2317-1-2 0 0 1", "5-35-28673-2317-1-1 0 0 0",
                        MakeSyncPath("12345678901", 35, 41, 0).ToString() + " 0 0 0",
                        MakeSyncPath("12345678901", 35, 42, 0).ToString() + " 0 0 0"}));
    EXPECT_EQ(log.Count("too long for a synchronising path"), 1);
    // Without its tick request the host's request is finished (once).
    EXPECT_EQ(s.m_nRequestState, CBaseService::kNoRequest);
    // Stock C is not in the stock map: nothing at all.
    EXPECT_EQ(s.m_mapStkSnapshot.count(kStockC), 0u);
}

TEST_F(RequestTrace, TheResetFlagResendsEverySnapshotAndForgetsTheTicks)
{
    h.settings.productId = 3;
    auto& s = Traced(8, {{kStockA, "2330"}});
    s.m_mapSnapshot[kStockA].newPrice = 10;
    s.m_mapSnapshot[kStockB].newPrice = 11;
    // With the default value 1 a ticked stock would be skipped, so the tick request at the end
    // proves that the reset emptied this set.
    s.m_setTickRequested = {kStockA};
    s.m_bResetFlag = 1;
    Trace(s, {kStockA});
    auto frames = Frames(302, -1);
    ASSERT_EQ(frames.size(), 1u);
    // Two records although only A is watched: the frame carries the whole snapshot map, not the
    // watch list.
    EXPECT_EQ(frames[0].records.size(), 2u);
    EXPECT_EQ(s.m_bResetFlag, 0);
    EXPECT_EQ(s.requests.back(), Ticks("2330", 8) + " 0 0 0");
}

// The router's market reset (host command 11) marks the running service with
// m_bResendMarket: the next trace request resends the whole market once.
TEST_F(RequestTrace, TheRoutersMarketResetResendsEverySnapshotOnce)
{
    h.settings.productId = 3;
    auto& s = Traced(8, {{kStockA, "2330"}});
    s.m_mapSnapshot[kStockA].newPrice = 10;
    s.m_mapSnapshot[kStockB].newPrice = 11;
    s.m_setTickRequested = {kStockA};
    s.m_bResendMarket = 1;
    Trace(s, {kStockA});
    auto frames = Frames(302, -1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].records.size(), 2u);
    EXPECT_EQ(s.m_bResendMarket, 0);
    EXPECT_EQ(s.requests.back(), Ticks("2330", 8) + " 0 0 0") << "the ticks are asked for again";
    Trace(s, {kStockA});
    // The frames are counted from the start of the test, so a count still at 1 means the second
    // trace added none.
    EXPECT_EQ(Frames(302, -1).size(), 1u) << "the whole market is resent once";
}

// A start after the store's reset re-arms the last watch list before the code
// table is in. The list waits instead of being walked without labels, the
// request ends at once (history and ticks are not held up), and when the
// changes code table arrives every watched stock is subscribed again.
TEST_F(RequestTrace, ARestoredWatchListWaitsForTheCodeTableAndIsPushedAgain)
{
    h.settings.productId = 3;
    // Uses the bare service and not Traced(), so both label maps are empty when Start() runs. The
    // list, its value and the restore mark have to be in place before that call.
    auto& s = Sync(1);
    s.m_vecTrace = {kStockA, kStockB};
    s.m_nTraceValue = 1;
    s.m_restore = 1;
    s.Start();
    // Searches the requests recorded up to the moment of each call, so the same check serves
    // before and after the code table arrives.
    auto asked = [&](std::int32_t key) {
        const std::string snapshot = "5-1-28673-" + std::to_string(key & 0xFFFF) + "-1-2 0 0 1";
        return std::find(s.requests.begin(), s.requests.end(), snapshot) != s.requests.end();
    };
    EXPECT_FALSE(asked(kStockA));
    EXPECT_EQ(s.m_nRequestState, CBaseService::kNoRequest) << "nothing holds the queue for 30 s";
    EXPECT_TRUE(s.m_vecTrace.empty());

    // The node must be stored first: the receipt below is given only the part number 2 and empty
    // node details, and takes the rows from the store.
    Put(NodePath{1, 0x7102, 2}, 1, 1, "A001233048=2330\r\nA001231748=2317\r\n");
    s.OnReceiveCodeTable(2, {}, {});
    EXPECT_TRUE(asked(kStockA));
    EXPECT_TRUE(asked(kStockB));
    EXPECT_EQ(s.m_mapStkSnapshot.size(), 2u);
    // The waiting list returns with its order and value unchanged, after having been empty in
    // between.
    EXPECT_EQ(s.m_vecTrace, (std::vector<std::int32_t>{kStockA, kStockB}));
    EXPECT_EQ(s.m_nTraceValue, 1);

    // A later code table does not ask again.
    const auto count = s.requests.size();
    s.OnReceiveCodeTable(2, {}, {});
    EXPECT_EQ(s.requests.size(), count);
    s.Stop();
}

} // namespace
