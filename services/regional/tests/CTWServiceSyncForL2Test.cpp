/*
 * Tests the level-two service through its recorded requests, the frames sent to the host and the
 * log. A typical test puts a node into the store, announces it with OnReceiveNodeData and reads
 * back what went out. Time moves on the fixture's clock, and a wait ends when OnServiceTimer or a
 * new request finds it over. The stock-table tests follow a base and its XOR updates in strict
 * sequence; most of the others cover request kinds that keep one request in flight and let another
 * wait.
 */
#include "services/regional/CTWServiceSyncForL2.h"

#include "foundation/codec/CCompressManage.h"
#include "services/regional/tests/OlderServiceTestSupport.h"
#include "session/FrameRoom.h"
#include "session/LocalCalendar.h"
#include "testsupport/LogLineCheck.h"

#include <algorithm>

using namespace regionaltest;

namespace {

// Market 1 in the high half and the number in the low half: 65541 here and 65542 for kY.
constexpr std::int32_t kX = (1 << 16) | 5;
constexpr std::int32_t kY = (1 << 16) | 6;

using CTestL2 = CRecorded<CTWServiceSyncForL2>;

// A stock-table node: 72-byte rows {key, 68 value bytes} XOR-chained, packed.
std::string TableNode(const std::vector<std::pair<std::int32_t, char>>& rows)
{
    // Each row is XORed with the plain row before it, not with the packed one, so the first row
    // stands in clear and the key is chained as well. After key 1101, key 2330 is stored as 1101 ^
    // 2330 = 3415. A row dropped from the middle would garble those after it.
    std::string plain, previous;
    for (const auto& [key, fill] : rows) {
        const std::string row = Le32(static_cast<std::uint32_t>(key)) + std::string(68, fill);
        plain += previous.empty() ? row : XorBytes(row, previous);
        previous = row;
    }
    return CCompressManage::CompressData(plain);
}

class CL2Fixture : public CRegionalFixture
{
protected:
    CTestL2& Service(std::int32_t id = 102)
    {
        auto& s = Make<CTestL2>(id);
        // Zone and calendar are both pinned to eight hours east of UTC, so that the expected times
        // do not depend on the machine running the test.
        s.SetLocalTimeProvider(&offsetZone);
        s.SetCalendar(calendar.get());
        // Both directions are filled, label to code and code to stock, because a table row gets
        // its code only when both lookups succeed.
        for (const auto& [key, label] : {std::pair{kX, "1101"}, std::pair{kY, "2330"}}) {
            StkInfo info;
            info.code = key;
            info.label = label;
            s.m_mapStkInfo[key] = info;
            s.m_mapLabelCode[label] = key;
        }
        return s;
    }
    // The value bytes of the rows of 536 frames (code and first value byte).
    std::vector<std::pair<std::int32_t, char>> TableRows()
    {
        std::vector<std::pair<std::int32_t, char>> rows;
        for (const auto& [bytes, target] : h.host.messages) {
            auto frame = DecodeHostFrame(bytes);
            if (!frame || frame->subType != 536)
                continue;
            // Item 0 is the identity item and is included in count, so the rows start at item 1,
            // which lies at byte 72 + 80 = 152. The code takes the first four bytes of an item and
            // the values follow, which makes item[4] the first value byte.
            for (std::int32_t i = 1; i < frame->count; ++i) {
                const char* item = bytes.data() + 72 + 80 * i;
                std::int32_t code = 0;
                std::memcpy(&code, item, 4);
                rows.emplace_back(code, item[4]);
            }
        }
        return rows;
    }
    std::int32_t Count(std::int32_t subType)
    {
        std::int32_t n = 0;
        for (const auto& [bytes, target] : h.host.messages)
            if (auto frame = DecodeHostFrame(bytes); frame && frame->subType == subType)
                ++n;
        return n;
    }
    // The zone and the calendar are members and not locals of Service, because the service is
    // handed their addresses and uses them after Service has returned.
    COffsetZone offsetZone{8};
    std::unique_ptr<ILocalCalendar> calendar = MakeLocalCalendar("Asia/Taipei");
};

} // namespace

