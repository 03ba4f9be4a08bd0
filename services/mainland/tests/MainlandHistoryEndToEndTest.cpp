// The history services end to end: this test process is the driver (its link
// to hostsim --attach as the host, a real session to quotesim serving the
// mainland markets 514, 516 and 517, factory-made services) and asks what the
// host's data requests ask for. 514's synchronised bars of 000001 (one-minute,
// five-minute and day bars, in segments and then plain, this year's days
// included), level-2 big orders and open interest, an unanswered level-2
// request and the next served after the time-out; the SF market's snapshot,
// ticks and bars; the OF market's snapshots, day bars and splits, a history
// served after a trace. The second run goes through the program: hostsim
// starts tickpump, signs the user in, and the same requests arrive as the
// host's data requests (command 202); the in-process run keeps what only it
// can show (each step waited for, the level-2 time-out on a short bound).
#include "services/mainland/COFService.h"
#include "services/mainland/CSFService.h"
#include "services/mainland/CSHServiceHisSyns.h"
#include "services/mainland/MainlandServices.h"
#include "services/mainland/tests/MainlandEndToEndSupport.h"
#include "session/SyncHistory.h"
#include "settings/CServiceFactory.h"
#include "testsupport/ServiceTestSupport.h"
#include "testsupport/SimProcess.h"
#include "tools/hostsim/CHostSim.h"
#include "tools/hostsim/tests/HostSimRun.h"
#include "tools/quotesim/MainlandMarket.h"

#include <QDateTime>
#include <QDir>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

#if defined(HOSTSIM_PATH) && defined(QUOTESIM_PATH)

using namespace mltest;

