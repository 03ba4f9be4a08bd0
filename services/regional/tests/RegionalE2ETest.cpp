// Regional end to end: this test process is the driver on the process link of
// a host simulator (hostsim --attach --json) and holds a real session with
// quotesim serving a generated regional market of service 1 with 2,000
// stocks. The host must decode the stock table, the 520 and 771 messages and
// a whole-market snapshot with the generator's values, then the updates;
// after an injected sequence gap quotesim must have been asked for both
// whole-market nodes again from nothing; a trace list of 3 stocks must give
// the subscription's request order and per-stock snapshot frames.
#include "hostlink/driver/CWrenComm.h"
#include "services/regional/CTWService.h"
#include "services/regional/CTWServiceSync.h"
#include "services/regional/tests/RegionalE2ESupport.h"
#include "session/ClientPackets.h"
#include "testsupport/ServiceTestSupport.h"
#include "testsupport/SimProcess.h"
#include "tools/hostsim/tests/AttachedHost.h"
#include "tools/quotesim/RegionalMarket.h"
#include "tools/quotesim/RegionalOlderPages.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#if defined(HOSTSIM_PATH) && defined(QUOTESIM_PATH)

namespace {

using hostsim_test::CAttachedHost;
using hostsim_test::LinkDriverTo;
using regional_e2e::NodeRequests;
using regional_e2e::PathText;

bool IsFrame(const QJsonObject& l, int kind, int subType)
{
    return l["kind"] == kind && (subType < 0 || l["sub_type"] == subType);
}

// The quote of the generator's stock `index` at `step`, as the host must see it.
void ExpectQuote(const QJsonObject& record, const RegionalMarketOptions& options, std::int32_t index,
                 std::int32_t step, const char* what)
{
    const std::string plain = RegionalQuoteRecord(options, index, step);
    auto word = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(plain[at + static_cast<std::size_t>(i)]);
        return v;
    };
    const double last = (word(16) & 0xFFFFFF) / 100.0;
    const std::int64_t volume = word(20);
    EXPECT_NEAR(record["N"].toDouble(), last, 1e-9) << what;
    EXPECT_NEAR(record["O"].toDouble(), (word(4) & 0xFFFFFF) / 100.0, 1e-9) << what;
    EXPECT_EQ(record["V"].toInt(), volume / 100) << what; // service 1: lots of 100
    EXPECT_NEAR(record["s"].toArray().first().toDouble(), (word(48) & 0xFFFFFF) / 100.0, 1e-9) << what;
    EXPECT_EQ(record["S"].toArray().first().toInt(), static_cast<int>(word(52)) / 100) << what;
    EXPECT_NEAR(record["b"].toArray().first().toDouble(), (word(92) & 0xFFFFFF) / 100.0, 1e-9) << what;
}

std::optional<QJsonObject> RecordOf(const QJsonObject& frame, std::int32_t key)
{
    for (const auto& value : frame["records"].toArray())
        if (value.toObject()["F"].toInt() == key)
            return value.toObject();
    return std::nullopt;
}

} // namespace