TEST_F(CL2Fixture, TheStartAsksForTheStockTableAndService102ForItsNotices)
{
    for (const std::int32_t id : {101, 102}) {
        SCOPED_TRACE(id);
        auto& s = Service(id);
        s.OnStart();
        const std::string svc = std::to_string(id);
        std::vector<std::string> tail{"3-" + svc + "-28690-2 0 0 1", "3-" + svc + "-28690-1 0 0 0"};
        // 28691 is 0x7013, the notice node. Service 101 must not ask for it.
        if (id == 102)
            tail.push_back("3-102-28691-1 0 0 1");
        ASSERT_GE(s.requests.size(), tail.size());
        // Only the end of the list is compared, since the start may make other requests before
        // these.
        EXPECT_EQ(std::vector<std::string>(s.requests.end() - static_cast<std::ptrdiff_t>(tail.size()),
                                           s.requests.end()),
                  tail);
        EXPECT_EQ(s.m_nLevels, 10);
        h.Type(1).m_mapService.clear();
    }
}

TEST_F(CL2Fixture, StockTableUpdatesApplyOnceInSequenceAfterTheBase)
{
    auto& s = Service();
    // The base came before any update: it is read with the first update.
    Put(NodePath{102, 0x7012, 1}, 3, 4, TableNode({{1101, 'a'}, {9999, 'b'}}));
    s.OnReceiveNodeData(NodePath{102, 0x7012, 1}, NodeInfo{}, NodeInfo{});
    // The base alone sends nothing, because it cannot be shown current until an update has been
    // seen.
    EXPECT_TRUE(h.host.messages.empty());
    Put(NodePath{102, 0x7012, 2}, 3, 5, TableNode({{1101, 1}}));
    s.OnReceiveNodeData(NodePath{102, 0x7012, 2}, NodeInfo{}, NodeInfo{});
    Put(NodePath{102, 0x7012, 2}, 3, 6, TableNode({{2330, 'c'}}));
    s.OnReceiveNodeData(NodePath{102, 0x7012, 2}, NodeInfo{}, NodeInfo{});
    // Announcing sequence 6 a second time must change nothing. Applied twice, the XOR would cancel
    // itself and turn the value 'c' of 2330 back into 0.
    s.OnReceiveNodeData(NodePath{102, 0x7012, 2}, NodeInfo{}, NodeInfo{}); // 6 again
    Put(NodePath{102, 0x7012, 2}, 3, 7, TableNode({{1101, 2}}));
    s.OnReceiveNodeData(NodePath{102, 0x7012, 2}, NodeInfo{}, NodeInfo{});
    // The base gives the first two rows; 9999 is no known label, so its code is 0. Each update
    // then sends just the rows it names, holding the merged value and not the difference: 1101
    // goes from 'a' to 'a' ^ 1 and, after sequence 7, to 'a' ^ 1 ^ 2.
    EXPECT_EQ(TableRows(), (std::vector<std::pair<std::int32_t, char>>{
                               {kX, 'a'}, {0, 'b'}, {kX, 'a' ^ 1}, {kY, 'c'}, {kX, 'a' ^ 1 ^ 2}}));
    EXPECT_EQ(s.m_nTableSequence, 7);
    // A jump from 7 to 9: both nodes asked again from nothing.
    s.requests.clear();
    // Sequence 8 never came. Updates are differences against the state before them, so 9 cannot be
    // applied to the state of 7, and the table is dropped and asked for from 0 0.
    Put(NodePath{102, 0x7012, 2}, 3, 9, TableNode({{1101, 4}}));
    s.OnReceiveNodeData(NodePath{102, 0x7012, 2}, NodeInfo{}, NodeInfo{});
    EXPECT_EQ(s.requests, (std::vector<std::string>{"3-102-28690-2 0 0 1", "3-102-28690-1 0 0 0"}));
    EXPECT_EQ(s.m_bTableBaseDone, 0);
    EXPECT_TRUE(s.m_mapTableRows.empty());
}

