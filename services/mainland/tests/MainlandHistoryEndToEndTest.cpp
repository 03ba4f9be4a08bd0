// The history services end to end: this test process is the driver (its link
// to hostsim --attach as the host, a real session to quotesim serving the
// mainland markets 514, 516 and 517, factory-made services) and asks what the
// host's data requests ask for. 514's synchronised bars of 000001 (one-minute,
// five-minute and day bars, in segments and then plain, this year's days
// included), level-2 big orders and open interest, an unanswered level-2
// request and the next served after the time-out; the SF market's snapshot,
// ticks and bars; the OF market's snapshots, day bars and splits, a history
// served after a trace.
#include "services/mainland/COFService.h"
#include "services/mainland/CSFService.h"
#include "services/mainland/CSHServiceHisSyns.h"
#include "services/mainland/MainlandServices.h"
#include "services/mainland/tests/MainlandEndToEndSupport.h"
#include "session/tests/ServiceTestSupport.h"
#include "settings/CServiceFactory.h"
#include "tools/quotesim/MainlandMarket.h"
#include "tools/quotesim/tests/SimProcess.h"

#include <QDateTime>
#include <gtest/gtest.h>

#if defined(HOSTSIM_PATH) && defined(QUOTESIM_PATH)

using namespace mltest;

namespace {

constexpr int kStocks = 20;

std::function<bool(const QJsonObject&)> FrameOf(int subType, std::uint16_t market, std::int32_t code = -1)
{
    return [subType, market, code](const QJsonObject& l) {
        if (l["kind"] != 303 || l["sub_type"] != subType || l["records"].toArray().isEmpty())
            return false;
        const QJsonObject identity = l["records"][0].toObject();
        return identity["market"].toInt() == market && (code < 0 || identity["code"].toInt() == code);
    };
}

int Requested(const SimProcess& sim, const std::string& path, int command)
{
    int count = 0;
    for (const auto& line : sim.Received())
        if (line["path"].toString().toStdString() == path && line["cmd"] == command)
            ++count;
    return count;
}

struct Driver
{
    Driver()
    {
        hostPid = host.Pid();
        if (hostPid == 0 || !host.Take([](const QJsonObject& l) { return l["event"] == "linked"; }))
            return;
        CWrenComm& link = CWrenComm::GetInstance();
        link.SetHostProcessId(hostPid);
        const HostLinkNames names = LinkNamesOf(hostPid);
        linked = link.Start(1, names.sharedMem, names.optex) == 1 &&
                 host.Take([](const QJsonObject& l) { return l["type"] == "linked" && l["from"] == 1; });
    }

    CAttachedHost host;
    int hostPid = 0;
    bool linked = false;
};

} // namespace

