// The host-request slots of the synchronising service: which nodes each asks for.
#include "services/regional/tests/SyncTestSupport.h"

namespace {

using namespace regionaltest;
using Requests = std::vector<std::string>;

// The fake clock's now, 1'700'000'000, is 2023-11-15 06:13:20 at UTC+8.
class SyncRequests : public CSyncFixture
{
protected:
    // A recorded request reads as this path text, then the version, the sequence and a tail, so
    // the tests append for instance " 0 0 0" for a node that has nothing stored.
    static std::string Sync(const std::string& label, std::int32_t svc, std::int32_t type, std::int32_t sub)
    {
        return MakeSyncPath(label, svc, type, sub).ToString();
    }
    // Fills the history slot by hand and calls RequestHist directly, with no DispatchRequest
    // before it. The state is set first, so that a test can tell a request left outstanding from
    // one that RequestHist ended itself.
    void History(CSync& s, std::int32_t key, std::int32_t kind, std::int32_t from)
    {
        s.m_hist = {0, key, kind, from};
        s.m_nRequestState = CBaseService::kHistRequest;
        s.RequestHist();
    }
};

// The newest stored one-minute bar decides the form. With the clock at 06:13:20 on 15 November, a
// bar of 13 November 10:00 is about 44 hours old and leads to segments, while one of 14 November
// 00:00 is about 30 hours old and leads to a whole request.
TEST_F(SyncRequests, AHistoryRequestGoesOutWholeOrInSegmentsByTheAgeOfTheStoredBars)
{
    struct Case
    {
        std::int32_t product;
        std::int32_t stored; // newest stored bar (sequence of the one-minute node)
        // What follows the sequence: " 0" for a whole request, " seg N" for one in segments of
        // size N.
        std::string tail;
    };
    const std::int32_t twoDaysOld = Midnight8(2023, 11, 13) + 36000;
    const std::int32_t today = Midnight8(2023, 11, 15) + 3600;
    // The segment size depends on the product: 100 for product 1, 1500 for 61 and 66. A negative
    // sequence such as -5 counts as old, so it is segmented as well.
    for (const Case& c : {Case{1, twoDaysOld, " seg 100"}, Case{61, twoDaysOld, " seg 1500"},
                          Case{66, twoDaysOld, " seg 1500"}, Case{1, today, " 0"},
                          Case{1, Midnight8(2023, 11, 14), " 0"}, Case{1, -5, " seg 100"}}) {
        SCOPED_TRACE(std::to_string(c.product) + " " + std::to_string(c.stored));
        h.settings.productId = c.product;
        auto& s = Service(6);
        const NodePath path = MakeSyncPath("2330", 6, 16, 3);
        PutNew(path, std::string(40, '\1'), 40, c.stored);
        History(s, kA, 0xF001, 0);
        ASSERT_EQ(s.requests.size(), 1u);
        EXPECT_EQ(s.requests[0], path.ToString() + " " + std::to_string(m_version) + " " +
                                     std::to_string(c.stored) + c.tail);
        // The slot was filled with version 0; RequestHist replaces it with the version of the
        // stored node, which the answer is later compared with to choose between new bars and all
        // bars.
        EXPECT_EQ(s.m_hist.word, m_version);
        h.settings.types.clear();
    }
}

// The bars are really gone before the request is built: a node still in place would put its
// version and 20231110 into the text, where "0 0" is expected. The -1 stays in the slot as the
// last date.
TEST_F(SyncRequests, ANegativeLastDateDeletesTheStoredBarsAndAsksFromNothing)
{
    auto& s = Service(6);
    const NodePath day = MakeSyncPath("2330", 6, 24, 3);
    PutNew(day, std::string(40, '\1'), 40, 20231110);
    History(s, kA, 0xF003, -1);
    EXPECT_EQ(s.requests, (Requests{day.ToString() + " 0 0 seg 100"}));
    EXPECT_EQ(s.m_hist.from, -1);
    EXPECT_EQ(log.Count(Gbk("日线 ：nLastDate = -1")), 1);
}

// A day node's sequence is a date written as yyyymmdd, so it must be turned into a midnight before
// it can be compared with the last date. 20250310 lies before 1 June 2025 and lowers it; 20250701
// lies after and leaves it. Month 13 and 29 February 2023 have no midnight: nothing is asked, the
// last date stays and the request ends.
TEST_F(SyncRequests, StoredDayDatesFromAnyRealDayLowerTheLastDateAndImpossibleOnesEndTheRequest)
{
    const NodePath day = MakeSyncPath("2330", 6, 24, 3);
    struct Case
    {
        std::int32_t stored;
        bool requested;
        std::int32_t from; // the last date afterwards
    };
    const std::int32_t from = Midnight8(2025, 6, 1);
    for (const Case& c :
         {Case{20250310, true, Midnight8(2025, 3, 10)}, Case{20210104, true, Midnight8(2021, 1, 4)},
          Case{20251301, false, from}, Case{20230229, false, from}, Case{20250701, true, from}}) {
        SCOPED_TRACE(c.stored);
        auto& s = Service(6);
        PutNew(day, std::string(40, '\1'), 40, c.stored);
        History(s, kA, 0xF003, from);
        EXPECT_EQ(s.requests.size(), c.requested ? 1u : 0u);
        EXPECT_EQ(s.m_nRequestState, c.requested ? CBaseService::kHistRequest : CBaseService::kNoRequest);
        EXPECT_EQ(s.m_hist.from, c.from);
        h.settings.types.clear();
    }
}

// The extra nodes go out ahead of the bars, and the comparison fixes their order. Types 41 and 42
// are keyed by the label, and type 42 is left out for a label without a number, as TSE shows next
// to 0050.
TEST_F(SyncRequests, HistoryOfServicesThreeAndFourAlsoAsksFinanceSplitAndTheIndexWave)
{
    h.settings.productId = 2;
    auto& s = Service(3);
    s.m_nMainIndex = kA;
    History(s, kA, 0xF002, 0);
    EXPECT_EQ(s.requests, (Requests{Sync("2330", 3, 41, 0) + " 0 0 0", Sync("2330", 3, 42, 0) + " 0 0 0",
                                    "3-3-28939-3 0 0 0", Sync("2330", 3, 17, 3) + " 0 0 seg 100"}));
    h.settings.productId = 1;
    auto& four = Service(4, {{kA, "TSE"}, {kB, "0050"}});
    History(four, kB, 0xF003, 0);
    EXPECT_EQ(four.requests,
              (Requests{Sync("0050", 4, 42, 0) + " 0 0 0", Sync("0050", 4, 24, 3) + " 0 0 seg 100"}));
    // The recorded requests pile up over calls, so they are emptied before each exact comparison.
    four.requests.clear();
    History(four, kA, 0xF003, 0); // no number in the label
    EXPECT_EQ(four.requests, (Requests{Sync("TSE", 4, 24, 3) + " 0 0 seg 100"}));
    four.requests.clear();
    // 0xF004 is no bar kind for a history request: nothing is asked, and the state must return to
    // none because no answer could end it.
    History(four, kA, 0xF004, 0);
    EXPECT_TRUE(four.requests.empty());
    EXPECT_EQ(four.m_nRequestState, CBaseService::kNoRequest);
}

// A key in m_setTickRequested means that the stock's ticks were already sent, so a further request
// ends at once with a log line. For product 1, TXF1 of service 36 is asked in segments of 12000.
TEST_F(SyncRequests, TickRequestsOnceUnlessTheHostIsTheRegionalPartnerAndSegmentedForTheFuturesIndex)
{
    h.settings.productId = 1;
    auto& s = Service(36, {{kA, "TXF1"}, {kB, "MXF1"}});
    s.m_setTickRequested.insert(kB);
    s.m_nTick = kB;
    s.m_nRequestState = CBaseService::kTickRequest;
    s.RequestTick();
    EXPECT_TRUE(s.requests.empty());
    EXPECT_EQ(s.m_nRequestState, CBaseService::kNoRequest);
    EXPECT_EQ(log.Count(Gbk("已发送过TICK明细啦，不请求了。 Label=MXF1")), 1);
    s.m_nTick = kA;
    s.m_nRequestState = CBaseService::kTickRequest;
    s.RequestTick();
    EXPECT_EQ(s.requests, (Requests{Sync("TXF1", 36, 18, 3000) + " 0 0 seg 12000"}));
    EXPECT_EQ(log.Count(Gbk("请求TICK明细。 Label=TXF1")), 1);

    // kB is still in m_setTickRequested from above, yet with product 66 its ticks are asked again.
    h.settings.productId = 66;
    s.requests.clear();
    s.m_nTick = kB;
    s.RequestTick();
    EXPECT_EQ(s.requests, (Requests{Sync("MXF1", 36, 18, 3000) + " 0 0 0"}));
    auto& other = Service(38, {{kA, "TXF1"}});
    other.m_nTick = kA;
    other.RequestTick();
    EXPECT_EQ(other.requests, (Requests{Sync("TXF1", 38, 18, 3000) + " 0 0 0"}));
}

// Each kind maps to its own node types, and the same kind can differ by service: 0xF004 is type 42
// for service 6, but for service 101 the kind itself ends the path, as 61444.
TEST_F(SyncRequests, DownloadsAskForTheirKindsNodes)
{
    h.settings.productId = 3;
    struct Case
    {
        std::int32_t id;
        std::int32_t kind;
        Requests expected;
    };
    // Kind 32 asks for two nodes, 32 and 132. 0xF006 has no node here, which gives the case of an
    // empty request.
    const std::vector<Case> cases{
        {6, 32, {Sync("2330", 6, 32, 0) + " 0 0 0", Sync("2330", 6, 132, 0) + " 0 0 0"}},
        {101, 0xF004, {"4-101-2330-0-61444 0 0 0"}},
        {101, 0xF005, {"4-101-2330-0-61445 0 0 0"}},
        {6, 0xF004, {Sync("2330", 6, 42, 0) + " 0 0 0"}},
        {6, 0xF005, {Sync("2330", 6, 41, 0) + " 0 0 0"}},
        {6, 0xF000, {Sync("2330", 6, 18, 3000) + " 0 0 0"}},
        {6, 0xF002, {Sync("2330", 6, 17, 3) + " 0 0 0"}},
        {6, 0xF006, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        auto& s = Service(c.id);
        s.m_nDownCode = kA;
        s.m_nDownKind = c.kind;
        s.m_nRequestState = CBaseService::kDownRequest;
        s.RequestDown();
        EXPECT_EQ(s.requests, c.expected);
        // The slot stays taken only while something was asked; a kind without nodes has to free it
        // itself.
        EXPECT_EQ(s.m_nRequestState,
                  c.expected.empty() ? CBaseService::kNoRequest : CBaseService::kDownRequest);
        h.settings.types.clear();
    }
    // No numeric label: the finance download of service 1 ends at once.
    auto& s = Service(1, {{kA, "TSE"}});
    s.m_nDownCode = kA;
    s.m_nDownKind = 0xF004;
    s.m_nRequestState = CBaseService::kDownRequest;
    s.RequestDown();
    EXPECT_TRUE(s.requests.empty());
    EXPECT_EQ(s.m_nRequestState, CBaseService::kNoRequest);
}

// The list holds one start for each bar kind, in the order 0xF001, 0xF002, 0xF003, and each is
// lowered to the newest stored bar: 9000 becomes 5000, 9000 becomes 0 where nothing is stored, and
// 1 June becomes 3 March 2025.
TEST_F(SyncRequests, AListRequestTracesItsStockAndAsksTicksThenTheThreeBarKinds)
{
    auto& s = Service(6);
    PutNew(MakeSyncPath("2330", 6, 16, 3), std::string(40, '\1'), 40, 5000);
    PutNew(MakeSyncPath("2330", 6, 24, 3), std::string(40, '\1'), 40, 20250303);
    s.m_nListCode = kA;
    s.m_vecList = {9000, 9000, Midnight8(2025, 6, 1)};
    s.m_nRequestState = CBaseService::kListRequest;
    s.RequestList();
    EXPECT_EQ(s.m_vecTraceNew, (std::vector<std::int32_t>{kA}));
    ASSERT_EQ(s.requests.size(), 4u);
    EXPECT_EQ(s.requests[0], Sync("2330", 6, 18, 2000) + " 0 0 0");
    // Only the path before the first space is compared here; the version, sequence and tail are
    // left open.
    EXPECT_EQ(s.requests[1].substr(0, s.requests[1].find(' ')), Sync("2330", 6, 16, 3));
    EXPECT_EQ(s.requests[2], Sync("2330", 6, 17, 3) + " 0 0 0");
    EXPECT_EQ(s.requests[3].substr(0, s.requests[3].find(' ')), Sync("2330", 6, 24, 3));
    EXPECT_EQ(s.m_vecList, (std::vector<std::int32_t>{5000, 0, Midnight8(2025, 3, 3)}));
    EXPECT_EQ(s.m_nListKey, kA);
    // Key and kind name the last bar node asked for, the day bars.
    EXPECT_EQ(s.m_nListKind, 0xF003);
}

// A kind that is not served must not leave the slot taken: 0xF000 is 61440 in the log line, and
// neither stock is asked.
TEST_F(SyncRequests, AMultiStockHistoryOfAnotherKindEndsTheRequest)
{
    auto& s = Service(6);
    s.m_mapMultiHist = {{kA, 0}, {kB, 0}};
    s.m_nMultiHistKind = 0xF000;
    s.m_nRequestState = CBaseService::kMultiHistRequest;
    s.RequestMultiHist();
    EXPECT_TRUE(s.requests.empty());
    EXPECT_EQ(s.m_nRequestState, CBaseService::kNoRequest);
    EXPECT_EQ(log.Count("multi-stock history of kind 61440 is not served"), 1);

    s.m_mapMultiHist = {{kA, 100}, {kB, 100}};
    s.m_nMultiHistKind = 0xF001;
    s.m_nRequestState = CBaseService::kMultiHistRequest;
    s.RequestMultiHist();
    // B goes out before A although A is listed first, so the last key noted below is A's, the
    // stock asked last.
    EXPECT_EQ(s.requests, (Requests{Sync("2317", 6, 16, 3) + " 0 0 0", Sync("2330", 6, 16, 3) + " 0 0 0"}));
    EXPECT_EQ(s.m_nMultiHistLastKey, kA);
    EXPECT_EQ(s.m_mapMultiHist.at(kA), 0); // lowered to the (empty) stored newest bar
}

// OnRemoveStkPush only fills the list it is given. The first number of a path counts the elements
// after it, and 28673 is 0x7000 + 1, the market. Service 17 puts its real market 99 in the second
// place.
TEST_F(SyncRequests, TheCancelOfAStocksPushesNamesItsPerStockPaths)
{
    std::vector<NodePath> paths;
    auto& seventeen = Service(17);
    seventeen.m_nRealMarket = 99; // its real market counts as ready (only 3-6 and 8 look)
    seventeen.OnRemoveStkPush(kA, paths);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0].ToString(), "5-99-28673-2330-1-2");
    EXPECT_EQ(paths[1].ToString(), "4-99-28673-2330-22");
    // Service 6 whose real market is not ready: nothing of the real market's.
    paths.clear();
    auto& six = Service(6);
    six.m_nRealMarket = 99;
    six.OnRemoveStkPush(kA, paths);
    EXPECT_TRUE(paths.empty());
    paths.clear();
    // No real market is set here, and the paths carry the service's own id 5.
    auto& five = Service(5);
    five.OnRemoveStkPush(kA, paths);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0].ToString(), "5-5-28673-2330-1-2");
    EXPECT_EQ(paths[1].ToString(), "5-5-28673-2330-13-2");
    paths.clear();
    auto& l2 = Service(101);
    l2.OnRemoveStkPush(kA, paths);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0].ToString(), "5-101-28673-2330-10-2");
    EXPECT_EQ(paths[1].ToString(), Sync("2330", 101, 51, 0));
}

