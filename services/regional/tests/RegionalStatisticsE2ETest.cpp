// The per-stock statistics end to end: this test process is the driver (the
// host link, the host's request router and a real session) beside hostsim
// (--attach --json) and quotesim serving generated regional markets with
// their statistics nodes. The host's requests (202) reach the statistics
// blocks of the level-2 service 101 and the traces of services 101 (the day's
// historical ticks), 5 (trade detail), 17 (type 22) and the older service 7
// (type 4); hostsim decodes
// each frame equal to the node quotesim serves. One best ask/bid answer is
// withheld: the other kinds still flow.
#include "hostlink/driver/CDefaultHostCommandSink.h"
#include "hostlink/driver/CWrenComm.h"
#include "hostlink/driver/CWrenCommData.h"
#include "services/regional/CTWService.h"
#include "services/regional/CTWServiceSync.h"
#include "services/regional/CTWServiceSyncForL2.h"
#include "services/regional/tests/RegionalE2ESupport.h"
#include "session/ClientPackets.h"
#include "settings/CWrenStockDriver.h"
#include "settings/tests/ServiceMapSettings.h"
#include "testsupport/ServiceTestSupport.h"
#include "testsupport/SimProcess.h"
#include "testsupport/TempFolder.h"
#include "testsupport/WaitFor.h"
#include "tools/hostsim/tests/AttachedHost.h"
#include "tools/quotesim/RegionalMarket.h"
#include "tools/quotesim/RegionalSyncNodes.h"
#include "tools/quotesim/SimFixture.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#if defined(HOSTSIM_PATH) && defined(QUOTESIM_PATH)

using hostsim_test::CAttachedHost;
using hostsim_test::LinkDriverTo;
using regional_e2e::IsFrame;
using regional_e2e::kBoundMs;

namespace {

// The frame of the sub-type whose identity names the stock.
std::function<bool(const QJsonObject&)> FrameOf(int subType, std::int32_t key)
{
    return [subType, key](const QJsonObject& l) {
        if (!IsFrame(l, subType))
            return false;
        const auto records = l["records"].toArray();
        return !records.isEmpty() && records[0].toObject()["code"].toInt() == key;
    };
}

std::int32_t WordAt(const std::string& bytes, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return static_cast<std::int32_t>(v);
}

std::vector<std::int64_t> Ints(const QJsonValue& value)
{
    std::vector<std::int64_t> out;
    for (const auto& v : value.toArray())
        out.push_back(v.toInteger());
    return out;
}

std::vector<double> Doubles(const QJsonValue& value)
{
    std::vector<double> out;
    for (const auto& v : value.toArray())
        out.push_back(v.toDouble());
    return out;
}

// The local date (yyyymmdd) and clock (hhmmss) the host is given for a UTC time.
std::pair<std::int32_t, std::int32_t> DateClock(std::int32_t utc)
{
    const QDateTime local = QDateTime::fromSecsSinceEpoch(utc);
    const QDate d = local.date();
    const QTime t = local.time();
    return {d.year() * 10000 + d.month() * 100 + d.day(), t.hour() * 10000 + t.minute() * 100 + t.second()};
}

// What quotesim serves for a market: its generated nodes.
struct CServed
{
    explicit CServed(const RegionalMarketOptions& o) : options(o)
    {
        AddRegionalStatisticsNodes(fixture, options);
        stocks = RegionalStocks(options);
    }
    std::string Data(const NodePath& path) const
    {
        auto found = fixture.m_nodes.find(path);
        return found == fixture.m_nodes.end() ? std::string() : found->second.state.data;
    }
    NodePath Stock(std::int32_t index, std::uint16_t type) const
    {
        const std::int32_t key = stocks[static_cast<std::size_t>(index)].key;
        return NodePath{static_cast<std::uint16_t>(options.service),
                        static_cast<std::uint16_t>(0x7000 + (key >> 16)),
                        static_cast<std::uint16_t>(key & 0xFFFF), type};
    }
    RegionalMarketOptions options;
    SimFixture fixture;
    std::vector<RegionalStock> stocks;
};

RegionalMarketOptions Market(std::int32_t service, bool label2330 = false)
{
    RegionalMarketOptions options;
    options.service = service;
    options.stocks = 10;
    options.traced = {1, 2};
    options.sync = true;
    options.label2330 = label2330;
    return options;
}

// The trade detail items of a node of 28-byte records, as the host gets them.
void ExpectTradeDetail(const QJsonObject& frame, const std::string& data)
{
    const auto records = frame["records"].toArray();
    ASSERT_EQ(static_cast<std::size_t>(records.size()), 1 + data.size() / 28);
    for (std::size_t r = 0; r < data.size() / 28; ++r) {
        const QJsonObject item = records[static_cast<int>(r + 1)].toObject();
        const auto [date, clock] = DateClock(WordAt(data, 28 * r));
        EXPECT_EQ(item["date"].toInt(), date);
        EXPECT_EQ(item["clock"].toInt(), clock);
        // buy shares, sell shares, volume, buy orders, sell orders, transactions
        const std::vector<double> expected{
            double(WordAt(data, 28 * r + 12)), double(WordAt(data, 28 * r + 16)),
            double(WordAt(data, 28 * r + 20)), double(WordAt(data, 28 * r + 4)),
            double(WordAt(data, 28 * r + 8)),  double(WordAt(data, 28 * r + 24))};
        EXPECT_EQ(Doubles(item["values"]), expected);
    }
}

} // namespace

