/*
 * Follows the older service through its start, the routing of arrived nodes, its requests for push
 * lists, history and downloads, and the clearing of stored data. A test fills the store and the
 * service's maps, sets m_nRequestState where a request is involved, calls an entry point and
 * compares request texts, host frames and the state left behind. The state ties these steps
 * together: a request stays open until a node that belongs to it arrives or proves invalid, or
 * until the request method finds nothing to wait for. Where routing itself is tested,
 * CDispatchOlder puts recorders in place of the handlers.
 */
#include "services/regional/tests/OlderServiceTestSupport.h"

using namespace regionaltest;

namespace {

class COlderFixture : public CRegionalFixture
{
protected:
    CTestOlderService& Older7(std::int32_t id = 7)
    {
        auto& s = Make<CTestOlderService>(id);
        s.SetLocalTimeProvider(&offsetZone);
        return s;
    }
    // Stock nodes are looked up in m_mapStkInfo, so the stock has to be added before a node under
    // its key is handed in. The label matters as well, since downloads of splits and finance take
    // their path number from it.
    void AddStock(CTWService& s, std::int32_t key, const std::string& label)
    {
        StkInfo info;
        info.code = key;
        info.label = label;
        s.m_mapStkInfo[key] = info;
    }
    COffsetZone offsetZone{8};
};

// A service whose handlers and request operations are only recorded.
class CDispatchOlder : public CTestOlderService
{
public:
    using CTestOlderService::CTestOlderService;
    void Call(std::string text) { calls.push_back(std::move(text)); }
    void OnReceiveMktFinance(std::int32_t part) override { Call("MktFinance " + std::to_string(part)); }
    void OnReceiveStkSplit(std::int32_t n) override { Call("StkSplit " + std::to_string(n)); }
    void OnReceiveStkFinance(std::int32_t n) override { Call("StkFinance " + std::to_string(n)); }
    void OnReceiveIndexWave(std::int32_t kind) override { Call("IndexWave " + std::to_string(kind)); }
    void OnReceive710D() override { Call("710D"); }
    void OnReceiveAgentStockList(const NodePath&) override { Call("AgentStockList"); }
    void OnReceive7133(const NodePath&) override { Call("7133"); }
    void OnReceiveStkType4(std::int32_t key) override { Call("Type4 " + std::to_string(key)); }
    std::vector<std::string> calls;
};

} // namespace

TEST_F(COlderFixture, TheStartAsksForTheMarketNodesInOrderAndRemembersAllButTheBasicSnapshot)
{
    Put(NodePath{7, 0x7101}, 2, 5, "define");
    // This node is held like 0x7101 above, yet its request carries 0 0, because the start discards
    // the stored copy. 0x7101 (28929) is asked with its held 2 5.
    Put(NodePath{7, 0x7103, 1}, 4, 4, "refs");
    Put(NodePath{7, 0x7133}, 9, 1, "text");
    auto& s = Older7();
    s.m_setTickComplete.insert(kKey);
    s.OnStart();
    EXPECT_EQ(s.requests,
              (std::vector<std::string>{"2-7-28929 2 5 1", "3-7-28930-1 0 0 1", "3-7-28930-2 0 0 1",
                                        "3-7-28931-1 0 0 1", "3-7-28931-2 0 0 1", "3-7-28938-2 0 0 1",
                                        "3-7-28938-1 0 0 0", "2-7-28979 9 1 1"}));
    EXPECT_EQ(store.getSizeByPath(NodePath{7, 0x7103, 1}, 0, 0, 0), 0); // asked afresh
    // The last number of a request text is 1 where the path is remembered for pushes, which holds
    // for seven of the eight requests.
    EXPECT_EQ(s.m_vecPushPaths.size(), 7u);
    for (const auto& path : s.m_vecPushPaths)
        EXPECT_NE(path, (NodePath{7, 0x710A, 1}));
    EXPECT_EQ(s.m_n7133Version, 9);
    // After a start no stock counts as complete, whatever an earlier session had fetched, so ticks
    // are asked again.
    EXPECT_TRUE(s.m_setTickComplete.empty());
}

// An empty call means that no handler may run for the path.
struct OlderDispatchCase
{
    NodePath path;
    std::int32_t state;
    std::string call;
};

