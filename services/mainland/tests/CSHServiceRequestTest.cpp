// The mainland per-stock requests: which nodes a trace, tick, history,
// linked, multi-stock, list and download request asks for (version, sequence,
// push flag, segments), the finance gate of product 2's build text, the
// history window in two pinned zones, and the path whose answer ends each
// request (or the request ending at once when it asks for nothing).
#include "services/mainland/tests/MainlandRequestSupport.h"

#include <gtest/gtest.h>

using namespace mltest;

namespace {

constexpr std::size_t kStart515 = 4; // the start requests of 515 (no market lists)
// 513 sends seven requests at its start. RequestsAfter is given this count so that the expected
// lists hold just what the call under test asked for.
constexpr std::size_t kStart513 = 7;

void Traced(CSHService& service, std::vector<std::int32_t> codes, std::int32_t value)
{
    service.SetTraceList(codes, value);
}

} // namespace

TEST(CSHServiceRequest, ATraceOfTwoStocksAsksTheirTicksAndEndsOnTheSecondStocksLastNode)
{
    Harness m(515);
    Traced(*m.service, {1, 2}, 1);
    // The last path part is the kind: 61448 is 0xF008 and 61447 is 0xF007. Nothing is stored for
    // either stock, so the requests start at version 0 and sequence 0.
    EXPECT_EQ(RequestsAfter(m, kStart515, 4), (std::vector<std::string>{
                                                  "102 4-515-1-0-61448 v0 s0",
                                                  "102 4-515-1-0-61447 v0 s0",
                                                  "102 4-515-2-0-61448 v0 s0",
                                                  "102 4-515-2-0-61447 v0 s0",
                                              }));
    EXPECT_EQ(m.service->m_nRequestState, CBaseService::kTraceRequest);
    // The first stock's answer leaves the trace running; it ends on the last path asked for, stock
    // 2's F007.
    m.Arrived(NodePath{515, 1, 0, 0xF007});
    EXPECT_EQ(m.service->m_nRequestState, CBaseService::kTraceRequest);
    m.Arrived(NodePath{515, 2, 0, 0xF007});
    EXPECT_EQ(m.service->m_nRequestState, CBaseService::kNoRequest);
}

TEST(CSHServiceRequest, AOneStockTraceOfADeliveredStockAsksAgainWithValueZeroAndEndsAtOnceWithOne)
{
    {
        Harness m(515);
        m.service->m_setTickDelivered.insert(1);
        Traced(*m.service, {1}, 0);
        EXPECT_EQ(m.service->m_nTickNew, 1); // queued behind the trace
        // F007 is the last node the trace waits for. Its arrival ends the trace and lets the
        // queued tick detail go out, the third request below, kind 61440 (0xF000).
        m.Arrived(NodePath{515, 1, 0, 0xF007});
        EXPECT_EQ(RequestsAfter(m, kStart515, 3),
                  (std::vector<std::string>{"102 4-515-1-0-61448 v0 s0", "102 4-515-1-0-61447 v0 s0",
                                            "102 4-515-1-0-61440 v0 s0"}));
    }
    {
        Harness m(515);
        m.service->m_setTickDelivered.insert(1);
        Traced(*m.service, {1}, 1);
        // Nothing asked for: the trace is over at once (it no longer waits for the time-out).
        EXPECT_EQ(m.service->m_nRequestState, CBaseService::kNoRequest);
        EXPECT_EQ(m.service->m_nTickNew, 0);
        EXPECT_EQ(m.Requests(kStart515).size(), kStart515);
    }
}

TEST(CSHServiceRequest, ProductTwoGetsFinanceOnlyFromBuild61130SortedByteWise)
{
    struct Case
    {
        std::int32_t product;
        const char* build;
        bool finance;
    };
    // The build is compared as text, character by character: "7" passes because '7' sorts after
    // '6', "61129" fails at its fourth character, and the empty text sorts before "61130". Product
    // 3 passes without a build and product 1 fails even with "99999", so the build makes no
    // difference to them here.
    const Case cases[] = {{2, "61129", false}, {2, "61130", true}, {2, "7", true},
                          {2, "", false},      {3, "", true},      {1, "99999", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.product) + " " + c.build);
        MainlandServiceSetup setup;
        const std::string build = c.build;
        setup.hostBuild = [build] { return build; };
        Harness m(513, setup);
        m.s.h.settings.productId = c.product;
        Traced(*m.service, {600000}, 1);
        // A stock code is split over two path parts, low 16 bits first: 600000 is 9 * 65536 +
        // 10176, hence 10176-9.
        std::vector<std::string> expected = {"103 4-513-10176-9-65534 v0 s0",
                                             "102 4-513-10176-9-65535 v0 s0"};
        // Finance, kind 61445 (0xF005), has its place between the snapshot nodes and the splits,
        // so it is added here and not at the end.
        if (c.finance)
            expected.push_back("102 4-513-10176-9-61445 v0 s0");
        expected.push_back("102 4-513-10176-9-61444 v0 s0");
        expected.push_back("102 4-513-10176-9-61448 v0 s0");
        expected.push_back("102 4-513-10176-9-61447 v0 s0");
        EXPECT_EQ(RequestsAfter(m, kStart513, expected.size()), expected);
        EXPECT_TRUE(m.service->m_mapStkSnapshot.contains(600000));
        // 513 queues the tick detail only for products 150 and 186.
        EXPECT_EQ(m.service->m_nTickNew, 0);
    }
}

