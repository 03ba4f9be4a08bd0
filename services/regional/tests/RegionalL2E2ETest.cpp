// The regional level-2 and reduced services end to end: this test process is
// the driver on the process link of hostsim (--attach --json) and holds a real
// session with quotesim serving a generated market of service 102 with its
// level-2 nodes, or of service 105. Service 102 sends its stock table (536)
// at start and its updates after, and asks both table nodes afresh after a
// sequence gap; its notice index (551) and a notice body (552, request type
// 61), the level-2 records (533-535, request types 42-44) and order-by-order
// data (560, type 62) reach the host, and a second stock's order-by-order
// request cancels the first one's push. Service 105 starts with its two
// whole-market nodes and nothing else, after deleting its mirror's.
#include "hostlink/driver/CWrenComm.h"
#include "services/regional/CDummyService.h"
#include "services/regional/CTWServiceSyncForL2.h"
#include "services/regional/tests/RegionalE2ESupport.h"
#include "session/ClientPackets.h"
#include "session/ServicePaths.h"
#include "testsupport/CodecTestUtil.h"
#include "testsupport/ServiceTestSupport.h"
#include "testsupport/SimProcess.h"
#include "tools/hostsim/tests/AttachedHost.h"
#include "tools/quotesim/RegionalL2Nodes.h"
#include "tools/quotesim/RegionalMarket.h"

#include <QJsonArray>
#include <QJsonObject>

#if defined(HOSTSIM_PATH) && defined(QUOTESIM_PATH)

namespace {

using hostsim_test::CAttachedHost;
using hostsim_test::LinkDriverTo;

using regional_e2e::IsFrame;
using regional_e2e::kBoundMs;
using regional_e2e::PathText;

// The rows of a 536 frame as "code value".
std::vector<std::string> TableRows(const QJsonObject& frame)
{
    std::vector<std::string> rows;
    for (const auto& value : frame["records"].toArray())
        rows.push_back(std::to_string(value.toObject()["code"].toInt()) + " " +
                       value.toObject()["value"].toString().toLower().toStdString());
    return rows;
}

// The rows the host must get for the stocks `indexes` at `step`, with their codes
// (0 while the code table is not loaded: `codes` false).
std::vector<std::string> ExpectedRows(const RegionalMarketOptions& options,
                                      const std::vector<std::int32_t>& indexes,
                                      const std::vector<std::int32_t>& steps, bool codes)
{
    const auto stocks = RegionalStocks(options);
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < indexes.size(); ++i)
        rows.push_back(std::to_string(codes ? stocks[static_cast<std::size_t>(indexes[i])].key : 0) + " " +
                       codec_test::ToHex(RegionalTableRow(options, indexes[i], steps[i]).substr(4)));
    return rows;
}

} // namespace