// A row's code is the stock whose label is the row key in decimal, as
// std::to_string writes it, and which the stock map holds; else 0. Rows in
// any order.
TEST_F(CL2Fixture, StockTableRowsTakeTheCodeOfTheLabelThatIsTheirKeyInDecimal)
{
    auto& s = Service();
    constexpr std::int32_t kNegative = (1 << 16) | 7, kPadded = (1 << 16) | 8;
    for (const auto& [code, label] : {std::pair{kNegative, "-5"}, std::pair{kPadded, "0123"}}) {
        // The label "0123" must not match the key 123, whose decimal text is "123", while "-5"
        // does match the key -5.
        s.m_mapStkInfo[code] = StkInfo{code, "", label, ""};
        s.m_mapLabelCode[label] = code;
    }
    s.m_mapLabelCode["4000"] = 777; // a label whose stock the map does not hold
    // The base is stored without being announced; the update's arrival below makes the service
    // read both, base first.
    Put(NodePath{102, 0x7012, 1}, 3, 4,
        TableNode({{-5, 'a'}, {123, 'b'}, {1101, 'c'}, {4000, 'd'}, {2330, 'e'}, {12, 'f'}, {-1101, 'g'}}));
    // The rows come in another order than in the base, which shows that an update finds its rows
    // by key and not by position.
    Put(NodePath{102, 0x7012, 2}, 3, 5, TableNode({{2330, 1}, {1101, 2}, {-5, 3}}));
    s.OnReceiveNodeData(NodePath{102, 0x7012, 2}, NodeInfo{}, NodeInfo{});
    // Code 0 covers four ways to miss: 123 against the padded label, 4000 with a label but no
    // stock, 12 with no label, and -1101, whose sign keeps it from matching "1101".
    EXPECT_EQ(TableRows(), (std::vector<std::pair<std::int32_t, char>>{{kNegative, 'a'},
                                                                       {0, 'b'},
                                                                       {kX, 'c'},
                                                                       {0, 'd'},
                                                                       {kY, 'e'},
                                                                       {0, 'f'},
                                                                       {0, 'g'},
                                                                       {kY, 'e' ^ 1},
                                                                       {kX, 'c' ^ 2},
                                                                       {kNegative, 'a' ^ 3}}));
}

TEST_F(CL2Fixture, AStockTableUpdateOfAnotherVersionResets)
{
    auto& s = Service();
    // An empty update is announced first, so that the base below is read as soon as it arrives
    // rather than with a later update.
    Put(NodePath{102, 0x7012, 2}, 3, 4, "");
    s.OnReceiveNodeData(NodePath{102, 0x7012, 2}, NodeInfo{}, NodeInfo{});
    Put(NodePath{102, 0x7012, 1}, 3, 4, TableNode({{1101, 'a'}}));
    s.OnReceiveNodeData(NodePath{102, 0x7012, 1}, NodeInfo{}, NodeInfo{});
    EXPECT_EQ(TableRows().size(), 1u);
    // The sequence, 5 after 4, would fit; only the version differs. The row count must stay at 1,
    // as a difference made against another version's base has no meaning here.
    Put(NodePath{102, 0x7012, 2}, 4, 5, TableNode({{1101, 1}}));
    s.OnReceiveNodeData(NodePath{102, 0x7012, 2}, NodeInfo{}, NodeInfo{});
    EXPECT_EQ(s.requests, (std::vector<std::string>{"3-102-28690-2 0 0 1", "3-102-28690-1 0 0 0"}));
    EXPECT_EQ(TableRows().size(), 1u);
}

