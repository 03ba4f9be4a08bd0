// The first live data end to end: this test process is the driver on the
// process link of a host simulator (hostsim --attach --json) and holds a real
// session with quotesim serving seeded mainland markets (513, 514, 769). The
// services come from the service factory as the application makes them. The
// host must receive every stock's quote as quotesim logged it, the code
// tables, 769's code-value list and market finance, 513's index through its
// own snapshot object, the pushed changes, a reload after a gap (also when
// the server answers the basic snapshot first), and at the stop of 513 its
// label, while quotesim logs the cancelled pushes.
#include "hostlink/driver/CWrenComm.h"
#include "hostlink/link/COptex.h"
#include "hostlink/link/HostLinkNames.h"
#include "hostlink/link/PeerTable.h"
#include "platform/NamedEvent.h"
#include "platform/SharedSection.h"
#include "services/mainland/CSHService.h"
#include "services/mainland/MainlandServices.h"
#include "services/mainland/tests/MainlandEndToEndSupport.h"
#include "settings/CServiceFactory.h"
#include "testsupport/ServiceTestSupport.h"
#include "testsupport/SimProcess.h"
#include "tools/quotesim/MainlandMarket.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <cmath>
#include <gtest/gtest.h>

#if defined(HOSTSIM_PATH) && defined(QUOTESIM_PATH)

namespace {

using namespace mltest;

constexpr int kStocks = 2000;

// A snapshot frame (kind 302) of the market, with or without the whole-market mark.
std::function<bool(const QJsonObject&)> SnapshotOf(std::uint16_t market, bool whole)
{
    return [market, whole](const QJsonObject& l) {
        if (l["kind"] != 302 || l["records"].toArray().isEmpty())
            return false;
        const QJsonObject head = l["head"].toObject();
        return head["M"].toInt() == market && head.contains("R") == whole && head.contains("Y") == false;
    };
}

// quotesim's logged values: the last line of each stock among `node` lines of
// the service (and of the sequence, when given).
std::map<std::int32_t, QJsonObject> Logged(const SimProcess& sim, int svc, const char* node,
                                           int sequence = -1)
{
    std::map<std::int32_t, QJsonObject> values;
    for (const auto& line : sim.Log())
        if (line["event"] == "mainland" && line["svc"] == svc && line["node"] == node &&
            (sequence < 0 || line["seq"] == sequence))
            values[line["code"].toInt()] = line;
    return values;
}

bool Close(double a, double b, double tolerance = 0.001)
{
    return std::fabs(a - b) <= tolerance;
}

// Every record of the frame against quotesim's values; the number compared.
int ExpectQuotes(const QJsonObject& frame, const std::map<std::int32_t, QJsonObject>& logged, bool levels,
                 const char* what)
{
    int compared = 0;
    for (const auto& value : frame["records"].toArray()) {
        const QJsonObject r = value.toObject();
        const auto found = logged.find(r["F"].toInt());
        if (found == logged.end()) {
            ADD_FAILURE() << what << ": stock " << r["F"].toInt() << " not logged by quotesim";
            continue;
        }
        const QJsonObject& q = found->second;
        const bool same = Close(r["Y"].toDouble(), q["close"].toDouble() / 1000) &&
                          Close(r["O"].toDouble(), q["open"].toDouble() / 1000) &&
                          Close(r["H"].toDouble(), q["high"].toDouble() / 1000) &&
                          Close(r["L"].toDouble(), q["low"].toDouble() / 1000) &&
                          Close(r["N"].toDouble(), q["last"].toDouble() / 1000) &&
                          r["V"].toInt() == q["volume"].toInt() &&
                          Close(r["A"].toDouble(), q["amount"].toDouble(), 1.0);
        bool sameLevels = true;
        if (levels) {
            const auto b = r["b"].toArray(), s = r["s"].toArray(), bv = r["B"].toArray(),
                       sv = r["S"].toArray();
            for (int i = 0; i < 5; ++i)
                sameLevels = sameLevels && Close(b[i].toDouble(), q["bid"][i].toDouble() / 1000) &&
                             Close(s[i].toDouble(), q["ask"][i].toDouble() / 1000) &&
                             bv[i].toInt() == q["bidVolume"][i].toInt() &&
                             sv[i].toInt() == q["askVolume"][i].toInt();
        }
        EXPECT_TRUE(same && sameLevels)
            << what << ": stock " << r["F"].toInt() << "\nhost "
            << QJsonDocument(r).toJson(QJsonDocument::Compact).toStdString() << "\nquotesim "
            << QJsonDocument(q).toJson(QJsonDocument::Compact).toStdString();
        ++compared;
    }
    return compared;
}

// quotesim's received node requests of `path` ("513,65535,65534") as "command vV sS".
std::vector<std::string> Requests(const SimProcess& sim, const char* path, int command = 0)
{
    std::vector<std::string> found;
    for (const auto& line : sim.Received())
        if (line["path"] == path && (command == 0 || line["cmd"] == command) &&
            (line["cmd"] == CmdNodeData || line["cmd"] == CmdNodeDataEx || line["cmd"] == CmdRemovePush))
            found.push_back(std::to_string(line["cmd"].toInt()) + " v" +
                            std::to_string(line["nodeVersion"].toInt()) + " s" +
                            std::to_string(line["sequence"].toInt()));
    return found;
}

} // namespace