// The label has 14 characters. Both the minute-tick and the history request must end themselves,
// since without a path there is nothing to wait for; each writes its line, hence the count of 2.
TEST_F(SyncRequests, ALabelTooLongForAPathEndsTheRequestWithALine)
{
    auto& s = Service(6, {{kA, "ABCDEFGHIJKLMN"}});
    s.m_nMinTick = kA;
    s.m_nRequestState = CBaseService::kMinTickRequest;
    s.RequestMinTick();
    EXPECT_TRUE(s.requests.empty());
    EXPECT_EQ(s.m_nRequestState, CBaseService::kNoRequest);
    History(s, kA, 0xF003, 0);
    EXPECT_TRUE(s.requests.empty());
    EXPECT_EQ(s.m_nRequestState, CBaseService::kNoRequest);
    EXPECT_EQ(log.Count("is too long for a synchronising path"), 2);
}

// Slot 16: a linked minute-tick request asks for the stock's ticks of the day
// [n, svc, 21, label, 18, 2000] under the service's own id with the stored
// version and sequence, while the plain minute-tick request (slot 15) goes to
// the `Real` partner. The ticks' answer ends it; another stock's does not.
TEST_F(SyncRequests, ALinkedMinuteTickRequestAsksTheOwnServicesTicksOfTheDay)
{
    h.settings.productId = 3;
    auto& s = Service(6);
    s.m_nRealMarket = 106;
    const NodePath own = MakeSyncPath("2330", 6, 18, 2000);
    // One record of 84 bytes with sequence 7, stored under the service's own id 6 and not under
    // the partner 106.
    PutNew(own, std::string(84, '\0'), 84, 7);
    s.m_vecLinkedMinTick = {kA};
    // DispatchRequest takes the stock off the waiting list, sets the state and sends, all in this
    // one call.
    ASSERT_EQ(s.DispatchRequest(), 1);
    EXPECT_EQ(s.m_nRequestState, CBaseService::kLinkedMinTickRequest);
    EXPECT_EQ(s.requests, (Requests{own.ToString() + " " + std::to_string(m_version) + " 7 0"}));
    EXPECT_TRUE(s.m_vecLinkedMinTick.empty());

    s.OnReceiveStkTickForSync(MakeSyncPath("2317", 6, 18, 2000), 1);
    EXPECT_EQ(s.m_nRequestState, CBaseService::kLinkedMinTickRequest) << "another stock's ticks";
    s.OnReceiveStkTickForSync(own, 1);
    EXPECT_EQ(s.m_nRequestState, CBaseService::kNoRequest);

    // The plain minute-tick request of the same stock goes under the partner.
    s.requests.clear();
    // The path names partner 106, but the version and the 7 are those of the node stored under
    // service 6.
    s.m_nMinTickNew = kA;
    s.DispatchRequest();
    EXPECT_EQ(s.requests, (Requests{MakeSyncPath("2330", 106, 18, 2000).ToString() + " " +
                                    std::to_string(m_version) + " 7 0"}));
}