// The table holds at most the rows one frame of it takes: the update that
// would add a row past them is left out with one line, and the table, out of
// step without it, is asked again.
TEST_F(CL2Fixture, AStockTableUpdatePastTheRowsOfAFrameIsLeftOutAndTheTableAskedAgain)
{
    auto& s = Service();
    std::vector<std::pair<std::int32_t, char>> base;
    // Builds one row fewer than the table may hold, leaving room for exactly one new key.
    for (std::size_t k = 0; k + 1 < CTWServiceSyncForL2::MaxTableRows(); ++k)
        base.emplace_back(100000 + static_cast<std::int32_t>(k), 'a');
    Put(NodePath{102, 0x7012, 1}, 3, 4, TableNode(base));
    // Key 100000 is already in the table and 1101 is new, so this update takes the last free
    // place.
    Put(NodePath{102, 0x7012, 2}, 3, 5, TableNode({{100000, 1}, {1101, 2}})); // fills the table
    Put(NodePath{102, 0x7012, 2}, 3, 6, TableNode({{100000, 4}}));
    // Key 100001 is present and only 2330 is new, yet the whole update is left out: no row with
    // 'a' ^ 8 may appear among the frames. Sequence 8 needs 7 before it and falls with it.
    Put(NodePath{102, 0x7012, 2}, 3, 7, TableNode({{100001, 8}, {2330, 16}})); // one row too many
    Put(NodePath{102, 0x7012, 2}, 3, 8, TableNode({{100000, 32}}));
    logcheck::CLogLines lines;
    // One announcement is enough for all four stored updates, which are taken in sequence order.
    s.OnReceiveNodeData(NodePath{102, 0x7012, 2}, NodeInfo{}, NodeInfo{});
    const auto rows = TableRows();
    ASSERT_EQ(rows.size(), base.size() + 3);
    // Keys without a stock have code 0. The new row of 1101 starts from zero bytes, so its value
    // is the update's own 2.
    EXPECT_EQ(std::vector(rows.end() - 3, rows.end()),
              (std::vector<std::pair<std::int32_t, char>>{{0, 'a' ^ 1}, {kX, 2}, {0, 'a' ^ 1 ^ 4}}));
    EXPECT_EQ(s.requests, (std::vector<std::string>{"3-102-28690-2 0 0 1", "3-102-28690-1 0 0 0"}));
    EXPECT_TRUE(s.m_mapTableRows.empty());
    const std::string& log = lines.Since();
    const std::string line = "stock table of service 102: updates 7-8 left out";
    // One line has to cover both updates as a range. The searches after it make sure that it is
    // not repeated and that the general out-of-step line is not logged on top.
    const auto at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log.substr(0, 2000);
    EXPECT_EQ(log.find(line, at + 1), std::string::npos);
    EXPECT_EQ(log.find("out of step"), std::string::npos);
}

// A base past the rows one frame of the table takes (its identity item and a
// row an 80-byte item): the rows past them are left out with one line. An
// update that would add a row past them is left out too, with one line, and
// the table is not asked again, since its base would come back as large; only
// an update of another version asks for it again.
TEST_F(CL2Fixture, AStockTableBasePastTheRowsOfAFrameIsCutAndNotAskedAgain)
{
    auto& s = Service();
    // One item of the frame is taken by the identity item, hence the 1 subtracted.
    const std::size_t bound = FrameRoom::MaxItems(80) - 1;
    std::vector<std::pair<std::int32_t, char>> base;
    // The keys run from 100000 to 100000 + bound + 4, so the last five are past the limit.
    for (std::size_t k = 0; k < bound + 5; ++k)
        base.emplace_back(100000 + static_cast<std::int32_t>(k), 'a');
    Put(NodePath{102, 0x7012, 1}, 3, 4, TableNode(base));
    // Changing a row that was kept needs no new place, so a table that was cut still takes this
    // update.
    Put(NodePath{102, 0x7012, 2}, 3, 5, TableNode({{100000, 1}})); // a row the table holds
    s.OnReceiveNodeData(NodePath{102, 0x7012, 2}, NodeInfo{}, NodeInfo{});
    auto rows = TableRows();
    ASSERT_EQ(rows.size(), bound + 1);
    // The last row is left out of the count because it comes from the update; the rows before it
    // must be exactly the bound rows of the base.
    EXPECT_EQ(std::count(rows.begin(), rows.end() - 1, std::pair<std::int32_t, char>{0, 'a'}),
              static_cast<std::ptrdiff_t>(bound));
    EXPECT_EQ(rows.back(), (std::pair<std::int32_t, char>{0, 'a' ^ 1}));
    EXPECT_EQ(s.m_mapTableRows.size(), bound);
    // The first key past the bound must be missing, which shows that the rows are cut from the
    // end.
    EXPECT_EQ(s.m_mapTableRows.count(100000 + static_cast<std::int32_t>(bound)), 0u);
    EXPECT_EQ(log.Count("stock table of service 102: 5 of the " + std::to_string(bound + 5) +
                        " rows of its base left out"),
              1);
    // Each turn brings a new key, 900006 to 900009, for which there is no place. Asking again
    // would fetch the same oversized base each time, so the requests must stay empty throughout.
    for (std::int32_t sequence = 6; sequence <= 9; ++sequence) {
        Put(NodePath{102, 0x7012, 2}, 3, sequence, TableNode({{900000 + sequence, 2}}));
        s.OnReceiveNodeData(NodePath{102, 0x7012, 2}, NodeInfo{}, NodeInfo{});
    }
    EXPECT_TRUE(s.requests.empty());
    EXPECT_EQ(TableRows().size(), bound + 1);
    EXPECT_EQ(s.m_mapTableRows.size(), bound);
    // Only the first of the four updates is logged. The total of 2 below is this line and the one
    // about the base.
    EXPECT_EQ(log.Count("stock table of service 102: updates 6-6 left out"), 1);
    EXPECT_EQ(log.Count("left out"), 2);
    // Another version can bring a smaller base, so here asking again makes sense even for a table
    // that was cut.
    Put(NodePath{102, 0x7012, 2}, 4, 10, TableNode({{100000, 4}}));
    s.OnReceiveNodeData(NodePath{102, 0x7012, 2}, NodeInfo{}, NodeInfo{});
    EXPECT_EQ(s.requests, (std::vector<std::string>{"3-102-28690-2 0 0 1", "3-102-28690-1 0 0 0"}));
}

