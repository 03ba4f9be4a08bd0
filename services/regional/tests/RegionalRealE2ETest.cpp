// A regional service with a `Real` partner end to end: this test process is
// the driver on the process link of hostsim (--attach --json) and holds a real
// session with quotesim serving the generated markets of service 5 and of its
// partner, service 105. Service 5 asks for its own market nodes, starts 105
// and asks for no whole-market snapshot of its own; 105 asks for its two
// whole-market nodes. A traced stock's snapshot, trade-detail and tick paths
// go out under 105. The session hands the answers under 105 to service 5 under
// its own id, with the regional product (61) as with any other: 105 knows no
// stock and could only drop them.
#include "hostlink/driver/CWrenComm.h"
#include "services/regional/CDummyService.h"
#include "services/regional/CTWServiceSync.h"
#include "services/regional/tests/RegionalE2ESupport.h"
#include "session/ClientPackets.h"
#include "session/ServicePaths.h"
#include "testsupport/ServiceTestSupport.h"
#include "testsupport/SimProcess.h"
#include "tools/hostsim/tests/AttachedHost.h"
#include "tools/quotesim/RegionalMarket.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#if defined(HOSTSIM_PATH) && defined(QUOTESIM_PATH)

namespace {

using hostsim_test::CAttachedHost;
using hostsim_test::LinkDriverTo;

using regional_e2e::kBoundMs;
using regional_e2e::NodeRequests;
using regional_e2e::PathText;

constexpr int kSubTypeName = 1042; // the service's label frame: a marker

class RegionalRealE2E : public ::testing::TestWithParam<std::int32_t>
{
};

bool IsQuoteFrame(const QJsonObject& l)
{
    return l["kind"] == 302;
}

// The last price of the generator's stock `index` in its basic quote.
double LastPrice(const RegionalMarketOptions& options, std::int32_t index)
{
    const std::string plain = RegionalQuoteRecord(options, index, 0);
    std::uint32_t word = 0;
    for (int i = 3; i >= 0; --i)
        word = (word << 8) | static_cast<unsigned char>(plain[16 + static_cast<std::size_t>(i)]);
    return (word & 0xFFFFFF) / 100.0;
}

} // namespace