namespace {

constexpr int kHistoryStocks = 20;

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
    SimProcess sim({"--mainland", "513,514,516,517", "--mainland-stocks", QString::number(kHistoryStocks),
                    "--mainland-seed", "3"});
    ASSERT_NE(sim.Port(), 0);
    CServiceHarness s(sim.Port());
    s.h.context.host = &CWrenComm::GetInstance().Sender(); // the process's link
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
    // The session was made on the harness's fake clock and starts on the real
    // one: it counts all its times on the clock it starts with. On a loaded
    // machine (a sanitized tree, every core busy) the connection may take long.
    ASSERT_TRUE(s.Connect(kSlowPeerBoundMs));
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
    EXPECT_EQ((*sfSnapshot)["records"].toArray().size(), kHistoryStocks);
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

#if defined(HOSTSIM_PATH) && defined(QUOTESIM_PATH) && defined(TICKPUMP_PATH) && defined(HTTPFIXTURE_PATH)

namespace {

constexpr char kPassword[] = "h1story-pw";
constexpr int kSeed = 3;

// hostsim's JSON lines, parsed as they arrive.
class CHostLines
{
public:
    explicit CHostLines(hostsim_test::HostSimRun& run) : m_run(run) {}
    const std::vector<QJsonObject>& Read()
    {
        m_run.WaitForLine("\x01", 0); // takes what arrived
        for (; m_parsed < m_run.m_lines.size(); ++m_parsed)
            m_lines.push_back(
                QJsonDocument::fromJson(QByteArray::fromStdString(m_run.m_lines[m_parsed])).object());
        return m_lines;
    }
    std::vector<QJsonObject> All(const std::function<bool(const QJsonObject&)>& match)
    {
        std::vector<QJsonObject> found;
        for (const auto& line : Read())
            if (match(line))
                found.push_back(line);
        return found;
    }

private:
    hostsim_test::HostSimRun& m_run;
    std::size_t m_parsed = 0;
    std::vector<QJsonObject> m_lines;
};

bool NearPrice(double a, double b)
{
    return std::fabs(a - b) < 0.0015;
}

// Whether quotesim's log shows a request `command` of the node `path`.
bool Requested(const std::string& log, const std::string& path, int command)
{
    const std::string node = "\"path\":\"" + path + "\"", cmd = "\"cmd\":" + std::to_string(command) + ",";
    for (std::size_t at = log.find(node); at != std::string::npos; at = log.find(node, at + 1)) {
        const std::size_t begin = log.rfind('\n', at) + 1, end = log.find('\n', at);
        const std::string line =
            log.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        if (line.find("\"dir\":\"recv\"") != std::string::npos && line.find(cmd) != std::string::npos)
            return true;
    }
    return false;
}

constexpr char kDayBars[] = "514,21,12336,12336,12592,24,3"; // 000001's day bars

} // namespace

TEST(MainlandHistoryEndToEnd, TheHostsDataRequestsThroughTheProgramBringBarsLevelTwoAndTheSmallMarkets)
{
    using namespace hostsim_test;
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(WriteText(root.filePath("users.txt"),
                          std::string("user alice password=") + kPassword + " default=1\n"));
    const QString qsLog = root.filePath("qs.log");
    SimulatorRun quotesim(QUOTESIM_PATH,
                          {"--users", root.filePath("users.txt"), "--log", qsLog, "--mainland",
                           "513,514,516,517", "--mainland-stocks", QString::number(kHistoryStocks),
                           "--mainland-seed", QString::number(kSeed)});
    ASSERT_GT(quotesim.port, 0);
    const std::string list =
        "<Wren V=\"7\" NT=\"1\" LOG=\"1\"><T ID=\"1\" N=\"Mainland\" Selected=\"1\">"
        "<S1 ID=\"513\" L=\"SH\" N=\"Shanghai\"/><S1 ID=\"514\" L=\"SZ\" N=\"Shenzhen\"/>"
        "<S1 ID=\"516\" L=\"OF\" N=\"Funds\"/>"
        "<S1 ID=\"517\" L=\"SF\" N=\"Futures\"/><S2 ID=\"1\"/></T>"
        "<S ID=\"1\" N=\"sim\" A=\"127.0.0.1\" P=\"" +
        std::to_string(quotesim.port) + "\" T=\"1\"/></Wren>";
    ASSERT_TRUE(WriteText(root.filePath("portal.txt"),
                          "answer /server_v4/serverlist.php type=text/xml body=text:" + list + "\n"));
    SimulatorRun portal(HTTPFIXTURE_PATH,
                        {"--script", root.filePath("portal.txt"), "--log", root.filePath("hf.log")});
    ASSERT_GT(portal.port, 0);
    const QString home = root.filePath("home");
    ASSERT_TRUE(QDir().mkpath(home));
    const QProcessEnvironment environment = DriverEnvironment(home, portal.port);

    // The host's requests once the user had time to sign in and the start
    // manager to start the four services, and again later for a loaded
    // machine: a trace of two Shanghai stocks; 000001's day, one-minute and
    // five-minute bars, a list of 000002 and a multi-history of 000003 and
    // 000004; 600000's big orders and open interest; the SF market's trace and
    // day bars of 001000; the OF market's trace of two funds, then a history.
    QStringList args{"--product", "10001", "--send", QString("104:alice/") + kPassword};
    // A market service holds one history request beside the one it serves:
    // 000001's three kinds, the list and the multi-history go 3 s apart.
    const std::pair<int, const char*> requests[] = {
        {0, "202:1:0,SH600000/SH600001"}, {0, "202:4:SZ000001,0"},
        {0, "202:42:SH600000,0"},         {0, "202:64:SH600000,0"},
        {0, "202:1:0,SF001000"},          {0, "202:4:SF001000,0"},
        {0, "202:1:0,OF000002/OF000003"}, {0, "202:4:OF000002,0"},
        {3000, "202:10:SZ000001,0"},      {6000, "202:3:SZ000001,0"},
        {9000, "202:34:SZ000002,0,0,0"},  {12000, "202:57:4/4,0/0,SZ000003/SZ000004"}};
    for (int round : {15000, 35000})
        for (const auto& [after, request] : requests)
            args << "--send-after" << QString::number(round + after) << request;
    HostSimRun run(args + QStringList{"--exit-after", "100000", "--quit"}, environment);
    CHostLines host(run);

    const std::uint16_t sh = MarketOf("SH"), sz = MarketOf("SZ"), of = MarketOf("OF"), sf = MarketOf("SF");
    auto frames = [&](int subType, std::uint16_t market, std::int32_t code) {
        return host.All([=](const QJsonObject& l) {
            if (l["kind"] != 303 || l["sub_type"] != subType || l["records"].toArray().isEmpty())
                return false;
            const QJsonObject identity = l["records"][0].toObject();
            return identity["market"].toInt() == market && identity["code"].toInt() == code;
        });
    };
    auto snapshots = [&](std::uint16_t market) {
        return host.All([=](const QJsonObject& l) {
            return l["kind"] == 302 && l["head"].toObject()["M"].toInt() == market &&
                   l["head"].toObject().contains("R");
        });
    };
    // Every bar item of the frames, by date and clock (a request sent twice brings them twice).
    auto bars = [&](int subType, std::uint16_t market, std::int32_t code) {
        std::map<std::int64_t, QJsonObject> all;
        for (const auto& frame : frames(subType, market, code)) {
            const QJsonArray items = frame["records"].toArray();
            for (qsizetype i = 1; i < items.size(); ++i) {
                const QJsonObject bar = items[i].toObject();
                all[std::int64_t{bar["date"].toInt()} * 1000000 + bar["clock"].toInt()] = bar;
            }
        }
        return all;
    };
    const bool shown = WaitFor(
        [&] {
            return bars(1041, sz, 1).size() >= 30 && bars(1039, sz, 1).size() >= 60 &&
                   bars(1040, sz, 1).size() >= 48 && !frames(533, sh, 600000).empty() &&
                   !frames(562, sh, 600000).empty() && !frames(257, sz, 2).empty() &&
                   !frames(258, sz, 2).empty() && bars(259, sz, 2).size() >= 30 &&
                   bars(259, sz, 3).size() >= 30 && bars(259, sz, 4).size() >= 30 &&
                   !frames(256, sh, 600001).empty() && !frames(260, sh, 600001).empty() &&
                   !frames(261, sh, 600001).empty() && !snapshots(sf).empty() &&
                   !frames(256, sf, 1000).empty() && !frames(259, sf, 1000).empty() &&
                   !snapshots(of).empty() && !frames(260, of, 3).empty() && !frames(259, of, 2).empty() &&
                   Requested(ReadText(qsLog), kDayBars, 102);
        },
        kShowBoundMs + 30000);
    std::ostringstream missing; // what had arrived when the wait ended
    if (!shown) {
        std::set<std::string> kinds;
        for (const auto& l : host.Read())
            if (l["type"] == "frame") {
                const QJsonObject first =
                    l["records"].toArray().isEmpty() ? QJsonObject{} : l["records"][0].toObject();
                const std::string kind =
                    std::to_string(l["kind"].toInt()) + "/" + std::to_string(l["sub_type"].toInt()) + " " +
                    std::to_string(first["market"].toInt()) + " " + std::to_string(first["code"].toInt());
                if (kinds.insert(kind).second)
                    missing << kind << "; ";
            }
        missing << "\n1041:" << bars(1041, sz, 1).size() << " 1039:" << bars(1039, sz, 1).size()
                << " 1040:" << bars(1040, sz, 1).size() << " 259/2:" << bars(259, sz, 2).size()
                << " 259/3:" << bars(259, sz, 3).size() << " 259/4:" << bars(259, sz, 4).size()
                << " sf:" << snapshots(sf).size() << " of:" << snapshots(of).size()
                << " plain:" << Requested(ReadText(qsLog), kDayBars, 102);
    }
    run.Finish();
    ASSERT_TRUE(run.m_process.waitForFinished(30000));
    EXPECT_TRUE(shown) << missing.str();

    // 000001's day bars are quotesim's, at local midnight, today's included;
    // volumes in the exchange's lots.
    const auto now = static_cast<std::int32_t>(QDateTime::currentSecsSinceEpoch());
    const simmainland::MainlandMarket market(514, kSeed, kHistoryStocks, now);
    const auto unit = VolumeUnitOfLabel(MainlandVolumeRule(514), "000001").volume;
    // The stock's 30 day bars as quotesim holds them, each found among the frames' bars.
    auto expectDays = [&](int subType, std::int32_t code) {
        const auto expected = ReadSyncHistoryRecords(market.SyncBars(code, 24));
        ASSERT_EQ(expected.size(), 30U);
        const auto days = bars(subType, sz, code);
        for (const auto& record : expected) {
            auto day = days.find(std::int64_t{record.time} * 1000000);
            ASSERT_NE(day, days.end()) << subType << " " << code << " " << record.time;
            const QJsonObject& bar = day->second;
            EXPECT_TRUE(NearPrice(bar["close"].toDouble(), record.close.ToDouble()))
                << code << " " << record.time;
            EXPECT_TRUE(NearPrice(bar["high"].toDouble(), record.open.bits == PackedDecimal::kZero
                                                              ? record.close.ToDouble()
                                                              : record.high.ToDouble()))
                << code << " " << record.time;
            EXPECT_EQ(bar["volume"].toInt(), record.volume / unit) << code << " " << record.time;
        }
    };
    expectDays(1041, 1);
    expectDays(259, 2); // the list
    expectDays(259, 3); // the multi-history
    expectDays(259, 4);
    const auto days = bars(1041, sz, 1);
    EXPECT_EQ(days.rbegin()->first, std::int64_t{simmainland::MainlandMarket::MarketDate(now)} * 1000000);
    // quotesim's logged close of 000001 is the newest bar's.
    std::vector<QJsonObject> logged;
    for (const auto& line : QByteArray::fromStdString(ReadText(qsLog)).split('\n'))
        logged.push_back(QJsonDocument::fromJson(line).object());
    for (const auto& l : logged)
        if (l["event"] == "mainland" && l["svc"] == 514 && l["node"] == "basic" && l["code"] == 1) {
            EXPECT_TRUE(NearPrice(days.rbegin()->second["close"].toDouble(), l["close"].toDouble() / 1000));
            break;
        }
    // One-minute and five-minute bars at whole minutes of local time.
    for (int subType : {1039, 1040})
        for (const auto& [key, bar] : bars(subType, sz, 1))
            EXPECT_EQ(bar["clock"].toInt() % 100, 0) << subType << " " << key;
    // The day bars came first in segments (105), then, stored, plain (102).
    EXPECT_TRUE(Requested(ReadText(qsLog), kDayBars, 105));
    EXPECT_TRUE(Requested(ReadText(qsLog), kDayBars, 102));

    // The trace of two Shanghai stocks: each one's ticks, splits and finance.
    for (std::int32_t code : {600000, 600001})
        for (int subType : {256, 260, 261})
            EXPECT_FALSE(frames(subType, sh, code).empty()) << subType << " " << code;

    // Level-2: big orders (533) and the open interest of three days (562).
    const QJsonObject big = frames(533, sh, 600000).front();
    EXPECT_EQ(big["count"].toInt(), 4);
    const QJsonArray interest = frames(562, sh, 600000).front()["records"].toArray();
    ASSERT_EQ(interest.size(), 4);
    EXPECT_EQ(interest[3].toObject()["values"].toArray()[0].toDouble(), 1000.0);

    // SF: every stock in the whole-market frame, 001000's ticks and day bars.
    EXPECT_EQ(snapshots(sf).front()["records"].toArray().size(), kHistoryStocks);
    EXPECT_EQ(frames(256, sf, 1000).front()["records"].toArray().size(), 5);
    EXPECT_EQ(frames(259, sf, 1000).front()["records"].toArray().size(), 6);
    // OF: the trace's splits, then the history served after it.
    EXPECT_EQ(frames(259, of, 2).front()["records"].toArray().size(), 6);
    CHostSim::RemoveLinkObjects(run.NumberAfter(run.WaitForLine("\"event\":\"host\"", 0), "pid"));
}

#endif