TEST(RegionalE2E, TheHostsStatisticsRequestsReachTheBlocksAndTheirFramesTheHost)
{
    CServed l2(Market(101, true));
    CServed futures(Market(5));
    CServed type22(Market(17));
    CServed older(Market(7));
    const std::int32_t kA = l2.stocks[1].key; // "2330"
    const std::int32_t kWithheld = l2.stocks[2].key;
    const std::string a = "TL" + l2.stocks[1].label;
    ASSERT_EQ(l2.stocks[1].label, "2330");

    // The host's requests once the driver links: best ask/bid of 2330, then of
    // the withheld stock (its answer never comes); a second later trade
    // statistics, historical ticks and the order queue of 2330, and the traces.
    const QString trace = QString::fromStdString("202:1:0," + a + "/TF" + futures.stocks[1].label + "/TS" +
                                                 type22.stocks[1].label + "/TO" + older.stocks[1].label);
    CAttachedHost host({"--no-hostinfo", "--send", QString::fromStdString("202:35:" + a + ",0"), "--send",
                        QString::fromStdString("202:35:TL" + l2.stocks[2].label + ",0"), "--send-after",
                        "1000", QString::fromStdString("202:37:" + a + ",0"), "--send-after", "1000",
                        QString::fromStdString("202:36:" + a + ",0"), "--send-after", "1000",
                        QString::fromStdString("202:38:" + a + ",0"), "--send-after", "1000", trace});
    const int hostPid = host.Pid();
    ASSERT_NE(hostPid, 0);

    SimProcess sim({"--regional", "101:10:sync,label2330,traced=1+2,withheldbook=2", "--regional",
                    "5:10:sync,traced=1+2", "--regional", "17:10:sync,traced=1+2", "--regional",
                    "7:10:sync,traced=1+2"});
    ASSERT_NE(sim.Port(), 0);
    CTempFolder folder; // the router's compatibility values
    CServiceHarness s(sim.Port());
    s.h.context.host = &CWrenComm::GetInstance().Sender(); // the process's link
    s.h.settings.productId = 3;
    auto& level2 = s.Add<CTWServiceSyncForL2>(101);
    level2.SetLabel("TL");
    auto& tradeDetail = s.Add<CTWServiceSync>(5);
    tradeDetail.SetLabel("TF");
    auto& stockType22 = s.Add<CTWServiceSync>(17);
    stockType22.SetLabel("TS");
    auto& olderService = s.Add<CTWService>(7);
    olderService.SetLabel("TO");
    CServiceMapSettings router;
    router.productId = 3;
    router.services = {{101, &level2}, {5, &tradeDetail}, {17, &stockType22}, {7, &olderService}};
    WrenStockDriverPeers peers;
    peers.quit = [] {};
    peers.programFolder = folder.Path();
    CWrenStockDriver driver(router, peers);
    CWrenComm& link = CWrenComm::GetInstance();
    struct CEnd
    {
        std::function<void()> run;
        ~CEnd() { run(); }
    } end{[&] {
        link.Stop();
        CWrenCommData::GetInstance().Uninitialize();
        CWrenCommData::GetInstance().SetCommandSink(&CDefaultHostCommandSink::GetInstance());
    }};
    CWrenCommData::GetInstance().SetCommandSink(&driver);
    CWrenCommData::GetInstance().Initialize(CWrenCommData::kHostCheckPeriodMs);

    ASSERT_TRUE(s.Connect());
    for (const auto& entry : router.services)
        entry.second->Start();
    ASSERT_TRUE(::WaitFor(
        [&] {
            return level2.m_mapStkInfo.count(kA) == 1 && level2.m_mapStkInfo.count(kWithheld) == 1 &&
                   tradeDetail.m_mapStkInfo.count(futures.stocks[1].key) == 1 &&
                   stockType22.m_mapStkInfo.count(type22.stocks[1].key) == 1 &&
                   olderService.m_bCodeTableLoaded == 1;
        },
        kBoundMs));
    // The older service reads the generated code table's lines otherwise: its stock is entered here.
    const RegionalStock& olderStock = older.stocks[1];
    olderService.m_mapStkInfo[olderStock.key] = StkInfo{olderStock.key, "", olderStock.label, ""};
    olderService.m_mapLabelCode[olderStock.label] = olderStock.key;

    // The host links: its requests go out.
    ASSERT_TRUE(LinkDriverTo(host));

    // Best ask/bid of 2330 (54 -> 273, 55 -> 274).
    const std::string book = l2.Data(l2.Stock(1, 54));
    for (int sub : {273, 274}) {
        auto frame = host.Find(FrameOf(sub, kA));
        ASSERT_TRUE(frame) << sub << "\n" << host.Dump();
        const QJsonObject item = (*frame)["records"].toArray()[1].toObject();
        const auto [date, clock] = DateClock(WordAt(book, 0));
        EXPECT_EQ(item["date"].toInt(), date);
        EXPECT_EQ(item["clock"].toInt(), clock);
        EXPECT_EQ(item["value"].toInt(), WordAt(book, 4));
        auto values = Ints(item["values"]);
        ASSERT_EQ(values.size(), 50u);
        for (std::size_t i = 0; i < 10; ++i)
            EXPECT_EQ(values[i], WordAt(book, 12 + 4 * i)) << i;
        EXPECT_EQ(values[10], 0);
    }
    // The withheld stock's request went out and is never answered ...
    const std::string withheld = regional_e2e::PathText(l2.Stock(2, 54));
    ASSERT_TRUE(sim.WaitForLog([&](const QJsonObject& l) {
        return l["event"] == "withheld" && l["path"].toString().toStdString() == withheld;
    }));
    // ... while the other kinds flow: trade statistics (56 -> 277, 57 -> 278),
    const std::string stat = l2.Data(l2.Stock(1, 56));
    for (int sub : {277, 278}) {
        auto frame = host.Find(FrameOf(sub, kA));
        ASSERT_TRUE(frame) << sub << "\n" << host.Dump();
        const auto records = (*frame)["records"].toArray();
        ASSERT_EQ(records.size(), 2);
        const auto values = Ints(records[1].toObject()["values"]);
        ASSERT_EQ(values.size(), 44u);
        for (std::size_t i = 0; i < 44; ++i)
            EXPECT_EQ(values[i], WordAt(stat, 4 * i)) << i;
    }
    // historical ticks (52 -> 280; the trace of 2330 alone on its service pushes 51 -> 275),
    const std::string hisTick = l2.Data(MakeSyncPath("2330", 101, 51, 0));
    for (int sub : {275, 280}) {
        auto frame = host.Find(FrameOf(sub, kA));
        ASSERT_TRUE(frame) << sub << "\n" << host.Dump();
        const auto records = (*frame)["records"].toArray();
        ASSERT_EQ(records.size(), sub == 275 ? 2 : 3);
        const QJsonObject item = records[1].toObject();
        const auto [date, clock] = DateClock(WordAt(hisTick, 4));
        EXPECT_EQ(item["date"].toInt(), date);
        EXPECT_EQ(item["clock"].toInt(), clock);
        EXPECT_DOUBLE_EQ(item["price"].toDouble(), 10.5);
        EXPECT_EQ(item["value"].toInt(), WordAt(hisTick, 12));
    }
    // and the order queue (53 -> 279).
    auto queue = host.Find(FrameOf(279, kA));
    ASSERT_TRUE(queue) << host.Dump();
    const std::string order = l2.Data(MakeSyncPath("2330", 101, 53, 0));
    EXPECT_EQ(Ints((*queue)["records"].toArray()[1].toObject()["values"]),
              (std::vector<std::int64_t>{WordAt(order, 0), WordAt(order, 4), WordAt(order, 8),
                                         WordAt(order, 12), WordAt(order, 16)}));

    // The traces: trade detail of service 5 (13/1 -> 272, 13/2 -> 266).
    const std::int32_t kF = futures.stocks[1].key;
    auto today = host.Find(FrameOf(272, kF));
    ASSERT_TRUE(today) << host.Dump();
    ExpectTradeDetail(*today, futures.Data(futures.Stock(1, 13).Child(1)));
    auto earlier = host.Find(FrameOf(266, kF));
    ASSERT_TRUE(earlier) << host.Dump();
    ExpectTradeDetail(*earlier, futures.Data(futures.Stock(1, 13).Child(2)));
    // Type 22 of service 17 (1026): the record's words.
    const std::string record22 = type22.Data(type22.Stock(1, 22));
    auto frame22 = host.Find([&](const QJsonObject& l) {
        const auto records = l["records"].toArray();
        return IsFrame(l, 1026) && !records.isEmpty() &&
               records[0].toObject()["code"].toInt() == type22.stocks[1].key;
    });
    ASSERT_TRUE(frame22) << host.Dump();
    const auto records22 = (*frame22)["records"].toArray();
    ASSERT_EQ(records22.size(), 2);
    EXPECT_EQ(Ints(records22[1].toObject()["words"]),
              (std::vector<std::int64_t>{WordAt(record22, 0), WordAt(record22, 4), WordAt(record22, 8),
                                         WordAt(record22, 12), WordAt(record22, 16)}));
    // Type 4 of the older service (772): the stock and its two values.
    const std::string record4 = older.Data(older.Stock(1, 4).Child(1));
    auto frame4 = host.Find([&](const QJsonObject& l) {
        const auto records = l["records"].toArray();
        return IsFrame(l, 772) && !records.isEmpty() &&
               records[0].toObject()["code"].toInt() == olderStock.key;
    });
    ASSERT_TRUE(frame4) << host.Dump();
    EXPECT_EQ(Doubles((*frame4)["records"].toArray()[0].toObject()["values"]),
              (std::vector<double>{double(WordAt(record4, 0)), double(WordAt(record4, 8))}));

    // Nothing more of the withheld stock: its block still waits (30 s on the
    // session's clock, which stands still here).
    EXPECT_FALSE(host.Find(FrameOf(273, kWithheld), 0));

    for (const auto& entry : router.services)
        entry.second->Stop();
}

#endif