TEST_F(CL2Fixture, OrderByOrderSwitchesStockWithARemovePushAndFiltersByTime)
{
    auto& s = Service();
    // The second argument is a time: of the records at 10, 20 and 30 below, only those after 15
    // are to be sent.
    s.AddZbwtRequest(kX, 15);
    const NodePath x = MakeSyncPath("1101", 102, 66, 0);
    ASSERT_EQ(s.requests.size(), 1u);
    EXPECT_EQ(s.requests[0], x.ToString() + " 0 0 1");
    auto record = [](std::int32_t t) {
        return Le32(1) + Le32(static_cast<std::uint32_t>(t)) + std::string(8, '\2');
    };
    Put(x, 1, 1, record(10) + record(20) + record(30));
    NodeInfo same{};
    s.OnReceiveNodeData(x, same, same);
    auto frames = Frames(303, 560);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].count, 2);
    EXPECT_EQ(frames[0].bytes, 232u);
    ASSERT_EQ(frames[0].records.size(), 2u);
    // The eight filler bytes of a record are read as one 4-byte, one 2-byte and two 1-byte fields:
    // 0x02020202, 0x0202, 2 and 2.
    EXPECT_EQ(frames[0].records[0].Ints("values"),
              (std::vector<std::int64_t>{1, 20, 0x02020202, 0x0202, 2, 2}));
    EXPECT_EQ(frames[0].records[1].Ints("values")[1], 30);
    // Order-by-order requests are pushed, so changing the stock must also cancel the push of the
    // old one, or its records would keep coming.
    s.AddZbwtRequest(kY, 0);
    EXPECT_EQ(s.removed, (std::vector<std::string>{x.ToString()}));
    EXPECT_EQ(s.requests.back(), MakeSyncPath("2330", 102, 66, 0).ToString() + " 0 0 1");
    // A stock outside the stock table asks for nothing and releases the kind.
    s.OnReceiveInvalidNode(MakeSyncPath("2330", 102, 66, 0));
    // 0x50005 is market 5, number 5, which neither stock map holds. A kind left busy here would
    // block the requests after it until the time-out.
    s.AddZbwtRequest(0x50005, 0);
    EXPECT_EQ(log.Count("order-by-order data not asked"), 1);
    EXPECT_EQ(s.m_zbwt.busy, 0);
}

// Level-2 records (types 58-60) of a stock outside the stock table: nothing
// is asked, one log line names the stock and the type, and the kind is free.
TEST_F(CL2Fixture, LevelTwoRecordsOfAStockOutsideTheTableAskForNothing)
{
    struct Case
    {
        std::int32_t type;
        // Pointers to members let one loop run the same steps over the three kinds, each with its
        // own slot and start method.
        RegionalRequestSlot& (CTWServiceSyncForL2::*slot)();
        void (CTWServiceSyncForL2::*start)();
        const char* logged;
    };
    const Case cases[] = {
        {58, &CTWServiceSyncForL2::L2OrderStatSlot, &CTWServiceSyncForL2::StartL2OrderStatRequest,
         "stock 327685 is not in the stock table: type 58 not asked"},
        {59, &CTWServiceSyncForL2::L2TransactStatSlot, &CTWServiceSyncForL2::StartL2TransactStatRequest,
         "stock 327685 is not in the stock table: type 59 not asked"},
        {60, &CTWServiceSyncForL2::L2BigOrderSlot, &CTWServiceSyncForL2::StartL2BigOrderRequest,
         "stock 327685 is not in the stock table: type 60 not asked"},
    };
    auto& s = Service();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        RegionalRequestSlot& slot = (s.*c.slot)();
        slot.code = 0x50005; // market 5, code 5: not in the table
        slot.time = 0;
        (s.*c.start)();
        EXPECT_TRUE(s.requests.empty());
        EXPECT_EQ(log.Count(c.logged), 1);
        // The slot is fetched anew after the start instead of going through the earlier reference.
        EXPECT_EQ((s.*c.slot)().inFlight, 0);
        // The kind is free: a known stock goes out at once.
        (s.*c.slot)().code = kX;
        (s.*c.start)();
        // Checked with ASSERT because the next line reads requests[0].
        ASSERT_FALSE(s.requests.empty());
        EXPECT_EQ(s.requests[0],
                  MakeSyncPath("1101", 102, static_cast<std::uint16_t>(c.type), 0).ToString() + " 0 0 0");
        s.requests.clear();
    }
}