TEST(RegionalE2E, AMarketOf2000StocksReachesTheHostAndResynchronisesAfterAGap)
{
    CAttachedHost host;
    ASSERT_TRUE(LinkDriverTo(host));
    CWrenComm& link = CWrenComm::GetInstance();

    RegionalMarketOptions options;
    options.service = 1;
    options.stocks = 2000;
    options.updates = 2;
    options.gap = true;
    options.traced = {0, 1, 2};
    SimProcess sim({"--regional", "1:2000:updates=2,gap,traced=0+1+2"});
    ASSERT_NE(sim.Port(), 0);
    CServiceHarness s(sim.Port());
    s.h.context.host = &CWrenComm::GetInstance().Sender(); // the process's link
    auto& service = s.Add<CTWServiceSync>(1);
    service.SetLabel("TW");
    ASSERT_TRUE(s.Connect());
    service.Start();
    const auto stocks = RegionalStocks(options);

    // The referenced stocks (520), the stock table, the deleted stocks (771).
    auto refs = host.WaitFor([](const QJsonObject& l) { return IsFrame(l, 303, 520); });
    ASSERT_TRUE(refs);
    const QString refXml = (*refs)["records"].toArray().first().toObject()["xml"].toString();
    EXPECT_TRUE(refXml.startsWith("<Market Label=\"TW\"><Stock>" + QString::fromStdString(stocks[0].label)));
    EXPECT_EQ(refXml.count("<Stock>"), 2000);
    auto table = host.WaitFor([](const QJsonObject& l) { return IsFrame(l, 303, 1); });
    ASSERT_TRUE(table);
    EXPECT_EQ((*table)["records"].toArray().size(), 2000);
    auto deleted = host.WaitFor([](const QJsonObject& l) { return IsFrame(l, 303, 771); });
    ASSERT_TRUE(deleted);
    EXPECT_EQ((*deleted)["records"].toArray().first().toObject()["xml"].toString(),
              "<Market nam =\"TW\"><item>GONE</item></Market>");

    // The whole market: every stock present in the basic node (every 7th is
    // absent; the main index, stock 0, is sent by its own quote object).
    auto full = host.WaitFor(
        [](const QJsonObject& l) { return IsFrame(l, 302, -1) && l["head"].toObject()["R"].toInt() == 1; });
    ASSERT_TRUE(full);
    EXPECT_EQ((*full)["records"].toArray().size(), 2000 - 285 - 1);
    for (std::int32_t index : {1, 5, 1001, 1999}) {
        auto record = RecordOf(*full, stocks[static_cast<std::size_t>(index)].key);
        ASSERT_TRUE(record) << index;
        ExpectQuote(*record, options, index, 0, "basic");
    }
    EXPECT_FALSE(RecordOf(*full, stocks[6].key));

    // The first update delivery: the changed stocks only, without the mark.
    sim.Control("push 1,0x710A,2");
    auto update = host.WaitFor([](const QJsonObject& l) {
        return IsFrame(l, 302, -1) && !l["head"].toObject().contains("R") &&
               l["records"].toArray().size() >= 3;
    });
    ASSERT_TRUE(update);
    const auto changed = RegionalChangedStocks(options, 1);
    for (std::int32_t index : changed) {
        if (index == 0)
            continue;
        auto record = RecordOf(*update, stocks[static_cast<std::size_t>(index)].key);
        ASSERT_TRUE(record) << index;
        ExpectQuote(*record, options, index, 1, "update 2");
    }

    // The second update, then the basic node moves on and a delivery skips a sequence.
    sim.Control("push 1,0x710A,2");
    ASSERT_TRUE(host.WaitFor(
        [](const QJsonObject& l) { return IsFrame(l, 302, -1) && !l["head"].toObject().contains("R"); }));
    sim.Control("push 1,0x710A,1");
    sim.Control("push 1,0x710A,2");
    auto again = host.WaitFor(
        [](const QJsonObject& l) { return IsFrame(l, 302, -1) && l["head"].toObject()["R"].toInt() == 1; });
    ASSERT_TRUE(again);
    EXPECT_EQ(NodeRequests(sim, "1,28938,2"),
              (std::vector<std::string>{"103 1,28938,2 v0 s0", "103 1,28938,2 v0 s0"}));
    EXPECT_EQ(NodeRequests(sim, "1,28938,1"),
              (std::vector<std::string>{"102 1,28938,1 v0 s0", "102 1,28938,1 v0 s0"}));
    auto record = RecordOf(*again, stocks[6].key); // absent at first, present after the gap
    ASSERT_TRUE(record);
    ExpectQuote(*record, options, 6, 0, "basic after the gap");

    // A trace list of three stocks: the subscription's requests, then each
    // stock's own snapshot frame.
    std::vector<std::int32_t> trace{stocks[1].key, stocks[2].key, stocks[3].key};
    service.SetTraceList(trace, 1);
    for (std::int32_t index : {1, 2}) {
        const std::int32_t key = stocks[static_cast<std::size_t>(index)].key;
        auto own = host.WaitFor([key](const QJsonObject& l) {
            return IsFrame(l, 302, -1) && l["records"].toArray().size() == 1 &&
                   l["records"].toArray().first().toObject()["F"].toInt() == key;
        });
        ASSERT_TRUE(own) << index;
        ExpectQuote((*own)["records"].toArray().first().toObject(), options, index, 0, "own basic");
    }
    std::vector<std::string> order;
    for (const auto& line : sim.Received()) {
        const std::string path = line["path"].toString().toStdString();
        if ((path.rfind("1,28673,", 0) == 0 && path != "1,28673,1,1,2" && path != "1,28673,1,1,1") ||
            path.rfind("1,21,", 0) == 0 || path.find(",61444") != std::string::npos)
            order.push_back(std::to_string(line["cmd"].toInt()) + " " + path);
    }
    auto tickPath = [&](std::int32_t index) {
        return PathText(MakeSyncPath(stocks[static_cast<std::size_t>(index)].label, 1, 18, 2000));
    };
    auto splitPath = [&](std::int32_t index) {
        const std::int32_t n = std::stoi(stocks[static_cast<std::size_t>(index)].label);
        return "1," + std::to_string(n & 0xFFFF) + "," + std::to_string(n >> 16) + ",61444";
    };
    std::vector<std::string> expected;
    for (std::int32_t index : {1, 2, 3}) {
        const std::string code = std::to_string(stocks[static_cast<std::size_t>(index)].key & 0xFFFF);
        expected.push_back("103 1,28673," + code + ",1,2");
        expected.push_back("102 1,28673," + code + ",1,1");
        expected.push_back("102 " + splitPath(index));
        expected.push_back("102 " + tickPath(index));
    }
    EXPECT_EQ(order, expected);

    service.Stop();
    link.Stop();
}

