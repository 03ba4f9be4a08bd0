// Records end to end: this test process is the driver on the process link of
// a host simulator (hostsim --attach --json) and holds a real session with
// quotesim. A test service traces one mainland stock (basic node, updates, a
// gap, a new version) with CSHStkSnapshot; hostsim's JSON lines must carry the
// fixture's prices and volumes exactly, quotesim must log the re-requests, and
// a whole-market frame of 2000 stocks must arrive whole.
#include "hostlink/driver/CWrenComm.h"
#include "services/mainland/CSHStkSnapshot.h"
#include "session/tests/MainlandRecordSupport.h"
#include "testsupport/ServiceTestSupport.h"
#include "testsupport/SimProcess.h"
#include "tools/hostsim/tests/AttachedHost.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#ifdef HOSTSIM_PATH

namespace {

constexpr std::int32_t kService = 513;
constexpr std::int32_t kCode = 600000; // components 0x27C0 and 0x0009
const NodePath kBasic{kService, 0x27C0, 0x0009, 0xFFFF};
const NodePath kUpdate{kService, 0x27C0, 0x0009, 0xFFFE};
const char* const kBasicText = "513,0x27C0,9,0xFFFF";
const char* const kUpdateText = "513,0x27C0,9,0xFFFE";

std::string HexOf(const std::string& bytes)
{
    std::string hex;
    for (unsigned char c : bytes) {
        const char* digits = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

MainlandQuote QuoteAt(std::int32_t last, std::int32_t volume, float amount)
{
    MainlandQuote q;
    q.last = last;
    q.high = std::max(q.high, last);
    q.volume = volume;
    q.amount = amount;
    q.bid[0][0] = last - 10;
    q.bid[0][1] = volume / 100;
    return q;
}

// R0..R5: the basic quote, two updates, the quote after the gap, the quote of
// the new version and its update.
const MainlandQuote kQuotes[] = {
    QuoteAt(10750, 123456, 1327152.0f), QuoteAt(10800, 130000, 1400000.0f),
    QuoteAt(10850, 140000, 1510000.0f), QuoteAt(10900, 150000, 1625000.0f),
    QuoteAt(11000, 2000, 22000.0f),     QuoteAt(11050, 3000, 33150.0f),
};

// The node file: the basic node and its later states (after the gap, of the
// new version), the update node and its pieces (4, 5, then 7: a gap; then
// version 2).
std::string NodeFile()
{
    const auto& q = kQuotes;
    std::string text;
    text += std::string("node ") + kBasicText +
            " version=1 sequence=3 flags=0x1000000 max=1 encode=zeroword data=hex:" + HexOf(Record(q[0])) +
            "\n";
    text += std::string("update ") + kBasicText + " sequence=7 data=hex:" + HexOf(Record(q[3])) + "\n";
    text +=
        std::string("update ") + kBasicText + " version=2 sequence=1 data=hex:" + HexOf(Record(q[4])) + "\n";
    text += std::string("node ") + kUpdateText +
            " version=1 sequence=3 flags=0x1000000 max=0 encode=zeroword data=hex:" +
            HexOf(Delta(MainlandQuote{}, q[0])) + "\n";
    text += std::string("update ") + kUpdateText + " sequence=4 data=hex:" + HexOf(Delta(q[0], q[1])) + "\n";
    text += std::string("update ") + kUpdateText + " sequence=5 data=hex:" + HexOf(Delta(q[1], q[2])) + "\n";
    text += std::string("update ") + kUpdateText + " sequence=7 data=hex:" + HexOf(Delta(q[2], q[3])) + "\n";
    text += std::string("update ") + kUpdateText +
            " version=2 sequence=2 data=hex:" + HexOf(Delta(q[4], q[5])) + "\n";
    return text;
}

// The test service: traces the stock with a CSHStkSnapshot, asking for the
// update node (pushed) before the basic node.
class CTraceService final : public CBaseService
{
public:
    using CBaseService::CBaseService;

    void OnStart() override
    {
        m_mapStkSnapshot[kCode] = std::make_unique<CSHStkSnapshot>(*this, kCode);
        RequestNodeData(kUpdate, 0, 0, 1);
        RequestNodeData(kBasic, 0, 0, 0);
    }
    void OnReceiveNodeData(const NodePath& path, const NodeInfo&, const NodeInfo&) override
    {
        auto& object = *m_mapStkSnapshot.at(kCode);
        if (path == kBasic) {
            object.LoadBasicSnapshot();
        } else if (path == kUpdate) {
            object.m_bUpdateSeen = 1;
            if (object.m_bBasicLoaded)
                object.GetUpdateSnapshot();
        }
    }
};

using hostsim_test::CAttachedHost;
using hostsim_test::LinkDriverTo;

// The next snapshot frame (kind 302) with a record: its first record.
std::optional<QJsonObject> NextQuote(CAttachedHost& host)
{
    auto line = host.WaitFor(
        [](const QJsonObject& l) { return l["kind"] == 302 && !l["records"].toArray().isEmpty(); }, 8000);
    if (!line)
        return std::nullopt;
    return (*line)["records"].toArray().first().toObject();
}

// Checks a quote line against the fixture's quote, exactly.
void ExpectQuote(const std::optional<QJsonObject>& record, const MainlandQuote& q, const char* what)
{
    ASSERT_TRUE(record) << what;
    EXPECT_EQ((*record)["F"].toInt(), kCode) << what;
    EXPECT_EQ((*record)["N"].toDouble(), q.last / 1000.0) << what;
    EXPECT_EQ((*record)["H"].toDouble(), q.high / 1000.0) << what;
    EXPECT_EQ((*record)["Y"].toDouble(), q.close / 1000.0) << what;
    EXPECT_EQ((*record)["V"].toInt(), q.volume) << what;
    EXPECT_EQ((*record)["A"].toDouble(), static_cast<double>(q.amount)) << what;
    EXPECT_EQ((*record)["b"].toArray().first().toDouble(), q.bid[0][0] / 1000.0) << what;
    EXPECT_EQ((*record)["B"].toArray().first().toInt(), q.bid[0][1]) << what;
    EXPECT_EQ((*record)["S"].toArray().last().toInt(), q.ask[4][1]) << what;
}

// quotesim's node requests of `path` ("513,10176,9,65534"), as (command, version, sequence).
std::vector<std::string> Requests(const SimProcess& sim, const char* path)
{
    std::vector<std::string> found;
    for (const auto& line : sim.Received())
        if (line["path"] == path && (line["cmd"] == CmdNodeData || line["cmd"] == CmdNodeDataEx))
            found.push_back(std::to_string(line["cmd"].toInt()) + " v" +
                            std::to_string(line["nodeVersion"].toInt()) + " s" +
                            std::to_string(line["sequence"].toInt()));
    return found;
}

} // namespace

TEST(RecordsEndToEnd, MainlandStockAndWholeMarketReachTheHost)
{
    // The host, then this process as its driver in slot 1.
    CAttachedHost host;
    ASSERT_TRUE(LinkDriverTo(host));
    CWrenComm& link = CWrenComm::GetInstance();

    // quotesim with the stock's nodes, and a session to it whose frames go to the real link.
    QTemporaryDir folder;
    const QString nodes = folder.filePath("mainland.txt");
    {
        QFile file(nodes);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(NodeFile().c_str());
    }
    SimProcess sim({"--nodes", nodes});
    ASSERT_NE(sim.Port(), 0);
    CServiceHarness s(sim.Port());
    s.h.context.host = &CWrenComm::GetInstance().Sender(); // the process's link
    auto& service = s.Add<CTraceService>(kService);
    service.SetLabel("SH");
    ASSERT_TRUE(s.Connect());
    service.Start();

    // The basic quote, then the two updates as they are pushed.
    ExpectQuote(NextQuote(host), kQuotes[0], "basic");
    sim.Control(std::string("push ") + kUpdateText);
    ExpectQuote(NextQuote(host), kQuotes[1], "update 4");
    sim.Control(std::string("push ") + kUpdateText);
    ExpectQuote(NextQuote(host), kQuotes[2], "update 5");

    // A gap (7 after 5): both nodes asked for again from nothing, the stock reloaded.
    sim.Control(std::string("push ") + kBasicText); // the server's basic node moves on (nobody subscribed)
    sim.Control(std::string("push ") + kUpdateText);
    ExpectQuote(NextQuote(host), kQuotes[3], "basic after the gap");
    EXPECT_EQ(Requests(sim, "513,10176,9,65534"), (std::vector<std::string>{"103 v0 s0", "103 v0 s0"}));
    EXPECT_EQ(Requests(sim, "513,10176,9,65535"), (std::vector<std::string>{"102 v0 s0", "102 v0 s0"}));

    // A new version: asked for again, the new basic quote and its update follow.
    sim.Control(std::string("push ") + kBasicText);
    sim.Control(std::string("push ") + kUpdateText);
    ExpectQuote(NextQuote(host), kQuotes[4], "basic of version 2");
    ExpectQuote(NextQuote(host), kQuotes[5], "update of version 2");
    EXPECT_EQ(Requests(sim, "513,10176,9,65534").size(), 3u);
    EXPECT_EQ(Requests(sim, "513,10176,9,65535").size(), 3u);

    // A whole market of 2000 stocks in one frame.
    const auto now = static_cast<std::int32_t>(s.h.clock.NowSeconds());
    std::vector<std::int32_t> codes;
    for (std::int32_t i = 0; i < 2000; ++i) {
        MktSnapshotEntry entry;
        entry.time = now;
        entry.lastClose = 10.0f;
        entry.newPrice = static_cast<float>(i) / 100.0f + 1.0f;
        entry.volume = 1000.0 * i;
        entry.amount = 123456789012.0 + i;
        service.m_mapSnapshot[700000 + i] = entry;
        codes.push_back(700000 + i);
    }
    service.SendMktSnapshot(codes, false);
    auto market =
        host.WaitFor([](const QJsonObject& l) { return l["kind"] == 302 && l["count"] == 2000; }, 15000);
    ASSERT_TRUE(market);
    const QJsonArray records = (*market)["records"].toArray();
    ASSERT_EQ(records.size(), 2000);
    for (int i : {0, 1, 999, 1999}) {
        const QJsonObject r = records[i].toObject();
        EXPECT_EQ(r["F"].toInt(), 700000 + i);
        EXPECT_NEAR(r["N"].toDouble(), i / 100.0 + 1.0, 1e-9);
        EXPECT_EQ(r["V"].toInt(), 1000 * i);
        EXPECT_EQ(static_cast<std::int64_t>(r["A"].toDouble()), 123456789012 + i);
    }

    service.Stop();
    link.Stop();
}

#endif