// Slot 18: a linked history request of service 5 first asks for the stock's
// trade details [5, 5, 0x7000 + market, code, 13, 3], then the kind's path with
// its stored version, which it notes, and lowers the low mark to the stored
// sequence. Ticks (0xF000) go out only while the `Real` partner has access.
TEST_F(SyncRequests, ALinkedHistoryRequestAsksTradeDetailsAndTheKindsNode)
{
    h.settings.productId = 3;
    auto& s = Service(5);
    const NodePath minutes = MakeSyncPath("2330", 5, 16, 3);
    PutNew(minutes, std::string(40, '\1'), 40, 1'700'000'000);
    const std::int32_t version = m_version;
    // Starts at the largest 32-bit value, so that the stored sequence 1'700'000'000 is below it
    // and becomes the new low mark.
    s.m_nLinkedLow = 0xFFFFFFFFu;
    // With nothing outstanding the request goes out within this call. The start 1'699'000'000 is
    // kept for the answer and is not sent: the text carries the stored sequence instead.
    s.AddLinkedHistRequest(kA, 0xF001, 1'699'000'000);
    EXPECT_EQ(s.m_nRequestState, CBaseService::kLinkedHistRequest);
    EXPECT_EQ(s.m_nLinkedHistValue, 1'699'000'000);
    EXPECT_EQ(s.requests, (Requests{"5-5-28673-2330-13-3 0 0 0",
                                    minutes.ToString() + " " + std::to_string(version) + " 1700000000 0"}));
    // The answer compares the node's version with this one: the same version sends only the bars
    // after the start, another sends all of them.
    EXPECT_EQ(s.m_nLinkedVersion, version);
    EXPECT_EQ(s.m_nLinkedLow, 1'700'000'000u);

    // Ticks of a service whose partner has no access: the trade details only.
    s.FinishRequest();
    s.requests.clear();
    // The partner has to exist as a service of its own, because its access value of 0 is what
    // holds the tick request back.
    auto& partner = Service(105);
    partner.m_nAccess = 0;
    s.m_nRealMarket = 105;
    s.AddLinkedHistRequest(kA, 0xF000, 0);
    EXPECT_EQ(s.requests, (Requests{"5-5-28673-2330-13-3 0 0 0"}));
    EXPECT_EQ(s.m_nRequestState, CBaseService::kLinkedHistRequest) << "its time-out ends it";
}

} // namespace