TEST_F(COlderFixture, NodesReachTheirHandlersByTheFirstMatchingRule)
{
    // The type 4 row shows how the key is rebuilt from the path: 0x7003 and 25 give 3 * 65536 + 25
    // = 196633. In the first row the part number is 0xFFFE, which is 65534.
    const std::vector<OlderDispatchCase> cases = {
        {NodePath{7, 0xFFFF, 0xF005, 0xFFFE}, 0, "MktFinance 65534"},
        {NodePath{7, 2330, 0, 0xF004}, 0, "StkSplit 2330"},
        {NodePath{7, 2330, 0, 0xF005}, 0, "StkFinance 2330"},
        {NodePath{7, 0x710B, 2}, 0, "IndexWave 2"},
        {NodePath{7, 0x710D}, 0, "710D"},
        {NodePath{7, 0x710E, 4}, 0, "AgentStockList"},
        {NodePath{7, 0x7133}, 0, "7133"},
        {NodePath{7, 0x7003, 25, 4, 1}, 0, "Type4 196633"},
        {NodePath{7, 0x7003, 25, 4, 2}, 0, ""},
        {NodePath{7, 0x7003, 25, 10, 1}, 0, ""},    // not a basic snapshot here
        {NodePath{7, 0x7003, 26, 4, 1}, 0, ""},     // not in the stock map
        {NodePath{7, 0x7003, 25, 18, 1000}, 0, ""}, // ignored
        {NodePath{7, 0x7003, 25, 22}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.ToString());
        auto& s = Make<CDispatchOlder>(7);
        // Stock 25 is known and stock 26 is not, which is what separates the two type 4 rows that
        // end in 1.
        AddStock(s, kKey, "1101");
        s.m_nRequestState = c.state;
        s.OnReceiveNodeData(c.path, NodeInfo{}, NodeInfo{});
        EXPECT_EQ(s.calls.empty() ? std::string() : s.calls.front(), c.call);
        h.Type(1).m_mapService.clear();
    }
}

TEST_F(COlderFixture, FourComponentSplitAndFinanceRecordsGoToTheirSendersUnchanged)
{
    auto& s = Older7();
    AddStock(s, kKey, "1101");
    const std::string value = Le32(0x3F800000); // 1.0f
    // A split record is a time and four values, 20 bytes. Two of them plus the identity item make
    // the count of 3 below.
    const std::string splits = Le32(1'700'000'000) + value + value + value + value + Le32(1'700'086'400) +
                               value + value + value + value;
    Put(NodePath{7, 0x7003, 25, 42}, 1, 1, splits);
    s.OnReceiveNodeData(NodePath{7, 0x7003, 25, 42}, NodeInfo{}, NodeInfo{});
    ASSERT_EQ(h.host.messages.size(), 1u);
    ASSERT_EQ(Frames(303, 260).size(), 1u);
    EXPECT_EQ(Frames(303, 260)[0].count, 3);
    // A stock not in the stock map: nothing.
    Put(NodePath{7, 0x7003, 26, 42}, 1, 1, splits);
    s.OnReceiveNodeData(NodePath{7, 0x7003, 26, 42}, NodeInfo{}, NodeInfo{});
    EXPECT_EQ(Frames(303, 260).size(), 1u);
    Put(NodePath{7, 0x7003, 25, 41}, 1, 1, std::string(228, '\3'));
    s.OnReceiveNodeData(NodePath{7, 0x7003, 25, 41}, NodeInfo{}, NodeInfo{});
    EXPECT_EQ(Frames(303, 261).size(), 1u);
}

TEST_F(COlderFixture, InvalidNodesEndTheRequestTheyBelongTo)
{
    struct Case
    {
        NodePath path;
        std::int32_t state;
        bool finished;
    };
    // An invalid node ends a request of its own kind and leaves others open. A split node ends a
    // download but not a history request. For ticks the index 1000 ends the request, and for a
    // push list the minute ticks 1001 do; page 5 is a single data page, and its loss leaves the
    // tick request running.
    const std::vector<Case> cases = {
        {NodePath{7, 2330, 0, 0xF004}, CBaseService::kDownRequest, true},
        {NodePath{7, 2330, 0, 0xF004}, CBaseService::kHistRequest, false},
        {NodePath{7, 0x7003, 25, 8, 1001}, CBaseService::kTraceRequest, true},
        {NodePath{7, 0x7003, 25, 8, 1000}, CBaseService::kTickRequest, true},
        {NodePath{7, 0x7003, 25, 8, 5}, CBaseService::kTickRequest, false},
        {NodePath{7, 0x7003, 25, 24, 1}, CBaseService::kHistRequest, true},
        {NodePath{7, 0x7003, 25, 13, 1}, CBaseService::kHistRequest, false},
        {NodePath{7, 0x7101}, CBaseService::kHistRequest, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.ToString());
        auto& s = Older7();
        s.m_nRequestState = c.state;
        s.OnReceiveInvalidNode(c.path);
        EXPECT_EQ(s.m_nRequestState == CBaseService::kNoRequest, c.finished);
        h.Type(1).m_mapService.clear();
    }
}