// Order-by-order data (66) and open interest (67): a request that gets no
// answer gives up after 30 s on the service's clock, through the service
// timer, and the waiting request goes out.
TEST_F(CL2Fixture, OrderByOrderAndOpenInterestTimeOutThroughTheServiceTimer)
{
    struct Case
    {
        std::int32_t type;
        std::string first;
        std::string second;
    };
    const std::vector<Case> cases = {
        {66, MakeSyncPath("1101", 102, 66, 0).ToString() + " 0 0 1",
         MakeSyncPath("2330", 102, 66, 0).ToString() + " 0 0 1"},
        {67, MakeSyncPath("1101", 102, 67, 0).ToString() + " 0 0 0",
         MakeSyncPath("2330", 102, 67, 0).ToString() + " 0 0 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto& s = Service();
        if (c.type == 66) {
            s.AddZbwtRequest(kX, 0);
            s.AddZbwtRequest(kY, 0);
        } else {
            // Open interest is asked for by the decimal number of the label, 1101, and not by the
            // stock key kX.
            s.AddCCLRequest(1101, 20240102);
            s.AddCCLRequest(2330, 20240102);
        }
        EXPECT_EQ(s.requests, std::vector<std::string>{c.first});
        // One millisecond short of 30 s the request still waits; at exactly 30 s it is given up.
        h.clock.Advance(29'999);
        s.OnServiceTimer();
        EXPECT_EQ(s.requests, std::vector<std::string>{c.first}) << "still waiting for its answer";
        h.clock.Advance(1);
        s.OnServiceTimer();
        EXPECT_EQ(s.requests, (std::vector<std::string>{c.first, c.second}));
        // The first one's late answer ends nothing: the second is still in flight.
        const CL2RequestKind& kind = c.type == 66 ? s.m_zbwt : s.m_ccl;
        EXPECT_TRUE(kind.Busy());
        // Cuts the expected request at its first blank, which leaves the path without version,
        // sequence and push flag.
        EXPECT_EQ(kind.InFlightPath().ToString(), c.second.substr(0, c.second.find(' ')));
        h.Type(1).m_mapService.clear();
    }
}

TEST_F(CL2Fixture, BigOrdersGoOutOneAtATimeAndTimeOut)
{
    auto& s = Service();
    auto& slot = s.L2BigOrderSlot();
    slot.code = kX;
    slot.time = 100;
    s.StartL2BigOrderRequest();
    EXPECT_EQ(s.L2BigOrderSlot().inFlight, 1);
    const NodePath x = MakeSyncPath("1101", 102, 60, 0);
    EXPECT_EQ(s.requests.back(), x.ToString() + " 0 0 0");
    // The slot is only filled here, with no start call; the timer has to pick the stock up once
    // the request for kX has timed out.
    s.L2BigOrderSlot().code = kY;
    EXPECT_EQ(s.requests.size(), 1u);
    // No answer in 30 s: the kind gives up and the waiting request goes out.
    h.clock.Advance(29'000);
    s.OnServiceTimer();
    EXPECT_EQ(s.requests.size(), 1u);
    h.clock.Advance(1'000);
    s.OnServiceTimer();
    EXPECT_EQ(s.requests.back(), MakeSyncPath("2330", 102, 60, 0).ToString() + " 0 0 0");
    // The answer of Y: one 533 frame.
    Put(MakeSyncPath("2330", 102, 60, 0), 1, 1, Le32(1'700'028'800) + std::string(216, '\1'));
    s.OnReceiveNodeData(MakeSyncPath("2330", 102, 60, 0), NodeInfo{}, NodeInfo{});
    EXPECT_EQ(Count(533), 1);
    // The answer frees the kind as a time-out does, so a later request need not wait 30 s.
    EXPECT_EQ(s.m_bigOrder.busy, 0);
}

TEST_F(CL2Fixture, TheTimerRunsTheLevelTwoKindsAndTheStatisticsBlocksTimeOuts)
{
    auto& s = Service();
    s.L2BigOrderSlot().code = kX;
    s.StartL2BigOrderRequest();
    s.L2BigOrderSlot().code = kY;
    s.BestAskBidSlot().code = kX;
    s.StartBestAskBidRequest();
    s.BestAskBidSlot().code = kY;
    // The first requests, both for kX, are dropped so that the check sees only what the timer
    // starts.
    s.requests.clear();
    h.clock.Advance(CTWServiceSync::kBlockTimeoutMs);
    s.OnServiceTimer();
    // The 6 in the first two paths is the low half of kY; kX would show 5. The statistics blocks
    // are asked for before the level-two kind, and a single timer call serves both.
    EXPECT_EQ(s.requests, (std::vector<std::string>{"4-102-28673-6-54 0 0 1", "4-102-28673-6-55 0 0 1",
                                                    MakeSyncPath("2330", 102, 60, 0).ToString() + " 0 0 0"}));
}

TEST_F(CL2Fixture, AStatisticsUpdateSendsBothHalves)
{
    auto& s = Service();
    const NodePath path = MakeSyncPath("1101", 102, 61, 0);
    // A single node of type 61 feeds two frames, orders as 534 and transactions as 535.
    Put(path, 1, 1, std::string(864, '\0'));
    s.OnReceiveNodeData(path, NodeInfo{}, NodeInfo{});
    auto orders = Frames(303, 534);
    auto transactions = Frames(303, 535);
    ASSERT_EQ(orders.size(), 1u);
    ASSERT_EQ(transactions.size(), 1u);
    EXPECT_EQ(orders[0].count, 3);
    EXPECT_EQ(transactions[0].count, 3);
}

TEST_F(CL2Fixture, NoticesWaitOneDeepAndTimeOut)
{
    auto& s = Service();
    // A negative number is refused at once and must not occupy the kind, or notice 5 would have to
    // wait.
    s.AddNoticeRequest(-1);
    EXPECT_TRUE(s.requests.empty());
    s.AddNoticeRequest(5);
    // Notice 7 waits behind 5 and is then replaced by 9, as there is only one waiting place. That
    // is why 7 is never asked for.
    s.AddNoticeRequest(7);
    s.AddNoticeRequest(9);
    EXPECT_EQ(s.requests, (std::vector<std::string>{"3-102-28691-2 1 5 0"}));
    Put(NodePath{102, 0x7013, 2}, 1, 5, "body of 5");
    NodeInfo answer{};
    // The answer's info carries the notice number as its sequence, just as the request carries it
    // in the sequence position.
    answer.sequence = 5;
    s.OnReceiveNodeData(NodePath{102, 0x7013, 2}, NodeInfo{}, answer);
    EXPECT_EQ(s.requests.back(), "3-102-28691-2 1 9 0");
    auto bodies = Frames(303, 552);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0].count, 5);
    EXPECT_EQ(bodies[0].records[0].Text("body"), "body of 5");
    // Notice 9 never answers: after 30 s the kind is free again.
    s.AddNoticeRequest(11);
    // Notice 11 waits behind 9, and the end of that wait sends it out.
    h.clock.Advance(30'000);
    s.OnServiceTimer();
    EXPECT_EQ(s.requests.back(), "3-102-28691-2 1 11 0");
    // A waiting number 0 is never started by an answer.
    s.AddNoticeRequest(0);
    // The invalid node ends notice 11 and frees the kind. The last request staying at 11 shows
    // that the waiting 0 was not sent.
    s.OnReceiveInvalidNode(NodePath{102, 0x7013, 2});
    EXPECT_EQ(s.requests.back(), "3-102-28691-2 1 11 0");
}

TEST_F(CL2Fixture, ANoticeIndexIsSentWholeAndItsTitlesLoggedBounded)
{
    auto& s = Service();
    auto record = [](std::int32_t n, const std::string& title) {
        std::string r = Le32(static_cast<std::uint32_t>(n)) + Le32(1'700'000'000) + title;
        // An index record is 268 bytes: number, time and 260 bytes of title. The 300-letter title
        // is cut there and fills its field with no zero byte at the end, so the reader has to stop
        // at the field's edge.
        r.resize(268, '\0');
        return r;
    };
    Put(NodePath{102, 0x7013, 1}, 1, 1, record(1, "first") + record(2, std::string(300, 'T')));
    s.OnReceiveNodeData(NodePath{102, 0x7013, 1}, NodeInfo{}, NodeInfo{});
    auto frames = Frames(303, 551);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].count, 2);
    ASSERT_EQ(frames[0].records.size(), 2u);
    EXPECT_EQ(frames[0].records[0].Text("title"), "first");
    EXPECT_EQ(frames[0].records[1].Int("number"), 2);
    EXPECT_EQ(log.Count(Gbk("收到公告索引数据条数:2")), 1);
    // Second 1700000000 is 22:13:20 UTC on 14 November 2023, which is 06:13:20 the next day in the
    // pinned zone.
    EXPECT_EQ(log.Count(Gbk("序列号:1,时间:2023/11/15 06:13:20,公告标题:first")), 1);
    // A run of 120 letters is found and one of 121 is not, so the logged title is cut at exactly
    // 120.
    EXPECT_EQ(log.Count(std::string(120, 'T')), 1);
    EXPECT_EQ(log.Count(std::string(121, 'T')), 0);
    h.host.messages.clear();
    // 100 bytes are less than one 268-byte record, so no frame may go out, not even an empty one.
    Put(NodePath{102, 0x7013, 1}, 2, 1, std::string(100, '\1'));
    s.OnReceiveNodeData(NodePath{102, 0x7013, 1}, NodeInfo{}, NodeInfo{});
    EXPECT_TRUE(h.host.messages.empty());
}

// After an answer, and after a time-out, the same stock's open interest can be
// asked for again.
TEST_F(CL2Fixture, OpenInterestOfTheSameStockIsAskedAgainAfterAnAnswerOrATimeOut)
{
    auto& s = Service();
    const NodePath path = MakeSyncPath("1101", 102, 67, 0);
    const std::string asked = path.ToString() + " 0 0 0";
    const std::string again = path.ToString() + " 1 1 0"; // with what the store holds now
    s.AddCCLRequest(1101, 20240105);
    Put(path, 1, 1, Le32(20240108) + std::string(12, '\1'));
    s.OnReceiveNodeData(path, NodeInfo{}, NodeInfo{});
    ASSERT_EQ(s.m_ccl.busy, 0);
    s.AddCCLRequest(1101, 20240108);
    EXPECT_EQ(s.requests, (std::vector<std::string>{asked, again})) << "asked again after the answer";

    // No answer in 30 s: the next ask of the same stock goes out.
    h.clock.Advance(CL2RequestKind::kTimeoutMs);
    // The test makes no call of OnServiceTimer here, so the new request itself has to notice that
    // the old one's time is up.
    s.AddCCLRequest(1101, 20240108);
    EXPECT_EQ(s.requests, (std::vector<std::string>{asked, again, again}))
        << "asked again after the time-out";
    EXPECT_TRUE(s.m_ccl.Busy());
}

TEST_F(CL2Fixture, OpenInterestAsksByTheDecimalCodeAndIgnoresARepeat)
{
    auto& s = Service();
    s.AddCCLRequest(1101, 20240105);
    // The date differs but the stock is the same and still in flight, so the second call adds no
    // request.
    s.AddCCLRequest(1101, 20240106);
    const NodePath path = MakeSyncPath("1101", 102, 67, 0);
    EXPECT_EQ(s.requests, (std::vector<std::string>{path.ToString() + " 0 0 0"}));
    auto record = [](std::int32_t date) {
        return Le32(static_cast<std::uint32_t>(date)) + std::string(12, '\1');
    };
    // Each record is 16 bytes, a date and 12 filler bytes, and the dates lie on both sides of the
    // requested 20240105.
    Put(path, 1, 1, record(20240104) + record(20240108) + record(20240109));
    s.OnReceiveNodeData(path, NodeInfo{}, NodeInfo{});
    auto frames = Frames(303, 562);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].count, 3);
    EXPECT_EQ(s.m_ccl.busy, 0);
}
