// The synchronising subtree end to end: this test process is the driver on the
// process link of hostsim (--attach --json) and holds a real session with
// quotesim serving generated regional markets 6 and 53 with their sync nodes.
// Day bars reach the host equal to quotesim's (2025 included), from segments
// over an empty store (1041) and from a plain answer (259); a one-minute
// request over a two-day-old store goes out as a 105 with segment 100; a
// one-stock trace yields a 1024 frame whose level volumes pass 65535; chips
// give 267-270; money flow on 53 gives 561 frames and stopping 53 cancels its push.
#include "hostlink/driver/CWrenComm.h"
#include "services/regional/CTWServiceSync.h"
#include "services/regional/tests/RegionalE2ESupport.h"
#include "session/ClientPackets.h"
#include "session/ServicePaths.h"
#include "testsupport/ServiceTestSupport.h"
#include "testsupport/SimProcess.h"
#include "tools/hostsim/tests/AttachedHost.h"
#include "tools/quotesim/RegionalMarket.h"
#include "tools/quotesim/RegionalSyncNodes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#if defined(HOSTSIM_PATH) && defined(QUOTESIM_PATH)

namespace {

using hostsim_test::CAttachedHost;
using hostsim_test::LinkDriverTo;
using regional_e2e::IsFrame;
using regional_e2e::PathText;
using regional_e2e::WaitForSimLog;

std::int32_t Word(const std::string& bytes, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return static_cast<std::int32_t>(v);
}

// The bars' dates of a frame (the identity item skipped).
std::vector<std::int32_t> Dates(const QJsonObject& frame)
{
    std::vector<std::int32_t> dates;
    for (const auto& value : frame["records"].toArray())
        if (value.toObject()["item"].toString() == "bar")
            dates.push_back(value.toObject()["date"].toInt());
    return dates;
}

} // namespace