TEST_F(COlderFixture, APushListOfANewStockAsksForItsNodesThenQueuesItsTicks)
{
    auto& s = Older7();
    AddStock(s, kKey, "ABC");
    // The two nodes held here are asked with their own version and sequence, 3 30 and 5 50; the
    // type 1 nodes are not held and go out with 0 0.
    Put(NodePath{7, 0x7003, 25, 4, 1}, 3, 30, "t4");
    Put(NodePath{7, 0x7003, 25, 8, 1001}, 5, 50, TickBytes(1, kPd10, 1, 1, kPd10, kPd10));
    s.m_vecTrace = {kKey};
    s.m_nTraceValue = 1;
    s.m_nRequestState = CBaseService::kTraceRequest;
    s.RequestTrace();
    EXPECT_EQ(s.requests, (std::vector<std::string>{"5-7-28675-25-4-1 3 30 0", "5-7-28675-25-1-2 0 0 1",
                                                    "5-7-28675-25-1-1 0 0 0", "5-7-28675-25-8-1001 5 50 0"}));
    // The stock is noted for a full tick fetch, which has to wait while the push list holds the
    // request state.
    EXPECT_EQ(s.m_nTickNew, kKey);
    EXPECT_EQ(s.m_nRequestState, CBaseService::kTraceRequest); // the minute ticks end it
    std::vector<NodePath> pushed;
    // Sub 1-2 is the one request above whose last number is 1, so it is the one path to take back
    // when the stock leaves the list.
    s.OnRemoveStkPush(kKey, pushed);
    EXPECT_EQ(pushed, (std::vector<NodePath>{NodePath{7, 0x7003, 25, 1, 2}}));
}

TEST_F(COlderFixture, APushListWhoseStocksAreAllTickCompleteEndsTheRequestItself)
{
    auto& s = Older7();
    for (std::int32_t code : {25, 26, 27}) {
        AddStock(s, (3 << 16) | code, "X");
        // With its ticks complete and an entry in m_mapStkSnapshot, even a null one, a stock needs
        // just its type 4 node.
        s.m_setTickComplete.insert((3 << 16) | code);
        s.m_mapStkSnapshot[(3 << 16) | code] = nullptr;
    }
    s.m_vecTrace = {(3 << 16) | 25, (3 << 16) | 26, (3 << 16) | 27};
    s.m_nRequestState = CBaseService::kTraceRequest;
    s.RequestTrace();
    EXPECT_EQ(s.requests, (std::vector<std::string>{"5-7-28675-25-4-1 0 0 0", "5-7-28675-26-4-1 0 0 0",
                                                    "5-7-28675-27-4-1 0 0 0"}));
    // No minute ticks were asked, so no node will arrive to end the request. RequestTrace has to
    // release the state itself, or the service would stay busy.
    EXPECT_EQ(s.m_nRequestState, CBaseService::kNoRequest);
}

TEST_F(COlderFixture, TheRoutersMarketResetResendsEverySnapshotOnceAndAsksTheTicksAgain)
{
    auto& s = Older7();
    AddStock(s, kKey, "ABC");
    AddStock(s, (3 << 16) | 26, "ABD");
    s.m_mapSnapshot[kKey].newPrice = 10;
    s.m_mapSnapshot[(3 << 16) | 26].newPrice = 11;
    // The stock counts as complete here, so the tick request expected below comes from the market
    // reset and not from the ordinary rule.
    s.m_setTickComplete.insert(kKey);
    s.m_bResendMarket = 1; // the router's mark of the host's market reset
    s.m_vecTrace = {kKey};
    s.m_nRequestState = CBaseService::kTraceRequest;
    s.RequestTrace();
    auto frames = Frames(302, -1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].records.size(), 2u);
    // Clearing the mark is what keeps the second RequestTrace from sending both snapshots again.
    EXPECT_EQ(s.m_bResendMarket, 0);
    EXPECT_EQ(s.requests.back(), "5-7-28675-25-8-1001 0 0 0") << "the ticks are asked for again";
    s.m_vecTrace = {kKey};
    s.m_nRequestState = CBaseService::kTraceRequest;
    s.RequestTrace();
    EXPECT_EQ(Frames(302, -1).size(), 1u) << "the whole market is resent once";
}