// The older service (service 7): its start order, then a one-stock trace list
// over a four-page tick index (only pages the store does not hold, at most
// two at a time) and a day history over a five-page bar index.
TEST(RegionalE2E, TheOlderServiceFetchesOnlyStalePagesTwoAtATime)
{
    CAttachedHost host;
    ASSERT_TRUE(LinkDriverTo(host));
    CWrenComm& link = CWrenComm::GetInstance();

    RegionalMarketOptions options;
    options.service = 7;
    options.stocks = 20;
    SimProcess sim({"--regional", "7:20:updates=1,traced=1,older=1"});
    ASSERT_NE(sim.Port(), 0);
    CServiceHarness s(sim.Port());
    s.h.context.host = &CWrenComm::GetInstance().Sender(); // the process's link
    auto& service = s.Add<CTWService>(7);
    service.SetLabel("TW");
    ASSERT_TRUE(s.Connect());
    service.Start();
    const auto stocks = RegionalStocks(options);
    ASSERT_TRUE(host.WaitFor([](const QJsonObject& l) { return IsFrame(l, 303, 520); }));

    std::vector<std::string> start;
    for (const auto& line : sim.Received())
        if (line["path"].toString().startsWith("7,") && start.size() < 8)
            start.push_back(std::to_string(line["cmd"].toInt()) + " " +
                            line["path"].toString().toStdString());
    EXPECT_EQ(start,
              (std::vector<std::string>{"103 7,28929", "103 7,28930,1", "103 7,28930,2", "103 7,28931,1",
                                        "103 7,28931,2", "103 7,28938,2", "102 7,28938,1", "103 7,28979"}));

    const std::int32_t key = stocks[1].key;
    // The generator writes the synchronising service's code-table lines; the
    // older service's stock map gets the stock as its own table would give it.
    service.m_mapStkInfo[key] = StkInfo{key, stocks[1].name, stocks[1].label, ""};
    service.m_mapLabelCode[stocks[1].label] = key;
    const std::string stock =
        "7," + std::to_string(0x7000 + (key >> 16)) + "," + std::to_string(key & 0xFFFF);
    // Page 0 is stored in the version the index lists: it is current and not asked for.
    const NodePath page0{7, static_cast<std::uint16_t>(0x7000 + (key >> 16)),
                         static_cast<std::uint16_t>(key & 0xFFFF), 8, 0};
    s.store.SetDataByPath(page0, 1, 1, 0x1000000, 0, OlderTickPage({OlderTickRecord(1704218400, 1000, 100)}),
                          0);
    std::vector<std::int32_t> trace{key};
    service.SetTraceList(trace, 0);
    auto ticks =
        host.WaitFor([](const QJsonObject& l) { return IsFrame(l, 303, 256) && l["count"].toInt() > 2; });
    ASSERT_TRUE(ticks);
    // Every stale page once, the newest first; never more than two unanswered.
    std::vector<std::string> pages;
    for (const auto& line : sim.Received()) {
        const std::string path = line["path"].toString().toStdString();
        if (path.rfind(stock + ",8,", 0) == 0 && path != stock + ",8,1001" && path != stock + ",8,1000")
            pages.push_back(path.substr(stock.size() + 3));
    }
    EXPECT_EQ(pages, (std::vector<std::string>{"3", "2", "1"}));
    EXPECT_EQ(NodeRequests(sim, stock + ",8,1000").size(), 1u);

    // Day history over the bar index: the newest page, page 2, the next stale
    // page; the rest one by one as answers come.
    service.AddHistRequest(key, 0xF003, 0);
    int barsSent = 0;
    auto bars = host.WaitFor([&barsSent](const QJsonObject& l) {
        if (IsFrame(l, 303, 259))
            barsSent += l["count"].toInt() - 1;
        return barsSent >= kOlderBarPages + 1; // pages 3 to 7 and page 2, one bar each
    });
    ASSERT_TRUE(bars);
    std::vector<std::string> barPages;
    for (const auto& line : sim.Received()) {
        const std::string path = line["path"].toString().toStdString();
        if (path.rfind(stock + ",24,", 0) == 0)
            barPages.push_back(path.substr(stock.size() + 4));
    }
    EXPECT_EQ(barPages, (std::vector<std::string>{"1", "7", "2", "6", "5", "4", "3"}));

    service.Stop();
    link.Stop();
}

#endif