TEST(RegionalE2E, TheLevel2ServiceSendsItsTableNoticesAndRecords)
{
    CAttachedHost host;
    ASSERT_TRUE(LinkDriverTo(host));
    CWrenComm& link = CWrenComm::GetInstance();

    RegionalMarketOptions options;
    options.service = 102;
    options.stocks = 30;
    options.updates = 2;
    options.traced = {1, 2};
    options.level2 = true;
    options.tableGap = true;
    SimProcess sim({"--regional", "102:30:level2,tablegap,updates=2,traced=1+2"});
    ASSERT_NE(sim.Port(), 0);
    CServiceHarness s(sim.Port());
    s.h.context.host = &CWrenComm::GetInstance().Sender(); // the process's link
    auto& service = s.Add<CTWServiceSyncForL2>(102);
    service.SetLabel("TW");
    ASSERT_TRUE(s.Connect());
    service.Start();
    const auto stocks = RegionalStocks(options);

    // At start: the whole table (every stock, the base's values), then the notice index.
    auto table = host.WaitFor([](const QJsonObject& l) { return IsFrame(l, 536); });
    ASSERT_TRUE(table);
    EXPECT_EQ((*table)["count"].toInt(), 31);
    std::vector<std::int32_t> all(30), zeros(30, 0);
    for (std::int32_t i = 0; i < 30; ++i)
        all[static_cast<std::size_t>(i)] = i;
    // The code table may come before or after the table: codes all 0 or all known.
    const auto startRows = TableRows(*table);
    EXPECT_TRUE(startRows == ExpectedRows(options, all, zeros, true) ||
                startRows == ExpectedRows(options, all, zeros, false))
        << startRows.front();
    auto notices = host.WaitFor([](const QJsonObject& l) { return IsFrame(l, 551); });
    ASSERT_TRUE(notices);
    ASSERT_EQ((*notices)["count"].toInt(), kL2Notices);
    EXPECT_EQ((*notices)["records"].toArray()[1].toObject()["number"].toInt(), 2);
    EXPECT_EQ((*notices)["records"].toArray()[1].toObject()["title"].toString(), "Notice 2");
    ASSERT_TRUE(::WaitFor([&] { return service.m_mapStkInfo.size() == 30; }, kBoundMs));

    // The first update: the stocks it changes, with their new values and codes.
    sim.Control("push 102,0x7012,2");
    auto update = host.WaitFor([](const QJsonObject& l) { return IsFrame(l, 536); });
    ASSERT_TRUE(update);
    const auto changed = RegionalTableChanged(options, 1);
    EXPECT_EQ(TableRows(*update),
              ExpectedRows(options, changed, std::vector<std::int32_t>(changed.size(), 1), true));

    // The second update, then the base moves on and a delivery skips a sequence:
    // both table nodes are asked for again from nothing, and the table comes whole.
    sim.Control("push 102,0x7012,2");
    ASSERT_TRUE(host.WaitFor([](const QJsonObject& l) { return IsFrame(l, 536); }));
    sim.Control("push 102,0x7012,1");
    sim.Control("push 102,0x7012,2");
    auto again = host.WaitFor([](const QJsonObject& l) { return IsFrame(l, 536) && l["count"] == 31; });
    ASSERT_TRUE(again);
    EXPECT_EQ(regional_e2e::NodeRequests(sim, "102,28690,"),
              (std::vector<std::string>{"103 102,28690,2 v0 s0", "102 102,28690,1 v0 s0",
                                        "103 102,28690,2 v0 s0", "102 102,28690,1 v0 s0"}));
    const std::int32_t gapStep = options.updates + 2;
    std::vector<std::int32_t> lastSteps;
    for (std::int32_t i : all)
        lastSteps.push_back(i % 3 == gapStep % 3 ? gapStep
                                                 : (i % 3 == (gapStep - 1) % 3 ? gapStep - 1 : gapStep - 2));
    EXPECT_EQ(TableRows(*again), ExpectedRows(options, all, lastSteps, true));

    // Request type 61: a notice body, asked by version 1 and its number.
    service.AddNoticeRequest(2);
    auto body = host.WaitFor([](const QJsonObject& l) { return IsFrame(l, 552); });
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["count"].toInt(), 2);
    EXPECT_EQ((*body)["records"].toArray().first().toObject()["body"].toString(), "Body of notice 2.");
    EXPECT_EQ(regional_e2e::NodeRequests(sim, "102,28691,2"),
              std::vector<std::string>{"102 102,28691,2 v1 s2"});

    // Request types 42-44: big orders, order and transaction statistics of stock 1.
    const RegionalStock& x = stocks[1];
    const RegionalStock& y = stocks[2];
    for (auto* slot :
         {&service.L2BigOrderSlot(), &service.L2OrderStatSlot(), &service.L2TransactStatSlot()}) {
        slot->code = x.key;
        slot->kind = 0;
        slot->time = 0;
    }
    service.StartL2BigOrderRequest();
    service.StartL2OrderStatRequest();
    service.StartL2TransactStatRequest();
    for (int sub : {533, 534, 535}) {
        auto frame = host.WaitFor([sub](const QJsonObject& l) { return IsFrame(l, sub); });
        ASSERT_TRUE(frame) << sub;
        EXPECT_EQ((*frame)["count"].toInt(), 4) << sub; // identity item + 3 records
    }

    // Request type 62: order-by-order data of X, then of Y: X's push is cancelled first.
    const std::string pathX = PathText(MakeSyncPath(x.label, 102, 66, 0));
    const std::string pathY = PathText(MakeSyncPath(y.label, 102, 66, 0));
    service.AddZbwtRequest(x.key, 0);
    auto orders = host.WaitFor([](const QJsonObject& l) { return IsFrame(l, 560); });
    ASSERT_TRUE(orders);
    EXPECT_EQ((*orders)["count"].toInt(), 3);
    service.AddZbwtRequest(y.key, 0);
    ASSERT_TRUE(host.WaitFor([](const QJsonObject& l) { return IsFrame(l, 560); }));
    std::vector<std::string> order;
    for (const auto& line : sim.Received()) {
        const std::string path = line["path"].toString().toStdString();
        if (path == pathX || path == pathY)
            order.push_back(std::to_string(line["cmd"].toInt()) + " " + path);
    }
    EXPECT_EQ(order, (std::vector<std::string>{std::to_string(CmdNodeDataEx) + " " + pathX,
                                               std::to_string(CmdRemovePush) + " " + pathX,
                                               std::to_string(CmdNodeDataEx) + " " + pathY}));

    service.Stop();
    link.Stop();
}

// Service 105 deletes its mirror's (service 5's) whole-market nodes and asks
// only for its own two, the update pushed, both from nothing.
TEST(RegionalE2E, Service105StartsWithItsTwoWholeMarketNodesOnly)
{
    CAttachedHost host;
    ASSERT_TRUE(LinkDriverTo(host));
    CWrenComm& link = CWrenComm::GetInstance();

    SimProcess sim({"--regional", "105:20:updates=1"});
    ASSERT_NE(sim.Port(), 0);
    CServiceHarness s(sim.Port());
    s.h.context.host = &CWrenComm::GetInstance().Sender();
    for (std::uint16_t sub : {1, 2})
        s.store.SetDataByPath(NodePath{5, 0x710A, sub}, 1, 1, 0x1000000, 0, "stored", 0);
    auto& service = s.Add<CDummyService>(105);
    service.SetLabel("TW");
    ASSERT_TRUE(s.Connect());
    service.Start();

    // Once its basic node is stored and read, anything more it asked would be logged.
    ASSERT_TRUE(::WaitFor(
        [&] {
            return s.store.getSizeByPath(NodePath{105, 0x710A, 1}, 0, 0, 0) > 0;
        },
        kBoundMs));
    EXPECT_EQ(regional_e2e::NodeRequests(sim, "105,"),
              (std::vector<std::string>{"103 105,28938,2 v0 s0", "102 105,28938,1 v0 s0"}));
    for (std::uint16_t sub : {1, 2})
        EXPECT_EQ(s.store.getSizeByPath(NodePath{5, 0x710A, sub}, 0, 0, 0), 0) << sub;

    service.Stop();
    link.Stop();
}

#endif