TEST_F(COlderFixture, FinanceIsAskedOnlyFromHostProductTwoAndSplitsAlways)
{
    for (std::int32_t product : {1, 2}) {
        SCOPED_TRACE(product);
        h.settings.productId = product;
        auto& s = Older7(41);
        AddStock(s, kKey, "1101");
        // Complete ticks and a snapshot entry take the other requests out of the list, which
        // leaves type 4, finance and splits to compare.
        s.m_setTickComplete.insert(kKey);
        s.m_mapStkSnapshot[kKey] = nullptr;
        s.m_vecTrace = {kKey};
        s.m_nTraceValue = 1;
        s.m_nRequestState = CBaseService::kTraceRequest;
        s.RequestTrace();
        std::vector<std::string> expected{"5-41-28675-25-4-1 0 0 0"};
        // Finance, 41, is asked between type 4 and the splits, 42, and the order of the list is
        // part of the check.
        if (product == 2)
            expected.push_back("4-41-28675-25-41 0 0 0");
        expected.push_back("4-41-28675-25-42 0 0 0");
        EXPECT_EQ(s.requests, expected);
        h.Type(1).m_mapService.clear();
    }
}

TEST_F(COlderFixture, AHistoryRequestFromBeforeNothingDeletesTheBarsAndAPositiveStartFollowsTheStore)
{
    auto& s = Older7();
    Put(NodePath{7, 0x7003, 25, 24, 1}, 4, 1000, "index");
    // A start of -1 asks for everything anew: the index held at version 4 and sequence 1000 is
    // deleted and requested with 0 0.
    s.m_hist = {0, kKey, 0xF003, -1};
    s.m_nRequestState = CBaseService::kHistRequest;
    s.RequestHist();
    EXPECT_EQ(s.requests.back(), "5-7-28675-25-24-1 0 0 0");
    EXPECT_EQ(store.getSizeByPath(NodePath{7, 0x7003, 25, 24, 1}, 0, 0, 0), 0);
    Put(NodePath{7, 0x7003, 25, 17, 1}, 4, 1000, "index");
    // Kind 0xF002 leads to type 17. The start of 5000 gives way to 1000, the sequence of the held
    // index, so that the bars between the two are not left out.
    s.m_hist = {0, kKey, 0xF002, 5000};
    s.RequestHist();
    EXPECT_EQ(s.requests.back(), "5-7-28675-25-17-1 4 1000 0");
    EXPECT_EQ(s.m_hist.from, 1000);
    EXPECT_EQ(log.Count(Gbk("5分钟 ：nLastDate = 1000")), 1);
}

TEST_F(COlderFixture, DownloadsOfSplitsAndFinanceGoByTheLabelNumber)
{
    auto& s = Older7();
    // The label's number becomes the second path part, as in 7-2330-0-61445, where 61445 is
    // 0xF005. The label ABCD gives no number, so nothing is requested and the state is released at
    // once.
    AddStock(s, kKey, "2330");
    AddStock(s, kKey + 1, "ABCD");
    s.m_nDownCode = kKey;
    s.m_nDownKind = 0xF005;
    s.m_nRequestState = CBaseService::kDownRequest;
    s.RequestDown();
    EXPECT_EQ(s.requests.back(), "4-7-2330-0-61445 0 0 0");
    EXPECT_EQ(s.m_nRequestState, CBaseService::kDownRequest);
    s.m_nDownCode = kKey + 1;
    s.RequestDown();
    EXPECT_EQ(s.requests.size(), 1u);
    EXPECT_EQ(s.m_nRequestState, CBaseService::kNoRequest);
    s.m_nRequestState = CBaseService::kDownRequest;
    s.m_nDownKind = 0xF00B;
    s.RequestDown();
    EXPECT_EQ(s.m_nRequestState, CBaseService::kNoRequest);
}

TEST_F(COlderFixture, MultiStockHistoryAsksStaleStocksBySegment)
{
    auto& s = Older7();
    // 2024-05-10 10:00 at +8 is 02:00 UTC; three days earlier at 09:31 local is 2024-05-07 01:31 UTC.
    h.clock.Advance((1715306400LL - 1700000000LL) * 1000);
    // 1715306400 less three days (259200) and 29 minutes (1740) is 1715045460.
    const std::int32_t window = 1715045460;
    Put(NodePath{7, 0x7003, 25, 17, 1}, 2, window - 1, "old");
    Put(NodePath{7, 0x7003, 26, 17, 1}, 2, window, "new");
    s.m_mapMultiHist = {{kKey, 0}, {kKey + 1, 0}};
    s.m_nMultiHistKind = 0xF002;
    s.RequestMultiHist();
    // The limit itself counts as fresh: the stock held up to window - 1 is asked by segment, the
    // one held up to window by an ordinary request.
    EXPECT_EQ(s.requests,
              (std::vector<std::string>{"5-7-28675-25-17-1 2 " + std::to_string(window - 1) + " seg100",
                                        "5-7-28675-26-17-1 2 " + std::to_string(window) + " 0"}));
}