TEST(MainlandEndToEnd, LiveMarketsReachTheHost)
{
    CAttachedHost host;
    const int hostPid = host.Pid();
    ASSERT_NE(hostPid, 0);
    // The host's own endpoint is up before the driver joins the link.
    ASSERT_TRUE(host.Take([](const QJsonObject& l) { return l["event"] == "linked"; }));
    CWrenComm& link = CWrenComm::GetInstance();
    link.SetHostProcessId(hostPid);
    const HostLinkNames names = LinkNamesOf(hostPid);
    ASSERT_EQ(link.Start(1, names.sharedMem, names.optex), 1);
    ASSERT_TRUE(host.Take([](const QJsonObject& l) { return l["type"] == "linked" && l["from"] == 1; }));

    SimProcess sim({"--mainland", "513,514,769,775", "--mainland-stocks", QString::number(kStocks),
                    "--mainland-seed", "7"});
    ASSERT_NE(sim.Port(), 0);
    CServiceHarness s(sim.Port());
    s.h.context.host = &CWrenComm::GetInstance().Sender(); // the process's link
    CServiceFactory factory;
    RegisterMainlandServices(factory);
    const std::pair<int, const char*> markets[] = {{513, "SH"}, {514, "SZ"}, {769, "ZJ"}, {775, "QH"}};
    std::map<int, CSHService*> services;
    for (const auto& [id, label] : markets) {
        auto service = factory.Create(id, s.h.context);
        ASSERT_TRUE(service);
        service->SetLabel(label);
        services[id] = static_cast<CSHService*>(service.get());
        s.h.Type(CServiceHarness::kTypeId).AddService(std::move(service));
    }
    // The real clock dates the quotes: the services send today's quotes only.
    s.h.context.clock = nullptr;
    // The session was made on the harness's fake clock and starts on the real
    // one: it counts all its times on the clock it starts with. On a loaded
    // machine (a sanitized tree, every core busy) the connection may take long.
    ASSERT_TRUE(s.Connect(kSlowPeerBoundMs));
    for (auto& [id, service] : services)
        service->Start();

    // Each market's whole snapshot: every stock as quotesim encoded it.
    for (const auto& [id, label] : markets) {
        auto frame = host.Take(SnapshotOf(MarketOf(label), true), 30000);
        ASSERT_TRUE(frame) << id;
        // 775's quotes carry its references in their levels and close: compared below.
        if (id != 775)
            EXPECT_EQ(ExpectQuotes(*frame, Logged(sim, id, "basic"), id == 769, "basic"), kStocks) << id;
        else
            EXPECT_EQ((*frame)["records"].toArray().size(), kStocks);
    }
    // The code tables (the exchanges list their index too).
    for (const auto& [id, label] : markets) {
        const int market = MarketOf(label);
        auto table = host.Take([&](const QJsonObject& l) {
            return l["kind"] == 303 && l["sub_type"] == 1 && l["head"].toObject()["M"].toInt() == market;
        });
        ASSERT_TRUE(table) << id;
        EXPECT_EQ((*table)["records"].toArray().size(), kStocks + (id == 513 || id == 514 ? 1 : 0)) << id;
    }
    // 769's code-value list and market finance.
    const int zjMarket = MarketOf("ZJ");
    auto ofZJ = [zjMarket](int subType) {
        return [zjMarket, subType](const QJsonObject& l) {
            return l["kind"] == 303 && l["sub_type"] == subType && !l["records"].toArray().isEmpty() &&
                   l["records"][0]["market"].toInt() == zjMarket;
        };
    };
    auto values = host.Take(ofZJ(512));
    ASSERT_TRUE(values);
    const QJsonArray pairs = (*values)["records"].toArray();
    ASSERT_EQ(pairs.size(), kStocks);
    const auto loggedValues = Logged(sim, 769, "codevalue");
    for (const auto& pair : pairs) {
        const auto found = loggedValues.find(pair.toObject()["code"].toInt());
        ASSERT_NE(found, loggedValues.end());
        EXPECT_EQ(pair.toObject()["value"].toInt(), found->second["value"].toInt());
    }
    auto finance = host.Take(ofZJ(261));
    ASSERT_TRUE(finance);
    EXPECT_EQ((*finance)["records"].toArray().size(), 2 * kStocks);
    // 513's index through its own snapshot object.
    auto index = host.Take([](const QJsonObject& l) {
        return l["kind"] == 302 && l["records"].toArray().size() == 1 && l["records"][0]["F"] == 1;
    });
    ASSERT_TRUE(index);
    ExpectQuotes(*index, Logged(sim, 513, "index"), false, "index");

    // Per-stock nodes: 769's ticks with level volumes beyond 16 bits, and
    // day bars asked for after a known bar, answered with the newer ones only.
    const std::int32_t stock = 7690000;
    auto* zj = services[769];
    zj->RequestNodeData(mainland::StockPath(769, stock, mainland::kTick), 0, 0, 0);
    auto ticks = host.Take([](const QJsonObject& l) { return l["kind"] == 303 && l["sub_type"] == 1035; });
    ASSERT_TRUE(ticks);
    const QJsonArray tickItems = (*ticks)["records"].toArray();
    ASSERT_EQ(tickItems.size(), 6); // the identity and five ticks
    EXPECT_EQ(tickItems[1].toObject()["buyVolume"].toArray()[0].toInt(), 70000);
    EXPECT_EQ(tickItems[5].toObject()["buyVolume"].toArray()[2].toInt(), 72004);
    // 769 synchronises its bars: the day bars of the stock's label in the
    // synchronising subtree, asked for after the day before yesterday.
    const std::int32_t now = static_cast<std::int32_t>(QDateTime::currentSecsSinceEpoch());
    const std::int32_t known = simmainland::MainlandMarket::MarketDate(now - 2 * 86400);
    zj->RequestNodeData(MakeSyncPath("F7690000", 769, 24, 3), 1, known, 0);
    auto bars = host.Take([](const QJsonObject& l) { return l["kind"] == 303 && l["sub_type"] == 259; });
    ASSERT_TRUE(bars);
    EXPECT_EQ((*bars)["records"].toArray().size(), 3); // the identity and the two newer bars

    // 775's F000 ticks begin with the volume: served as one piece, they reach
    // the host in their stored order with time, price and volume in place.
    services[775]->RequestNodeData(mainland::StockPath(775, 7750000, mainland::kTick), 0, 0, 0);
    auto futures = host.Take([](const QJsonObject& l) {
        return l["kind"] == 303 && l["sub_type"] == 1024 && l["records"].toArray().size() == 6;
    });
    ASSERT_TRUE(futures);
    const QJsonArray futureTicks = (*futures)["records"].toArray();
    const auto firstQuote = Logged(sim, 775, "basic").at(7750000);
    for (int k = 0; k < 5; ++k) {
        const QJsonObject t = futureTicks[k + 1].toObject();
        EXPECT_EQ(t["volume"].toInt(), 100 * (k + 1)) << k;
        EXPECT_TRUE(Close(t["price"].toDouble(), (firstQuote["last"].toInt() - 20 + 10 * k) / 1000.0)) << k;
    }

    // A push brings the changed stocks.
    sim.Control("mainland update 513 7");
    auto pushed = host.Take(SnapshotOf(MarketOf("SH"), false));
    ASSERT_TRUE(pushed);
    const auto changed = Logged(sim, 513, "update", 101);
    EXPECT_EQ(ExpectQuotes(*pushed, changed, false, "update"), static_cast<int>(changed.size()));

    // A gap: both snapshot nodes asked again from nothing, the market reloaded.
    sim.Control("mainland gap 513 3");
    auto reloaded = host.Take(SnapshotOf(MarketOf("SH"), true));
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(Requests(sim, "513,65535,65534"), (std::vector<std::string>{"103 v0 s0", "103 v0 s0"}));
    EXPECT_EQ(Requests(sim, "513,65535,65535"), (std::vector<std::string>{"102 v0 s0", "102 v0 s0"}));
    std::map<std::int32_t, QJsonObject> latest = Logged(sim, 513, "basic");
    for (const auto& [code, line] : Logged(sim, 513, "update"))
        latest[code] = line;
    EXPECT_EQ(ExpectQuotes(*reloaded, latest, false, "after the gap"), kStocks);

    // The server answers the basic snapshot first: the market still loads.
    sim.Control("mainland basicfirst 514");
    sim.Control("mainland gap 514 2");
    auto basicFirst = host.Take(SnapshotOf(MarketOf("SZ"), true));
    ASSERT_TRUE(basicFirst);
    EXPECT_EQ((*basicFirst)["records"].toArray().size(), kStocks);

    // quotesim stops service 513: every pushed path is cancelled, the host gets the label.
    sim.Control("stopservice 513 closed");
    auto name = host.Take([](const QJsonObject& l) { return l["kind"] == 303 && l["sub_type"] == 1042; });
    ASSERT_TRUE(name);
    ASSERT_TRUE(WaitUntil([&] {
        int removed = 0;
        for (const auto& line : sim.Received())
            removed += line["cmd"] == CmdRemovePush && line["path"].toString().startsWith("513,");
        return removed >= 7;
    }));
    for (const char* path : {"513,65534", "513,65535", "513,65535,65534", "513,65535,61446",
                             "513,65535,61445,65534", "513,65535,61445,65535", "513,1,0,65534"})
        EXPECT_EQ(Requests(sim, path, CmdRemovePush).size(), 1u) << path;

    for (auto& [id, service] : services)
        service->Stop();
    link.Stop();
}

#endif