TEST(RegionalE2E, SyncHistoryTicksChipsAndMoneyFlowReachTheHost)
{
    CAttachedHost host;
    ASSERT_TRUE(LinkDriverTo(host));
    CWrenComm& link = CWrenComm::GetInstance();

    RegionalMarketOptions options;
    options.service = 6;
    options.stocks = 30;
    options.traced = {1, 2};
    options.sync = true;
    options.label2330 = true;
    SimProcess sim({"--regional", "6:30:sync,label2330,traced=1+2", "--regional", "53:10:sync,traced=1"});
    ASSERT_NE(sim.Port(), 0);
    CServiceHarness s(sim.Port());
    s.h.context.host = &CWrenComm::GetInstance().Sender(); // the process's link
    auto& service = s.Add<CTWServiceSync>(6);
    service.SetLabel("TW");
    auto& flow = s.Add<CTWServiceSync>(53);
    flow.SetLabel("MF");
    ASSERT_TRUE(s.Connect());
    service.Start();
    flow.Start();
    const auto stocks = RegionalStocks(options);
    const std::int32_t key = stocks[1].key;
    ASSERT_EQ(stocks[1].label, "2330");
    ASSERT_TRUE(host.WaitFor([](const QJsonObject& l) { return IsFrame(l, 1); }));
    ASSERT_TRUE(
        ::WaitFor([&] { return service.m_mapStkInfo.count(key) == 1 && !service.m_strMarketDefine.empty(); },
                  regional_e2e::kBoundMs));

    std::vector<std::int32_t> quotesimDays;
    const std::string dayBars = RegionalSyncBars(options, 1, 24);
    for (std::size_t at = 0; at < dayBars.size(); at += 40)
        quotesimDays.push_back(Word(dayBars, at));

    // Day bars over an empty store: segments, each sent as synchronised bars (1041).
    service.AddHistRequest(key, 0xF003, 0);
    const std::string day = PathText(MakeSyncPath("2330", 6, 24, 3));
    std::vector<std::int32_t> fromSegments;
    ASSERT_TRUE(::WaitFor(
        [&] {
            while (auto frame = host.WaitFor([](const QJsonObject& l) { return IsFrame(l, 1041); }, 50)) {
                for (auto date : Dates(*frame))
                    fromSegments.push_back(date);
            }
            std::sort(fromSegments.begin(), fromSegments.end());
            fromSegments.erase(std::unique(fromSegments.begin(), fromSegments.end()), fromSegments.end());
            return fromSegments.size() >= quotesimDays.size();
        },
        regional_e2e::kBoundMs));
    EXPECT_EQ(fromSegments, quotesimDays);
    ASSERT_TRUE(WaitForSimLog(sim, [&](const QJsonObject& l) {
        return l["cmd"] == CmdNodeDataSeg && l["path"].toString().toStdString() == day && l["segment"] == 100;
    }));

    // A stored day of today under another version: a plain request; the whole
    // answer goes out as plain day bars (259) after the history-file message.
    const NodePath dayPath = MakeSyncPath("2330", 6, 24, 3);
    // "Now" is the session's clock.
    const QDate now = QDateTime::fromSecsSinceEpoch(s.h.clock.NowSeconds()).date();
    const std::int32_t today = now.year() * 10000 + now.month() * 100 + now.day();
    s.store.SetDataByPath(dayPath, 77, today, 0x1090000, 40u << 16, std::string(), 0);
    ASSERT_TRUE(::WaitFor([&] { return service.m_nRequestState == CBaseService::kNoRequest; },
                          regional_e2e::kBoundMs));
    service.AddHistRequest(key, 0xF003, 0);
    ASSERT_TRUE(host.WaitFor([](const QJsonObject& l) { return IsFrame(l, 1038); }));
    auto plain = host.WaitFor([](const QJsonObject& l) { return IsFrame(l, 259); });
    ASSERT_TRUE(plain);
    EXPECT_EQ(Dates(*plain), quotesimDays);

    // One-minute bars over a store two days old: segmented with 100.
    const NodePath minute = MakeSyncPath("2330", 6, 16, 3);
    const std::int32_t twoDaysAgo = static_cast<std::int32_t>(s.h.clock.NowSeconds() - 2 * 86400 - 3600);
    s.store.SetDataByPath(minute, 5, twoDaysAgo, 0x1000000, 40u << 16, std::string(40, '\0'), 0);
    service.AddHistRequest(key, 0xF001, 0);
    ASSERT_TRUE(WaitForSimLog(sim, [&](const QJsonObject& l) {
        return l["cmd"] == CmdNodeDataSeg && l["path"].toString().toStdString() == PathText(minute) &&
               l["segment"] == 100 && l["sequence"] == twoDaysAgo;
    }));

    // A one-stock trace: its ticks as a three-level frame, the level volumes whole.
    std::vector<std::int32_t> trace{key};
    service.SetTraceList(trace, 1);
    auto ticks = host.WaitFor([](const QJsonObject& l) { return IsFrame(l, 1024); });
    ASSERT_TRUE(ticks);
    EXPECT_EQ((*ticks)["count"].toInt(), 4);
    const auto records = (*ticks)["records"].toArray();
    ASSERT_EQ(records.size(), 4);
    EXPECT_EQ(records[1].toObject()["buyVolume"].toArray().first().toInt(), 70003);
    EXPECT_EQ(records[1].toObject()["sellVolume"].toArray().first().toInt(), 70000);

    // Chips and holdings of the four types.
    service.AddChipRequest({{33, 0}, {32, 0}, {31, 0}, {34, 0}}, key);
    for (int sub : {269, 268, 267, 270}) {
        auto chips = host.WaitFor([sub](const QJsonObject& l) { return IsFrame(l, sub); });
        ASSERT_TRUE(chips) << sub;
        EXPECT_EQ((*chips)["count"].toInt(), 3) << sub;
    }

    // Money flow on 53: the pushed node's records, then the stop cancels the push.
    flow.RequestZJLData();
    auto money = host.WaitFor([](const QJsonObject& l) { return IsFrame(l, 561); });
    ASSERT_TRUE(money);
    EXPECT_EQ((*money)["count"].toInt(), 4);
    EXPECT_EQ((*money)["records"].toArray()[1].toObject()["code"].toString(), "5300");
    flow.Stop();
    EXPECT_TRUE(WaitForSimLog(sim, [](const QJsonObject& l) {
        return l["cmd"] == CmdRemovePush && l["path"].toString() == "53,65535,61453,1";
    }));

    service.Stop();
    link.Stop();
}

#endif