// Service 5 with `Real` = 105 traces one stock. Its snapshot, trade-detail and
// tick paths all go out under 105, and so does 105's own whole-market request.
// For every product the session hands the answers under 105 to service 5
// under its own id: the host gets the whole market and, once the hold of
// service 5 lets it go, the stock's own quote.
TEST_P(RegionalRealE2E, AServiceWithARealPartnerTracesAStockThroughIt)
{
    CAttachedHost host;
    ASSERT_TRUE(LinkDriverTo(host));
    CWrenComm& link = CWrenComm::GetInstance();

    RegionalMarketOptions options; // the partner's market: its nodes carry the quotes
    options.service = 105;
    options.stocks = 20;
    options.traced = {1};
    SimProcess sim({"--regional", "5:20:traced=1", "--regional", "105:20:traced=1"});
    ASSERT_NE(sim.Port(), 0);
    CServiceHarness s(sim.Port());
    s.h.context.host = &CWrenComm::GetInstance().Sender(); // the process's link
    s.h.settings.productId = GetParam();
    auto& real = s.Add<CDummyService>(105);
    real.SetLabel("TW");
    auto& service = s.Add<CTWServiceSync>(5);
    service.SetLabel("TW");
    service.m_nRealMarket = 105;
    ASSERT_TRUE(s.Connect());
    ASSERT_TRUE(::WaitFor([&] { return service.m_nAccess == 3 && real.m_nAccess == 3; }, kBoundMs));
    service.Start();
    EXPECT_EQ(real.m_bRunning, 1) << "service 5 starts its partner";
    constexpr std::uint16_t holder = 5;
    constexpr std::uint16_t other = 105;
    // The whole market is in before the trace starts.
    ASSERT_TRUE(::WaitFor(
        [&] {
            return service.m_mapStkRef.size() == 20 &&
                   s.store.getSizeByPath(NodePath{holder, 0x710A, 1}, 0, 0, 0) > 0;
        },
        kBoundMs));

    const auto stocks = RegionalStocks(options);
    const RegionalStock& x = stocks[1];
    std::vector<std::int32_t> trace{x.key};
    service.SetTraceList(trace, 1);
    const auto family = static_cast<std::uint16_t>(0x7000 + (x.key >> 16));
    const auto code = static_cast<std::uint16_t>(x.key & 0xFFFF);
    ASSERT_TRUE(::WaitFor(
        [&] {
            return s.store.getSizeByPath(NodePath{holder, family, code, 1, 1}, 0, 0, 0) > 0 &&
                   service.m_nRequestState == CBaseService::kNoRequest;
        },
        kBoundMs));
    EXPECT_EQ(s.store.getSizeByPath(NodePath{other, family, code, 1, 1}, 0, 0, 0), 0);
    EXPECT_EQ(s.store.getSizeByPath(NodePath{other, 0x710A, 1}, 0, 0, 0), 0);

    // Service 5 asks for no whole-market node; everything of the stock goes to 105.
    EXPECT_TRUE(NodeRequests(sim, "5,28938,").empty());
    const std::string c = std::to_string(code);
    const std::string label = x.label;
    EXPECT_EQ(
        NodeRequests(sim, "105,"),
        (std::vector<std::string>{"103 105,28938,2 v0 s0", "102 105,28938,1 v0 s0",
                                  "103 105,28673," + c + ",1,2 v0 s0", "102 105,28673," + c + ",1,1 v0 s0",
                                  "103 105,28673," + c + ",13,1 v0 s0", "103 105,28673," + c + ",13,2 v0 s0",
                                  "102 " + PathText(MakeSyncPath(label, 105, 18, 2000)) + " v0 s0",
                                  "102 " + PathText(MakeSyncPath(label, 105, 18, 3000)) + " v0 s0"}));

    // Service 5 holds a first quote for a second before it sends it.
    ASSERT_TRUE(service.m_mapStkSnapshot.count(x.key));
    s.h.clock.Advance(CStkSnapshot::kHoldFlushMs);
    service.m_mapStkSnapshot.at(x.key)->OnCutTimer();
    service.SendNameMsg();
    ASSERT_TRUE(
        host.WaitFor([](const QJsonObject& l) { return l["kind"] == 303 && l["sub_type"] == kSubTypeName; }));

    // The quote frames the host got: first the references (no prices), then
    // the whole market and the stock.
    std::vector<QJsonObject> quotes;
    for (const auto& line : host.Lines())
        if (IsQuoteFrame(line))
            quotes.push_back(line);
    ASSERT_FALSE(quotes.empty());
    EXPECT_FALSE(quotes[0]["head"].toObject().contains("R"));
    EXPECT_EQ(quotes[0]["records"].toArray().size(), 20);
    for (const auto& record : quotes[0]["records"].toArray())
        EXPECT_EQ(record.toObject()["N"].toDouble(), 0.0);
    ASSERT_EQ(quotes.size(), 3u);
    // The whole market: every 7th stock absent (6, 13), the main index (0)
    // left to its own quote object.
    EXPECT_EQ(quotes[1]["head"].toObject()["R"].toInt(), 1);
    EXPECT_EQ(quotes[1]["records"].toArray().size(), 17);
    const auto own = quotes[2]["records"].toArray();
    ASSERT_EQ(own.size(), 1);
    EXPECT_EQ(own.first().toObject()["F"].toInt(), x.key);
    EXPECT_NEAR(own.first().toObject()["N"].toDouble(), LastPrice(options, 1), 1e-9);
    EXPECT_EQ(service.m_mapStkSnapshot.at(x.key)->m_bBasicLoaded, 1);

    service.Stop();
    real.Stop();
    link.Stop();
}

INSTANTIATE_TEST_SUITE_P(Products, RegionalRealE2E, ::testing::Values(0, 61),
                         [](const ::testing::TestParamInfo<std::int32_t>& info) {
                             return "Product" + std::to_string(info.param);
                         });

#endif