TEST(MainlandHistoryEndToEnd, BarsLevelTwoAndTheSmallMarketsReachTheHost)
{
    Driver driver;
    ASSERT_TRUE(driver.linked);
    auto& host = driver.host;
    SimProcess sim(
        {"--mainland", "514,516,517", "--mainland-stocks", QString::number(kStocks), "--mainland-seed", "3"});
    ASSERT_NE(sim.Port(), 0);
    CServiceHarness s(sim.Port());
    s.h.context.host = nullptr;  // the process's link
    s.h.context.clock = nullptr; // the real clock and the machine's zone (the tests' Asia/Shanghai)
    CServiceFactory factory;
    RegisterMainlandServices(factory);
    const std::pair<int, const char*> markets[] = {{514, "SZ"}, {516, "OF"}, {517, "SF"}};
    std::map<int, CBaseService*> services;
    for (const auto& [id, label] : markets) {
        auto service = factory.Create(id, s.h.context);
        ASSERT_TRUE(service) << id;
        service->SetLabel(label);
        if (id == 514)
            service->m_nMainIndex = 399001; // as the factory's table sets it
        services[id] = service.get();
        s.h.Type(CServiceHarness::kTypeId).AddService(std::move(service));
    }
    ASSERT_TRUE(s.Connect());
    for (auto& [id, service] : services)
        service->Start();
    auto* sz = dynamic_cast<CSHServiceHisSyns*>(services[514]);
    auto* of = dynamic_cast<COFService*>(services[516]);
    auto* sf = dynamic_cast<CSFService*>(services[517]);
    ASSERT_TRUE(sz && of && sf);
    const std::uint16_t szMarket = MarketOf("SZ"), ofMarket = MarketOf("OF"), sfMarket = MarketOf("SF");
    ASSERT_TRUE(WaitUntil(
        [&] { return sz->m_mapStkInfo.contains(1) && sf->m_bCodeTableLoaded && of->m_bCodeTableLoaded; }));

    // 514 "000001": one-minute, five-minute and day bars, first in segments.
    const std::int32_t now = static_cast<std::int32_t>(QDateTime::currentSecsSinceEpoch());
    const std::int32_t today = simmainland::MainlandMarket::MarketDate(now);
    struct Kind
    {
        std::int32_t kind;
        int subType;
        int bars;
    };
    for (const Kind k : {Kind{0xF001, 1039, 60}, Kind{0xF002, 1040, 48}, Kind{0xF003, 1041, 30}}) {
        sz->AddHistRequest(1, k.kind, 0);
        // The segments come newest first; the newest bar of all of them.
        int received = 0;
        QJsonObject newest;
        while (received < k.bars) {
            auto frame = host.Take(FrameOf(k.subType, szMarket, 1));
            ASSERT_TRUE(frame) << k.kind << " after " << received;
            const QJsonArray items = (*frame)["records"].toArray();
            received += static_cast<int>(items.size()) - 1;
            for (qsizetype i = 1; i < items.size(); ++i) {
                const QJsonObject bar = items[i].toObject();
                const auto key = [](const QJsonObject& b) {
                    return std::int64_t{b["date"].toInt()} * 1000000 + b["clock"].toInt();
                };
                if (newest.isEmpty() || key(bar) > key(newest))
                    newest = bar;
            }
        }
        EXPECT_EQ(received, k.bars) << k.kind;
        if (k.kind == 0xF003) {
            EXPECT_EQ(newest["date"].toInt(), today); // this year's days pass the calendar check
            EXPECT_EQ(newest["clock"].toInt(), 0);    // at local midnight
        } else {
            EXPECT_EQ(newest["clock"].toInt() % 100, 0); // whole minutes of local time
            EXPECT_EQ(newest["date"].toInt(), simmainland::MainlandMarket::MarketDate(now - 60));
        }
        ASSERT_TRUE(WaitUntil([&] { return sz->m_nRequestState == CBaseService::kNoRequest; }));
    }
    // Stored now: the day bars come plain (command 102) with the stored version and sequence.
    sz->AddHistRequest(1, 0xF003, 0);
    ASSERT_TRUE(WaitUntil([&] { return Requested(sim, "514,21,12336,12336,12592,24,3", CmdNodeData) == 1; }));
    EXPECT_EQ(Requested(sim, "514,21,12336,12336,12592,24,3", CmdNodeDataSeg), 1);

    // Level-2 big orders and open interest of 000001.
    sz->AddL2BigOrderRequest(1, 0);
    auto big = host.Take(FrameOf(533, szMarket, 1));
    ASSERT_TRUE(big);
    EXPECT_EQ((*big)["count"].toInt(), 4);
    sz->AddCCLRequest(1, 0);
    auto interest = host.Take(FrameOf(562, szMarket, 1));
    ASSERT_TRUE(interest);
    const QJsonArray days = (*interest)["records"].toArray();
    ASSERT_EQ(days.size(), 4);
    EXPECT_EQ(days[3].toObject()["values"].toArray()[0].toDouble(), 1000.0);

    // An unanswered order-statistics request; the next goes out after the kind's time-out.
    sim.Control("withhold 514,21,12336,12336,12592,58");
    ASSERT_TRUE(sim.WaitForLog([](const QJsonObject& l) {
        return l["event"] == "control" && l["line"].toString().startsWith("withhold");
    }));
    sz->m_l2OrderStat.timeoutMs = 300;
    sz->AddL2OrderStatRequest(1, 0);
    sz->AddL2OrderStatRequest(2, 0);
    auto stats = host.Take(FrameOf(534, szMarket), 15000);
    ASSERT_TRUE(stats);
    EXPECT_EQ((*stats)["records"][0]["code"].toInt(), 2);

    // SF: the whole-market snapshot, a stock's ticks and its day bars (prices in 0.01).
    auto sfSnapshot = host.Take([sfMarket](const QJsonObject& l) {
        return l["kind"] == 302 && l["head"].toObject()["M"].toInt() == sfMarket &&
               l["head"].toObject().contains("R");
    });
    ASSERT_TRUE(sfSnapshot);
    EXPECT_EQ((*sfSnapshot)["records"].toArray().size(), kStocks);
    std::vector<std::int32_t> traced{1000};
    sf->SetTraceList(traced, 0);
    auto ticks = host.Take(FrameOf(256, sfMarket, 1000));
    ASSERT_TRUE(ticks);
    EXPECT_EQ((*ticks)["records"].toArray().size(), 5);
    sf->AddHistRequest(1000, 0xF003, 0);
    auto sfBars = host.Take(FrameOf(259, sfMarket, 1000));
    ASSERT_TRUE(sfBars);
    EXPECT_EQ((*sfBars)["records"].toArray().size(), 6);

    // OF: the snapshot, and each pushed version again; a trace's splits, then a history.
    auto ofSnapshot = host.Take([ofMarket](const QJsonObject& l) {
        return l["kind"] == 302 && l["head"].toObject()["M"].toInt() == ofMarket;
    });
    ASSERT_TRUE(ofSnapshot);
    sim.Control("mainland update 516 3");
    ASSERT_TRUE(sim.WaitForLog([](const QJsonObject& l) {
        return l["event"] == "control" && l["line"].toString().startsWith("mainland update");
    }));
    auto pushed = host.Take([ofMarket](const QJsonObject& l) {
        return l["kind"] == 302 && l["head"].toObject()["M"].toInt() == ofMarket;
    });
    ASSERT_TRUE(pushed);
    std::vector<std::int32_t> funds{2, 3};
    of->SetTraceList(funds, 0);
    of->AddHistRequest(2, 0xF003, 0);
    auto splits = host.Take(FrameOf(260, ofMarket, 3));
    ASSERT_TRUE(splits);
    auto ofBars = host.Take(FrameOf(259, ofMarket, 2));
    ASSERT_TRUE(ofBars);
    EXPECT_EQ((*ofBars)["records"].toArray().size(), 6);
    EXPECT_TRUE(WaitUntil([&] { return of->m_nRequestState == CBaseService::kNoRequest; }));
}

#endif
