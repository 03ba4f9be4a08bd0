// The data-request router (host command 202) with recording services of each
// kind: one table of the request types and what each reaches, the refusals of
// services of another kind, and a truncated record of every form.
#include "DriverTestSupport.h"
#include "hostlink/wire/ReSendRequest.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <set>

using namespace drivertest;

namespace {

// 2023-11-15 06:13:20 in the tests' time zone (Asia/Shanghai).
constexpr std::int32_t kTime = 1700000000;

// Gives a test one driver with running and stopped services behind the market labels that the
// requests use. The services record what reaches them, so a request is judged by the events it
// leaves. Slots, queues and settings live in the harness and carry over from one Send to the next;
// a test that needs a clean start builds a new Router.
class Router
{
public:
    Router()
    {
        // The number is the service id that begins a recorded event, the text is the market label
        // that begins a request's stock label. SH600000 is thus looked up as stock 600000 of 513,
        // while SH999999 finds no stock there.
        auto& sh = h.Add<CMainlandService>(513, "SH");
        sh.AddStock("600000", 600000, "PFYH");
        sh.AddStock("600001", 600001, "HDGS");
        // 101 and 102 are of the same kind, yet type 42 must reach 101 and not 102, and type 62
        // must reach 102 and not 101. Both are needed to show that the kind alone does not decide.
        h.Add<CRegionalL2Service>(101, "SZ").AddStock("000001", 1, "PAYH");
        h.Add<CRegionalL2Service>(102, "TW").AddStock("2330", 2330, "TSMC");
        h.Add<CRegionalService>(60, "TF");
        h.Add<CRegionalService>(53, "TX");
        auto& hk = h.Add<CPlainService>(8801, "HK");
        // With this type id the stock is searched by the whole label, so it is added as HK00700
        // with the market prefix, while the stocks of the other markets are added without one.
        hk.m_nTypeID = 8888;
        hk.AddStock("HK00700", 700);
        h.Add<CPlainService>(2051, "C1");
        // The last argument adds the service as not running: C0600000 then names a market that
        // exists but must get no event.
        h.Add<CPlainService>(2050, "C0", false);
        h.Add<CPlainService>(15, "CV");
        h.Add<CPlainService>(5, "QL", false);
        h.Add<CPlainService>(14, "QQ", false);
        // The last digit of the id makes the label, so 2056 becomes K6 and 2061 becomes K1; the
        // refusal test gives its replacements the same labels.
        for (int id : {2056, 2061, 2062, 2063, 2064})
            h.Add<CContentService>(id, "K" + std::to_string(id % 10));
    }
    // Clears events and log first, so what is returned and what stands in h.log afterwards belong
    // to this request alone. The events come back as a copy; the log lines have to be read before
    // the next Send.
    Events Send(std::int32_t type, const std::string& record)
    {
        h.events.clear();
        h.log.clear();
        h.driver->xReSend(type, record);
        return h.events;
    }
    CDriverHarness h;
};

// One request with its complete outcome. The events are compared as a whole, order included, so a
// row with an empty list states that nothing at all was recorded.
struct Case
{
    const char* name;
    std::int32_t type;
    std::string record;
    Events events;
    int lines = 0; // info lines written
};

using resend::BuildLabelList;
using resend::BuildSingleStock;

// Two tests walk the same rows, so the list is built once, on the first call, and handed out by
// reference. An event of a service begins with its id, followed by the call and its arguments.
// Periods appear as 61441 to 61443, which is 0xF001 to 0xF003: types 10, 3 and 4 choose them in
// that order, and in a multi-chart record a period of 3 gives 61442 and 4 gives 61443.
const std::vector<Case>& Cases()
{
    // Some rows need working out. A trace adds its values until a negative one, so 5, 7, -1, 9
    // gives 12; in the row with three labels each known stock gets 0 instead of a sum. Chip kinds
    // are mapped, 52 to 33 and 55 to 34, and 99 is dropped. An extended-data label keeps 11 bytes,
    // so SH6000001234 arrives as SH600000123. kTime must give 20231115 although it is still 14
    // November in UTC, so the date has to be the local one.
    static const std::vector<Case> cases = {
        {"history 10", 10, BuildSingleStock("SH600000", 100), {"513 hist 600000 61441 100"}, 1},
        {"history 3", 3, BuildSingleStock("SH600000", 100), {"513 hist 600000 61442 100"}, 1},
        {"history 4", 4, BuildSingleStock("SH600000", 100), {"513 hist 600000 61443 100"}, 1},
        {"linked 28", 28, BuildSingleStock("SH600000", 100), {"513 linked 600000 61441 100"}, 1},
        {"linked 29", 29, BuildSingleStock("SH600000", 100), {"513 linked 600000 61442 100"}, 1},
        {"linked 30", 30, BuildSingleStock("SH600000", 100), {"513 linked 600000 61443 100"}, 1},
        {"unknown stock", 10, BuildSingleStock("SH999999", 100), {}, 0},
        {"market not running", 10, BuildSingleStock("C0600000", 100), {}, 0},
        {"whole label for 8888", 10, BuildSingleStock("HK00700", 5), {"8801 hist 700 61441 5"}, 1},
        {"16-byte label without NUL", 10, BuildSingleStock("SH600000ABCDEFGH", 5), {}, 0},
        {"minute ticks", 27, BuildSingleStock("SH600000", 0), {"513 mintick 600000"}, 1},
        {"linked minute ticks", 31, BuildSingleStock("SH600000", 0), {"513 linkedmintick 600000"}, 1},
        {"trace of 11", 1, resend::BuildTraceList({}, Events(11, "SH600000")), {}, 1},
        {"trace of 0", 1, resend::BuildTraceList({}, {}), {}, 0},
        {"trace value 5+7 stops at -1",
         1,
         resend::BuildTraceList({5, 7, -1, 9, 1, 1, 1, 1}, {"SH600000"}),
         {"513 trace 600000 value 12"},
         1},
        // Summed wide and held at the largest int32 (a sum wrapped round would
        // be negative, or 0, which the services read as "no value").
        {"trace value of one past the largest int32",
         1,
         resend::BuildTraceList({1, INT32_MAX, -1, 0, 0, 0, 0, 0}, {"SH600000"}),
         {"513 trace 600000 value 2147483647"},
         1},
        {"trace value of 2^32",
         1,
         resend::BuildTraceList({INT32_MAX, INT32_MAX, 2, -1, 0, 0, 0, 0}, {"SH600000"}),
         {"513 trace 600000 value 2147483647"},
         1},
        {"trace value of eight largest int32s",
         1,
         resend::BuildTraceList(
             {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
             {"SH600000"}),
         {"513 trace 600000 value 2147483647"},
         1},
        {"trace value of the largest int32 alone",
         1,
         resend::BuildTraceList({INT32_MAX, 0, 0, 0, 0, 0, 0, 0}, {"SH600000"}),
         {"513 trace 600000 value 2147483647"},
         1},
        {"trace value stops at the least int32",
         1,
         resend::BuildTraceList({3, INT32_MIN, 5, 0, 0, 0, 0, 0}, {"SH600000"}),
         {"513 trace 600000 value 3"},
         1},
        {"trace of two markets",
         1,
         resend::BuildTraceList({5, 7, 0, 0, 0, 0, 0, 0}, {"SH600000", "SZ000001", "SH999999"}),
         {"101 trace 1 value 0", "513 trace 600000 value 0"},
         1},
        {"multi-chart of ticks",
         33,
         resend::BuildMultiChart33(1, {11}, {"SH600000"}),
         {"513 trace 600000 value 0"},
         1},
        {"multi-chart 33",
         33,
         resend::BuildMultiChart33(3, {11, 22}, {"SH600000", "SH600001"}),
         {"513 setmulti 61442 600000@11,600001@22"},
         2},
        {"multi-chart 33 of an unknown period", 33, resend::BuildMultiChart33(7, {11}, {"SH600000"}), {}, 1},
        {"multi-chart 57 of two kinds",
         57,
         resend::BuildMultiChart57({3, 4}, {11, 22}, {"SH600000", "SH600001"}),
         {"513 addmulti 61442 600000@11", "513 addmulti 61443 600001@22"},
         2},
        {"multi-chart of 26", 33, resend::BuildMultiChart33(3, {}, Events(26, "SH600000")), {}, 0},
        {"period list", 34, resend::BuildPeriodList("SH600000", 3, 4, 10), {"513 list 600000 3,4,10"}, 1},
        {"best bid and ask", 35, BuildSingleStock("SZ000001", 9), {"101 start bestaskbid 1 61443 9"}, 1},
        {"historical ticks", 36, BuildSingleStock("SZ000001", 9), {"101 start histick 1 61443 9"}, 1},
        {"trade counts", 37, BuildSingleStock("SZ000001", 9), {"101 start tradestat 1 0 0"}, 1},
        {"order queue", 38, BuildSingleStock("SZ000001", 9), {"101 start orderqueue 1 0 0"}, 1},
        {"regional level 2 of another market", 35, BuildSingleStock("SH600000", 9), {}, 0},
        {"mainland big orders", 42, BuildSingleStock("SH600000", 7), {"513 l2big 600000 7"}, 0},
        {"mainland order statistics", 43, BuildSingleStock("SH600000", 7), {"513 l2order 600000 7"}, 0},
        {"mainland transactions", 44, BuildSingleStock("SH600000", 7), {"513 l2transact 600000 7"}, 0},
        {"regional big orders", 42, BuildSingleStock("SZ000001", 7), {"101 start l2big 1 0 7"}, 0},
        {"level 2 outside sh and sz", 42, BuildSingleStock("TW2330", 7), {}, 0},
        {"type 45 does nothing", 45, BuildSingleStock("SH600000", 7), {}, 0},
        {"open interest mainland", 64, BuildSingleStock("SH600000", kTime), {"513 ccl 600000 20231115"}, 0},
        {"open interest regional", 64, BuildSingleStock("SZ000001", kTime), {"101 ccl 1 20231115"}, 0},
        {"content resend 12", 12, "", {"2051 host 0 0"}, 0},
        {"content resend of a stopped service", 13, "", {}, 0},
        {"content resend of a missing service", 21, "", {}, 0},
        {"content value", 22, resend::BuildValue(42), {"15 host 1 42"}, 0},
        {"extended data", 23, resend::BuildExtData("SH600000", 1, 2, 3, 4), {"2056 ext 1 2 SH600000 3 4"}, 1},
        {"extended data label of 11",
         23,
         resend::BuildExtData("SH6000001234", 1, 2, 3, 4),
         {"2056 ext 1 2 SH600000123 3 4"},
         1},
        {"chips",
         24,
         resend::BuildChips(3, "SZ000001", {52, 55, 99}, {1, 2, 3}),
         {"101 chips 1 33:1,34:2"},
         0},
        {"chips of none", 24, resend::BuildChips(0, "SZ000001", {52}, {1}), {}, 0},
        {"stock list", 25, resend::BuildTimeRange(930, 1500), {"2061 stocklist 930 1500"}, 1},
        {"quote list service check", 26, "", {}, 0},
        {"institutional investors",
         32,
         resend::BuildInstitutional(2, 3, "foreign"),
         {"60 tfinst 2 3 foreign"},
         1},
        {"indicator",
         40,
         BuildLabelList({"SH600000", "SZ000001", "HK00700", "SH600000"}),
         {"2063 sorrel4 SH600000=769:600000,SZ000001=770:1"},
         3},
        {"indicator labels of 12 bytes without NUL",
         40,
         BuildLabelList({"SH6000001234", "SZ000001"}),
         {"2063 sorrel4 SH6000001234=769:600000123,SZ000001=770:1"},
         2},
        {"indicator stock", 41, BuildSingleStock("SZ000001", 0), {"2063 zt4current 1 770"}, 0},
        {"indicator stock of another market", 41, BuildSingleStock("TW2330", 0), {}, 0},
        {"index days", 51, BuildSingleStock("SZ000001", 5), {"2062 indexhist 2 1 5"}, 0},
        {"text key", 56, resend::BuildTextKey("600000"), {"2064 text 600000"}, 0},
        {"inner and outer volume", 59, BuildSingleStock("QQ000001", 5), {"2064 nwpc QQ000001 61443 5"}, 0},
        {"inner and outer volume 60", 60, BuildSingleStock("QQ000001", 5), {"2064 nwpc QQ000001 61441 5"}, 0},
        {"inner and outer volume of another market", 60, BuildSingleStock("SH600000", 5), {}, 0},
        {"notice", 61, resend::BuildSequence(77), {"102 notice 77"}, 0},
        {"order by order", 62, BuildSingleStock("TW2330", 5), {"102 zbwt 2330 5"}, 0},
        {"order by order of 101", 62, BuildSingleStock("SZ000001", 5), {}, 0},
        {"money flow", 63, "", {"101 zjl", "102 zjl", "53 zjl"}, 0},
        {"cancel push off product 61", 65, BuildLabelList({"SH600000"}), {}, 0},
        {"download ticks", 1003, "", {"download ticks"}, 0},
        {"download history", 1004, "", {"download history"}, 0},
        {"download page", 1005, "", {"download page"}, 0},
        {"refused 39", 39, BuildSingleStock("SH600000", 5), {}, 0},
        {"nothing 2", 2, BuildSingleStock("SH600000", 5), {}, 0},
        {"nothing 1002", 1002, "", {}, 0},
    };
    return cases;
}

} // namespace

// Each row must yield exactly its events and its number of log lines, with no refusal among the
// lines. This also separates dropping from refusing: a trace of 11 labels writes its one info line
// and reaches no service, but is not logged as refused.
TEST(CWrenStockDriver, EveryRequestTypeReachesItsService)
{
    for (const auto& c : Cases()) {
        // A new Router for each row, because a request can leave something behind in a service,
        // such as a queued chart, that could change the outcome of the next row.
        Router r;
        EXPECT_EQ(r.Send(c.type, c.record), c.events) << c.name;
        EXPECT_EQ(static_cast<int>(r.h.log.size()), c.lines) << c.name;
        // Searching backwards from position 0 can match only at the start of the line, so npos
        // means that the line does not begin with the refusal word.
        for (const auto& line : r.h.log)
            EXPECT_EQ(line.rfind("refused", 0), std::string::npos) << c.name << ": " << line;
    }
}

// Pins the log text byte for byte in three shapes: a line with code, label, name and time of the
// stock, a fixed line for a trace, and a line for extended data that gives the service id but 0
// and empty texts for the stock.
TEST(CWrenStockDriver, InfoLinesCarryTheStockAndTheTime)
{
    Router r;
    r.Send(10, BuildSingleStock("SH600000", 100));
    // A wrong size has to end the test here, since log[0] is read next. The expected text is split
    // into several literals because a hex escape swallows every hex digit after it: \xb7 directly
    // followed by the digit 1 would be read as one longer escape.
    ASSERT_EQ(r.h.log.size(), 1u);
    // 收到历史1分钟数据请求市场id=513, 代码=600000, lab=600000, 名称=PFYH, 时间=100
    EXPECT_EQ(r.h.log[0],
              "\xca\xd5\xb5\xbd\xc0\xfa\xca\xb7"
              "1\xb7\xd6\xd6\xd3\xca\xfd\xbe\xdd\xc7\xeb\xc7\xf3"
              "\xca\xd0\xb3\xa1id=513, \xb4\xfa\xc2\xeb=600000, lab=600000, \xc3\xfb\xb3\xc6=PFYH, "
              "\xca\xb1\xbc\xe4=100 \r\n");
    // Eleven labels reach no service, but the trace line is written all the same.
    r.Send(1, resend::BuildTraceList({}, Events(11, "SH600000")));
    EXPECT_EQ(r.h.log, (Events{"20111227 xReSend - trace\r\n"}));
    r.Send(23, resend::BuildExtData("SH600000", 1, 2, 3, 4));
    // 收到扩展数据请求市场id=2056, 代码=0, lab=, 名称=
    EXPECT_EQ(r.h.log,
              (Events{"\xca\xd5\xb5\xbd\xc0\xa9\xd5\xb9\xca\xfd\xbe\xdd\xc7\xeb\xc7\xf3\xca\xd0\xb3\xa1"
                      "id=2056, \xb4\xfa\xc2\xeb=0, lab=, \xc3\xfb\xb3\xc6=\r\n"}));
}

// A level 2 slot with a request in flight does not start another one. The new request is kept in
// the slot's fields and no start event is recorded, which is checked for two different slots of
// the same service.
TEST(CWrenStockDriver, Level2RequestOfAKindInFlightWaitsAsThePendingOne)
{
    Router r;
    // GetService hands out the base type, but the slots belong to the level 2 kind; the null check
    // ends the test before a slot is touched.
    auto* sz = dynamic_cast<CRegionalL2Service*>(r.h.settings.GetService(101));
    ASSERT_NE(sz, nullptr);
    // Setting the flag by hand stands for a request that was sent and is not yet answered.
    sz->L2OrderStatSlot().inFlight = 1;
    EXPECT_TRUE(r.Send(43, BuildSingleStock("SZ000001", 8)).empty());
    EXPECT_EQ(sz->L2OrderStatSlot().code, 1);
    EXPECT_EQ(sz->L2OrderStatSlot().time, 8);
    sz->HisTickSlot().inFlight = 1;
    EXPECT_TRUE(r.Send(36, BuildSingleStock("SZ000001", 9)).empty());
    // 0xF003 is 61443, the same period that type 36 passes on in the table when the slot is free.
    EXPECT_EQ(sz->HisTickSlot().kind, 0xF003);
    EXPECT_EQ(sz->HisTickSlot().time, 9);
}

// The busy service cannot take the chart at once, so it lands in the queue. If the older entry
// were kept, the size would be 2 and the front entry would still carry 0xF001.
TEST(CWrenStockDriver, MultiChartPerStockEmptiesTheWaitingQueueFirst)
{
    Router r;
    auto* sh = r.h.settings.GetService(513);
    sh->m_nRequestState = CBaseService::kHistRequest; // busy: requests wait in the queue
    sh->m_vecMultiHistQueue.emplace_back(CBaseService::MultiHistMap{{9, 9}}, 0xF001);
    r.Send(57, resend::BuildMultiChart57({3}, {11}, {"SH600000"}));
    ASSERT_EQ(sh->m_vecMultiHistQueue.size(), 1u);
    // Period 3 of the record becomes 0xF002, which proves that the entry left is the new one.
    EXPECT_EQ(sh->m_vecMultiHistQueue[0].second, 0xF002);
    sh->m_nRequestState = CBaseService::kNoRequest;
}

// For product 61 a chips request is split by kind: 55 stays with the market's own service, and the
// other kinds go to the service whose id stands in companion.
TEST(CWrenStockDriver, ChipsOfProduct61GoToTheCompanionExceptMainForce)
{
    Router r;
    r.h.settings.product = 61;
    auto* sz = dynamic_cast<CRegionalService*>(r.h.settings.GetService(101));
    // Without a companion the request is refused.
    EXPECT_TRUE(r.Send(24, resend::BuildChips(2, "SZ000001", {52, 55}, {1, 2})).empty());
    // The companion is found by its id, so this value must match the service added on the next
    // line, which holds the same stock.
    sz->companion = 901;
    r.h.Add<CCompanionService>(901, "DM").AddStock("000001", 1);
    // The count says 7 but five kinds are given, and five are handled. For 101, 55 becomes 34:2;
    // for 901, the kinds 52, 53, 54 and 52 become 33:1, 32:3, 31:4 and 33:5, in record order and
    // with the repeated kind kept.
    EXPECT_EQ(r.Send(24, resend::BuildChips(7, "SZ000001", {52, 55, 53, 54, 52}, {1, 2, 3, 4, 5})),
              (Events{"101 chips 1 34:2", "901 chips 1 33:1,32:3,31:4,33:5"}));
}

TEST(CWrenStockDriver, CancelPushOfProduct61RemovesTheStocks)
{
    Router r;
    r.h.settings.product = 61;
    auto* sh = r.h.settings.GetService(513);
    // 600000 stands here twice to tell the removal of one entry from the removal of all: the
    // request names it once, and one entry is left.
    sh->m_vecTrace = {600001, 600000, 600000};
    // Only the presence of the key is checked later, so a null snapshot is enough.
    sh->m_mapStkSnapshot[600000] = nullptr;
    // XX1 names no market and SH999999 no stock. Both are passed over, while the log line still
    // counts 3 labels and shows the first.
    r.Send(65, BuildLabelList({"SH600000", "XX1", "SH999999"}));
    EXPECT_EQ(sh->m_vecTrace, (std::vector<std::int32_t>{600001, 600000}));
    EXPECT_EQ(sh->m_mapStkSnapshot.count(600000), 0u);
    ASSERT_EQ(r.h.log.size(), 2u);
    // MSG65 股票个数:3, 代码:SH600000
    EXPECT_EQ(r.h.log[1], "MSG65 \xb9\xc9\xc6\xb1\xb8\xf6\xca\xfd:3, \xb4\xfa\xc2\xeb:SH600000\r\n");
    // Counts outside 1..25 are refused after the two lines.
    r.Send(65, BuildLabelList(Events(26, "SH600001")));
    // Two lines and not four, because Send clears the log. 600001 is still traced below although
    // all 26 labels named it, so nothing of an oversized list is carried out.
    EXPECT_EQ(r.h.log.size(), 2u);
    EXPECT_EQ(sh->m_vecTrace, (std::vector<std::int32_t>{600001, 600000}));
}

// Each row swaps one service for a plain one of the same id and label. The request still finds a
// service under the id, but not one of the kind it needs, and must end in a refusal line instead
// of a call.
TEST(CWrenStockDriver, ServicesOfAnotherKindRefuseTheRequestWithALine)
{
    struct Refusal
    {
        const char* name;
        int serviceId; // replaced by a plain service of the same id and label
        const char* label;
        std::int32_t type;
        std::string record;
        // Filled only for type 63, which goes to several services: 101 and 102 are still served
        // although 53 refuses.
        Events events = {}; // what other services of the request still get
    };
    const std::vector<Refusal> refusals = {
        {"42 on a plain sh", 513, "SH", 42, BuildSingleStock("SH600000", 1)},
        {"43 on a plain sh", 513, "SH", 43, BuildSingleStock("SH600000", 1)},
        {"44 on a plain sh", 513, "SH", 44, BuildSingleStock("SH600000", 1)},
        {"42 on a plain 101", 101, "SZ", 42, BuildSingleStock("SZ000001", 1)},
        {"64 on a plain sh", 513, "SH", 64, BuildSingleStock("SH600000", kTime)},
        {"32 on a plain TF", 60, "TF", 32, resend::BuildInstitutional(1, 2, "x")},
        {"63 on a plain 53", 53, "TX", 63, "", {"101 zjl", "102 zjl"}},
        {"35 on a plain 101", 101, "SZ", 35, BuildSingleStock("SZ000001", 1)},
        {"38 on a plain 101", 101, "SZ", 38, BuildSingleStock("SZ000001", 1)},
        {"61 on a plain 102", 102, "TW", 61, resend::BuildSequence(1)},
        {"62 on a plain 102", 102, "TW", 62, BuildSingleStock("TW2330", 1)},
        {"24 on a plain market", 101, "SZ", 24, resend::BuildChips(1, "SZ000001", {52}, {1})},
        {"23 on a plain 2056", 2056, "K6", 23, resend::BuildExtData("SH600000", 1, 2, 3, 4)},
        {"25 on a plain 2061", 2061, "K1", 25, resend::BuildTimeRange(1, 2)},
        {"40 on a plain 2063", 2063, "K3", 40, BuildLabelList({"SH600000"})},
        {"41 on a plain 2063", 2063, "K3", 41, BuildSingleStock("SH600000", 1)},
        {"51 on a plain 2062", 2062, "K2", 51, BuildSingleStock("SH600000", 1)},
        {"56 on a plain 2064", 2064, "K4", 56, resend::BuildTextKey("600000")},
        {"59 on a plain 2064", 2064, "K4", 59, BuildSingleStock("QQ000001", 1)},
    };
    for (const auto& c : refusals) {
        Router r;
        auto& services = r.h.settings.services;
        // The old service has to go before the plain one is added; otherwise two services would
        // share the id and a lookup could still find the old one.
        std::erase_if(services, [&](const auto& s) { return s->m_nServiceID == c.serviceId; });
        auto& plain = r.h.Add<CPlainService>(c.serviceId, c.label);
        // The plain service knows the stocks that the rows ask for, so it is the kind check that
        // stops the request. An unknown stock could end it earlier and without a line, as the
        // table shows for type 10.
        plain.AddStock("600000", 600000);
        plain.AddStock("000001", 1);
        plain.AddStock("2330", 2330);
        const Events events = r.Send(c.type, c.record);
        EXPECT_EQ(events, c.events) << c.name;
        ASSERT_FALSE(r.h.log.empty()) << c.name;
        // Only the last line has to be the refusal, so an info line written before it does no
        // harm.
        EXPECT_EQ(r.h.log.back().rfind("refused: ", 0), 0u) << c.name << ": " << r.h.log.back();
    }
}

// Reuses the rows of the table with their records cut short. No event may be recorded and the last
// log line must be a refusal, which tells a noticed cut from a request that was silently dropped.
TEST(CWrenStockDriver, ATruncatedRecordOfEveryFormIsRefusedBeforeAnyFieldIsRead)
{
    const std::set<std::int32_t> lists = {1, 33, 57, 40, 65};
    for (const auto& c : Cases()) {
        // A row without events would show no difference between a cut and a whole record, and an
        // empty record has nothing to cut.
        if (c.events.empty() || c.record.empty())
            continue;
        const std::size_t fixed = resend::FixedSize(c.type);
        // The types in the set carry lists, so one byte is taken off the end of the whole record.
        // The others are cut to one byte less than their fixed size: a single stock takes 24
        // bytes, so 23 are sent.
        const std::size_t cut = lists.count(c.type) ? c.record.size() - 1 : fixed - 1;
        Router r;
        EXPECT_TRUE(r.Send(c.type, c.record.substr(0, cut)).empty()) << c.name << " cut to " << cut;
        ASSERT_FALSE(r.h.log.empty()) << c.name;
        EXPECT_EQ(r.h.log.back().rfind("refused: ", 0), 0u) << c.name << ": " << r.h.log.back();
    }
    // The forms of 41, 59 and 60, which the host's table leaves out, are read as a single stock.
    EXPECT_EQ(resend::FixedSize(41), 24u);
    EXPECT_EQ(resend::FixedSize(59), 24u);
    EXPECT_EQ(resend::FixedSize(60), 24u);
}