TEST(CSHServiceRequest, TickDetailOfADeliveredStockEndsAtOnceOtherwiseAsksF000)
{
    Harness m(515);
    m.service->m_setTickDelivered.insert(1);
    // Stock 1 is already delivered, so no request goes out: the one request checked below belongs
    // to stock 2.
    m.service->SetTickRequest(1);
    EXPECT_EQ(m.service->m_nRequestState, CBaseService::kNoRequest);
    m.service->SetTickRequest(2);
    EXPECT_EQ(RequestsAfter(m, kStart515, 1), std::vector<std::string>{"102 4-515-2-0-61440 v0 s0"});
    EXPECT_EQ(m.service->m_requestPath.ToNodePath(), (NodePath{515, 2, 0, 0xF000}));
}

class CSHServiceHistoryWindow : public testing::TestWithParam<ZoneCase>
{
};

TEST_P(CSHServiceHistoryWindow, StoredBarsBeforeTheWindowAreAskedForInSegmentsOfOneHundred)
{
    const ZoneCase zone = GetParam();
    const auto calendar = MakeLocalCalendar(zone.zone);
    struct Case
    {
        std::uint16_t kind;
        std::int64_t window;
    };
    for (const Case c : {Case{0xF001, zone.minute1}, Case{0xF002, zone.minute5}, Case{0xF003, zone.day}}) {
        // The boundary from both sides: a bar stored one before the window start is asked for in
        // segments (105 with g100), one stored exactly at the start by a plain 102 request.
        for (const std::int64_t stored : {c.window - 1, c.window}) {
            SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(stored));
            Harness m(515);
            // The window depends on local time, so the pinned calendar must be in place before
            // AddHistRequest is called. Otherwise the machine's own zone could decide the result.
            m.service->SetLocalCalendar(calendar.get());
            const NodePath path{515, 1, 0, c.kind};
            m.StoreRecords(path, 3, static_cast<std::int32_t>(stored), 28, std::string(28, '\1'));
            m.service->AddHistRequest(1, c.kind, 0);
            const std::string head =
                " 4-515-1-0-" + std::to_string(c.kind) + " v3 s" + std::to_string(stored);
            EXPECT_EQ(RequestsAfter(m, kStart515, 1),
                      std::vector<std::string>{stored < c.window ? "105" + head + " g100" : "102" + head});
            EXPECT_EQ(m.service->m_requestPath.ToNodePath(), path);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, CSHServiceHistoryWindow, testing::Values(kShanghai, kBerlin), ZoneName);

TEST(CSHServiceRequest, HistoryFromZeroStaysAndFromMinusOneStartsFromNothing)
{
    Harness m(515);
    const NodePath path{515, 1, 0, 0xF004}; // no window: never segmented
    m.StoreRecords(path, 3, 1000, 20, std::string(20, '\1'));
    m.service->AddHistRequest(1, 0xF004, 0);
    EXPECT_EQ(m.service->m_hist.from, 0);
    m.Arrived(path);
    m.service->AddHistRequest(1, 0xF004, 5000);
    EXPECT_EQ(m.service->m_hist.from, 1000); // lowered to the stored sequence
    m.Arrived(path);
    m.service->AddHistRequest(1, 0xF004, -1);
    // The first two requests carry the stored version and sequence whatever 'from' was passed. The
    // -1 drops the stored records, so the third asks from version 0 and sequence 0.
    EXPECT_EQ(RequestsAfter(m, kStart515, 3),
              (std::vector<std::string>{"102 4-515-1-0-61444 v3 s1000", "102 4-515-1-0-61444 v3 s1000",
                                        "102 4-515-1-0-61444 v0 s0"}));
    EXPECT_TRUE(m.s.ReadAll(path).empty());
}

TEST(CSHServiceRequest, AMultiHistoryOfThreeEndsOnTheHighestCodeAndAnEmptyOneAtOnce)
{
    Harness m(515);
    m.StoreRecords(NodePath{515, 2, 0, 0xF003}, 1, 500, 28, std::string(28, '\1'));
    // The stocks are given as 3, 1, 2 but asked for in ascending code order, so the highest code
    // is the last request and its answer ends the whole set.
    m.service->SetMultiHistRequest({{3, 0}, {1, 0}, {2, 900}}, 0xF003);
    EXPECT_EQ(RequestsAfter(m, kStart515, 3),
              (std::vector<std::string>{"102 4-515-1-0-61443 v0 s0", "102 4-515-2-0-61443 v1 s500",
                                        "102 4-515-3-0-61443 v0 s0"}));
    // The 900 passed in is lowered to 500, the sequence stored for stock 2.
    EXPECT_EQ(m.service->m_mapMultiHist[2], 500);
    m.Arrived(NodePath{515, 2, 0, 0xF003});
    EXPECT_EQ(m.service->m_nRequestState, CBaseService::kMultiHistRequest);
    m.Arrived(NodePath{515, 3, 0, 0xF003});
    EXPECT_EQ(m.service->m_nRequestState, CBaseService::kNoRequest);

    // The state is forced by hand with an empty map: no node was asked for whose arrival could end
    // it, so RequestMultiHist has to end it itself.
    m.service->m_nRequestState = CBaseService::kMultiHistRequest;
    m.service->m_mapMultiHist.clear();
    m.service->RequestMultiHist();
    EXPECT_EQ(m.service->m_nRequestState, CBaseService::kNoRequest);
}

TEST(CSHServiceRequest, AListAsksTheThreeKindsTracesTheStockAndEndsOnTheDayNode)
{
    Harness m(515);
    m.StoreRecords(NodePath{515, 1, 0, 0xF002}, 2, 700, 28, std::string(28, '\1'));
    // The three values belong to kinds F001, F002 and F003 in that order. They are lowered to what
    // is stored: 900 becomes 700, and 100 becomes 0 because stock 1 has no day bars.
    m.service->SetListRequest({0, 900, 100}, 1);
    EXPECT_EQ(RequestsAfter(m, kStart515, 3),
              (std::vector<std::string>{"102 4-515-1-0-61441 v0 s0", "102 4-515-1-0-61442 v2 s700",
                                        "102 4-515-1-0-61443 v0 s0"}));
    EXPECT_EQ(m.service->m_vecList, (std::vector<std::int32_t>{0, 700, 0}));
    EXPECT_EQ(m.service->m_vecTraceNew, std::vector<std::int32_t>{1});
    EXPECT_EQ(m.service->m_requestPath.ToNodePath(), (NodePath{515, 1, 0, 0xF003}));
}

TEST(CSHServiceRequest, DownloadsOfSplitsAreServedBy513FromNothingAndRefusedBy515)
{
    {
        Harness m(515);
        m.service->AddDownRequest(1, 0xF004);
        EXPECT_EQ(m.service->m_nRequestState, CBaseService::kNoRequest);
        // F002 is accepted. Its request being the first after the start ones shows that the
        // refused F004 sent nothing.
        m.service->AddDownRequest(1, 0xF002);
        EXPECT_EQ(RequestsAfter(m, kStart515, 1), std::vector<std::string>{"102 4-515-1-0-61442 v0 s0"});
    }
    {
        Harness m(513);
        m.StoreRecords(NodePath{513, 1, 0, 0xF004}, 4, 9, 20, std::string(20, '\1'));
        m.service->AddDownRequest(1, 0xF004);
        // The store held version 4 and sequence 9, yet the request carries v0 s0: a download drops
        // the stored records and fetches the node whole.
        EXPECT_EQ(RequestsAfter(m, kStart513, 1), std::vector<std::string>{"102 4-513-1-0-61444 v0 s0"});
        EXPECT_TRUE(m.s.ReadAll(NodePath{513, 1, 0, 0xF004}).empty());
        EXPECT_EQ(m.service->m_nRequestState, CBaseService::kDownRequest);
    }
}

TEST(CSHServiceRequest, MinuteTicksAndLinkedHistoryWaitForTheirNode)
{
    Harness m(515);
    m.StoreRecords(NodePath{515, 2, 0, 0xF001}, 1, 300, 28, std::string(28, '\1'));
    m.service->SetMinTickRequest(1);
    // Answers the minute tick request, so the linked history does not find it still open.
    m.Arrived(NodePath{515, 1, 0, 0xF008});
    m.service->AddLinkedHistRequest(2, 0xF001, 800);
    EXPECT_EQ(RequestsAfter(m, kStart515, 2),
              (std::vector<std::string>{"102 4-515-1-0-61448 v0 s0", "102 4-515-2-0-61441 v1 s300"}));
    // 800 was passed; the stored sequence 300 is lower and wins.
    EXPECT_EQ(m.service->m_nLinkedHistValue, 300);
    EXPECT_EQ(m.service->m_requestPath.ToNodePath(), (NodePath{515, 2, 0, 0xF001}));
}