TEST_F(COlderFixture, TheAgentListIsAskedAfreshByEveryRegionalClass)
{
    auto& older = Older7();
    // The low 16 bits of the value become the last path part, so 0x10004 gives 4. The request of
    // kind 2 on the next line asks for nothing.
    older.ProcessHostRequest(1, 0x10004);
    older.ProcessHostRequest(2, 5);
    EXPECT_EQ(older.requests, (std::vector<std::string>{"3-7-28942-4 0 0 0"}));
    auto& sync = Sync(8);
    sync.ProcessHostRequest(1, 6);
    EXPECT_EQ(sync.requests, (std::vector<std::string>{"3-8-28942-6 0 0 0"}));
}

TEST_F(COlderFixture, ClearingLocalDataDeletesTheIndexAndThePagesItLists)
{
    auto& s = Older7(44);
    // The index lists page 0, which is not stored, so clearing has to cope with a listed page that
    // is missing.
    Put(NodePath{44, 0x7003, 25, 8, 1000}, 1, 1, TickIndex({{0, 1}, {7, 1}}));
    Put(NodePath{44, 0x7003, 25, 8, 7}, 1, 1, "page 7");
    Put(NodePath{44, 0x7003, 25, 8, 1001}, 1, 1, "minute");
    Put(NodePath{44, 0x7003, 25, 18, 1000}, 1, 1, "type 18");
    // The page numbers come from the index, so it has to be read before it is deleted; otherwise
    // page 7 would stay behind with nothing pointing to it. Type 18 does not belong to kind 0xF000
    // and must survive.
    s.ClearLocalData(kKey, 0xF000);
    for (const auto& path : {NodePath{44, 0x7003, 25, 8, 1000}, NodePath{44, 0x7003, 25, 8, 7},
                             NodePath{44, 0x7003, 25, 8, 1001}})
        EXPECT_EQ(store.getSizeByPath(path, 0, 0, 0), 0) << path.ToString();
    EXPECT_GT(store.getSizeByPath(NodePath{44, 0x7003, 25, 18, 1000}, 0, 0, 0), 0);
    Put(NodePath{44, 0x7003, 25, 24, 1}, 1, 1, BarIndex(0, {{5, 1, 0}, {6, 1, 0}}));
    Put(NodePath{44, 0x7003, 25, 24, 6}, 1, 1, "page 6");
    // Kind 0xF004 leaves the day bars alone. Kind 0xF003 then removes them, the listed page 6
    // together with the index.
    s.ClearLocalData(kKey, 0xF004);
    EXPECT_GT(store.getSizeByPath(NodePath{44, 0x7003, 25, 24, 6}, 0, 0, 0), 0);
    s.ClearLocalData(kKey, 0xF003);
    EXPECT_EQ(store.getSizeByPath(NodePath{44, 0x7003, 25, 24, 6}, 0, 0, 0), 0);
    EXPECT_EQ(store.getSizeByPath(NodePath{44, 0x7003, 25, 24, 1}, 0, 0, 0), 0);
}

TEST_F(COlderFixture, ASegmentOfRecordSizeZeroIsLoggedAndDropped)
{
    auto& s = Older7();
    AddStock(s, kKey, "1101");
    NodeInfo info{};
    // A record size of 0 cannot divide the segment into records, so the segment has to be turned
    // down before a count is worked out.
    info.datasize = 0;
    s.OnReceiveNodeDataSeg(NodePath{7, 0x7003, 25, 24, 1}, info, "segment");
    EXPECT_EQ(log.Count("record size 0"), 1);
    EXPECT_TRUE(Frames(303, -1).empty());
}

TEST_F(COlderFixture, TheRatesTextGoesToTheHostAs777)
{
    auto& s = Older7();
    // The node holds the text compressed behind its size, while the host gets it inflated,
    // straight after the 72-byte head.
    Put(NodePath{7, 0x710F}, 1, 1, Sized("<rates/>"));
    s.OnReceiveNodeData(NodePath{7, 0x710F}, NodeInfo{}, NodeInfo{});
    ASSERT_EQ(h.host.messages.size(), 1u);
    EXPECT_EQ(h.host.messages[0].first.substr(72), "<rates/>");
}
