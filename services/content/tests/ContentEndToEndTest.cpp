// The content services against quotesim (`--content SEED`) over a real
// session on 127.0.0.1: the layers above the sessions are fakes, the host is
// a recording sender, and the expected documents and records come from the
// simulator's model of the same seed, built here independently of the
// services' readers.
#include "services/content/CBKService.h"
#include "services/content/CExtDataService.h"
#include "services/content/CMktHistService.h"
#include "services/content/tests/ContentTestSupport.h"
#include "session/ProductIds.h"
#include "testsupport/SimProcess.h"
#include "tools/quotesim/ContentFixture.h"
#include "tools/quotesim/SimPackets.h"

#include <QStringDecoder>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

using namespace content_test;
namespace fs = std::filesystem;

namespace {

// The simulator process and the model built in the test both take this seed, so the two sides of a
// comparison change together when it is changed.
constexpr std::uint32_t kSeed = 7;
constexpr int kSlowMs = 30000; // a reconnect waits for the type's one-second timer

// ---------------------------------------------------------------------------
// The BKLIST tree as a comparable text: tag(ID,Name)[stocks]{children}.

struct TreeNode
{
    std::string tag;
    std::string id;
    std::string name;
    std::vector<std::string> stocks;
    std::vector<TreeNode> children;
};

// Writes the nodes depth first in their given order, so two trees with the same nodes in another
// order differ. A BK 5 named A with the stock X and one BC 6 named B below it gives
// "BK(5,A)[X;]{BC(6,B)[]{}}".
std::string Canonical(const std::vector<TreeNode>& nodes)
{
    std::string text;
    for (const auto& n : nodes) {
        text += n.tag + "(" + n.id + "," + n.name + ")[";
        for (const auto& s : n.stocks)
            text += s + ";";
        text += "]{" + Canonical(n.children) + "}";
    }
    return text;
}

// Recurses to whatever depth the document has. TreeOfList builds at most two levels, so a document
// that nests deeper does not compare equal to it.
std::vector<TreeNode> TreeOfDocument(const pugi::xml_node& parent)
{
    std::vector<TreeNode> nodes;
    for (auto element : parent.children()) {
        const std::string tag = element.name();
        // A nodeinfo element is no node of its own; it is read below as a stock of the element
        // that holds it.
        if (tag != "BK" && tag != "BC")
            continue;
        TreeNode node{tag, element.attribute("ID").value(), element.attribute("Name").value(), {}, {}};
        for (auto info : element.children("nodeinfo"))
            node.stocks.emplace_back(info.attribute("StkName").value());
        node.children = TreeOfDocument(element);
        nodes.push_back(std::move(node));
    }
    return nodes;
}

// The tree the list gives: records in the order of their components' bytes
// (little-endian, no count); the first a BK without stocks; a record with
// fewer components than the one before a BK, any other a BC below the last BK;
// stocks for kind 1 blocks that were asked for (active ones).
std::vector<TreeNode> TreeOfList(const std::vector<SimContent::Sector>& blocks)
{
    // The low byte of a component comes first, so this is not the numeric order: 256 gives 00 01
    // and sorts before 1, which gives 01 00. A path that is the beginning of another sorts before
    // it.
    auto key = [](const NodePath& path) {
        std::string bytes;
        for (auto id : path.ids()) {
            bytes.push_back(static_cast<char>(id & 0xFF));
            bytes.push_back(static_cast<char>(id >> 8));
        }
        return bytes;
    };
    std::vector<const SimContent::Sector*> ordered;
    for (const auto& b : blocks)
        ordered.push_back(&b);
    std::sort(ordered.begin(), ordered.end(), [&](auto* a, auto* b) { return key(a->path) < key(b->path); });
    std::vector<TreeNode> tree;
    std::size_t previous = 0;
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        const auto& b = *ordered[i];
        // The ID is the last component of the path; the components before it count only for the
        // order and the length.
        TreeNode node{"BK", std::to_string(b.path[b.path.size() - 1]), b.name, {}, {}};
        if (i > 0 && b.kind == 1 && b.inactive == 0)
            node.stocks = b.stocks;
        // Paths of 2, 3, 3, 2 and 2 components give BK, BC, BC, BK, BC: the fourth is shorter than
        // the third, while the last is as long as the one before it and so goes below the fourth.
        // Testing i == 0 first also makes sure that tree.back() has a node by the time a BC needs
        // it.
        if (i == 0 || b.path.size() < previous) {
            tree.push_back(std::move(node));
        } else {
            node.tag = "BC";
            tree.back().children.push_back(std::move(node));
        }
        previous = b.path.size();
    }
    return tree;
}

// A document that does not parse is recorded as a failure without ending the test; the caller's
// comparison still runs on whatever was read.
std::string TreeOfFrame(const std::string& document)
{
    pugi::xml_document parsed;
    EXPECT_TRUE(ParseXml(document, parsed));
    return Canonical(TreeOfDocument(parsed.child("BKLIST")));
}

// Keeps the order in which the host got the frames, so the tests can wait for a count and then
// take the newest document by its index.
std::vector<std::string> DocumentsOf(const CRecordingHostSender& host, std::int32_t subType)
{
    std::vector<std::string> documents;
    for (const auto& frame : Frames(host))
        if (frame.subType == subType)
            documents.push_back(frame.payload);
    return documents;
}

// The sub-types of the files' messages (1030, 1032) in order.
std::vector<std::int32_t> FileSubTypes(const CRecordingHostSender& host)
{
    std::vector<std::int32_t> subTypes;
    for (const auto& frame : Frames(host))
        if (frame.subType == 1030 || frame.subType == 1032)
            subTypes.push_back(frame.subType);
    return subTypes;
}

int CountLog(const SimProcess& sim, const std::function<bool(const QJsonObject&)>& match)
{
    // The local copy gives begin and end from one snapshot of the log, though the simulator may go
    // on writing to it.
    auto lines = sim.Log();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), match));
}

// The UTF-8 form of a GBK name.
std::string Utf8(const std::string& gbk)
{
    QStringDecoder decoder("GBK");
    QString text = decoder(QByteArray::fromStdString(gbk));
    return text.toUtf8().toStdString();
}

// A connection alone is not enough: a session that is connected but has not finished its sign-in
// does not count.
bool SignedIn(CServiceHarness& s)
{
    auto& server = s.h.Server(CServiceHarness::kServerId);
    return server.IsConnected() && server.m_bSignedIn == 1;
}

} // namespace

// Follows one service through three documents: the list as first fetched, the list after a push,
// and the list after a lost connection. The waits ask for an exact number of documents, so a
// document too many shifts the later indexes and is noticed.
TEST(ContentEndToEnd, BlockListTreeEqualsTheSimulatorsListAfterARenameAndAReconnect)
{
    SimProcess sim({"--content", QString::number(kSeed)});
    ASSERT_NE(sim.Port(), 0);
    const auto model = SimContent::MakeModel(kSeed, {});
    const auto& sectors = model.sectors[1];
    // Guards the index: the blocks compared below have to be those of the service the harness
    // makes.
    ASSERT_EQ(sectors.serviceId, 2059);

    CServiceHarness s(sim.Port());
    auto& service = s.Add<CBKService>(2059, ContentDeps{});
    ASSERT_TRUE(s.Connect());
    service.Start();
    ASSERT_TRUE(WaitFor([&] { return DocumentsOf(s.h.host, 524).size() == 1; }));
    EXPECT_EQ(TreeOfFrame(DocumentsOf(s.h.host, 524)[0]), Canonical(TreeOfList(sectors.blocks)));

    sim.Control("push 2059,0");
    ASSERT_TRUE(WaitFor([&] { return DocumentsOf(s.h.host, 524).size() == 2; }));
    const auto pushed = Canonical(TreeOfList(sectors.pushedBlocks));
    EXPECT_EQ(TreeOfFrame(DocumentsOf(s.h.host, 524)[1]), pushed);
    // Without a difference between the two lists the comparison above would also pass for a
    // service that merely sent its first document again.
    EXPECT_NE(pushed, Canonical(TreeOfList(sectors.blocks)));

    // The connection goes; the session comes back on the type's timer, and the
    // service starts again as the start sequencing starts it.
    // The signed-out moment may be shorter than a turn of the wait, so the new
    // session is told by its connection's generation, not by seeing the gap.
    auto& connector = s.h.Server(CServiceHarness::kServerId).Connector();
    // Read before the close is asked for; read later, it could already be the new connection's
    // generation and the wait would not end.
    const auto generation = connector.Generation();
    sim.Control("close");
    ASSERT_TRUE(WaitFor([&] { return connector.Generation() != generation && SignedIn(s); }, kSlowMs));
    service.Stop();
    service.Start();
    ASSERT_TRUE(WaitFor([&] { return DocumentsOf(s.h.host, 524).size() == 3; }));
    // The simulator process is still the same one, so after the reconnect it serves the list as
    // pushed, not the first one.
    EXPECT_EQ(TreeOfFrame(DocumentsOf(s.h.host, 524)[2]), pushed);
}

TEST(ContentEndToEnd, RegionalFilesLandByteExactAndAHostileNameWritesNothing)
{
    SimContent::Extras extras;
    // Has to agree with the "hostile" given to the simulator in the next line; otherwise the model
    // lacks the files the simulator offers and the two sides describe different lists.
    extras.hostile = true;
    SimProcess sim({"--content", QString::number(kSeed), "--content-extra", "hostile"});
    ASSERT_NE(sim.Port(), 0);
    const auto model = SimContent::MakeModel(kSeed, extras);
    const auto& sectors = model.sectors[1];

    CTempFolder host;
    fs::create_directories(host.Path() + "/DATA");
    fs::create_directories(host.Path() + "/StkBlock");
    CServiceHarness s(sim.Port());
    s.h.settings.productId = kProductRegional;
    ContentDeps deps;
    deps.hostDir = host.Path();
    auto& service = s.Add<CBKService>(2059, deps);
    ASSERT_TRUE(s.Connect());
    // The capture begins before the start so that the refusals logged during the fetch are in it.
    // GetCapturedStderr ends the capture, so the later push runs outside it.
    testing::internal::CaptureStderr();
    service.Start();
    // The pair of file messages marks the end of the fetch; the folder is not compared before
    // that.
    ASSERT_TRUE(WaitFor([&] { return FileSubTypes(s.h.host).size() == 2; }, kSlowMs));
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(FileSubTypes(s.h.host), (std::vector<std::int32_t>{1030, 1032}));

    std::map<std::string, std::string> expected; // path below the host folder -> content
    int hostile = 0;
    for (const auto& file : sectors.files) {
        if (file.hostile) {
            ++hostile;
            continue;
        }
        if (file.stamp == 0)
            continue; // a new file with stamp 0 is not fetched
        const auto utf8 = Utf8(file.name);
        // Searching the raw GBK bytes is sound here: 0x2E is below the range of GBK second bytes,
        // so a dot found is a real dot.
        const auto dot = file.name.rfind('.');
        std::string ext = dot == std::string::npos ? "" : file.name.substr(dot);
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](char c) { return static_cast<char>(std::toupper(c)); });
        // The extension is put in capitals for the choice of folder alone, the name keeps its
        // letters: "a.reg" is expected as DATA/a.reg, "a.blk" and a name without a dot below
        // StkBlock.
        expected[(ext == ".REG" ? "DATA/" : "StkBlock/") + utf8] = file.content;
    }
    std::map<std::string, std::string> written;
    // Collects the regular files at every depth below the host folder, so that a stray file in an
    // unexpected place shows up as well as a missing one.
    for (const auto& entry : fs::recursive_directory_iterator(host.Path()))
        if (entry.is_regular_file())
            written[fs::relative(entry.path(), host.Path()).string()] = ReadFileBytes(entry.path().string());
    // Comparing whole maps checks names, places and bytes at once, and an additional file fails it
    // just as a lost one does.
    EXPECT_EQ(written, expected);
    // Pins the number of hostile entries in the model, so the test cannot pass because there was
    // nothing to refuse.
    EXPECT_EQ(hostile, 7);
    EXPECT_NE(log.find("name refused"), std::string::npos);

    // A new stamp: the file is fetched again, with its new content.
    const auto fileNode = SimContent::FileNodePath(2059, sectors.changedFileId);
    sim.Control("push " + PathText(fileNode));
    sim.Control("push 2059,1");
    // The messages are counted from the start of the test: the first fetch gave two, this one
    // brings the second pair.
    ASSERT_TRUE(WaitFor([&] { return FileSubTypes(s.h.host).size() == 4; }, kSlowMs));
    // File ids count from one, so id 1 is files[0].
    const auto& changed = sectors.files[static_cast<std::size_t>(sectors.changedFileId - 1)];
    EXPECT_EQ(ReadFileBytes(host.Path() + "/StkBlock/" + Utf8(changed.name)), sectors.changedContent);
}

namespace {

// Goes through float on purpose, since the rounding shows in the text: raw 1234567891 with 3
// decimals is 1234567.891, the nearest float is 1234567.875, and the text is "1234567.875".
// Without decimals the integer is written as it is and loses nothing.
std::string NumberText(std::int32_t raw, std::int32_t decimals)
{
    if (decimals <= 0)
        return std::to_string(raw);
    // More than nine decimals are treated as nine, for the divisor and for the printed digits
    // alike.
    decimals = std::min(decimals, 9);
    double scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(static_cast<float>(raw / scale)));
    return text;
}

// The items a document's records give: per record the field texts in order.
std::vector<std::vector<std::string>>
ExpectedItems(const SimContent::ExtPair& pair, const std::vector<std::vector<SimContent::ExtValue>>& records)
{
    std::vector<std::vector<std::string>> items;
    for (const auto& record : records) {
        std::vector<std::string> item;
        for (std::size_t i = 0; i < pair.fields.size(); ++i) {
            const auto& f = pair.fields[i];
            // The size of a field has two meanings: for a number it is the count of decimals, for
            // a text (kind 0) the width in bytes.
            if (f.kind != 0) {
                item.push_back(f.name + "=" + NumberText(record[i].number, f.size));
            } else {
                // The text is first cut to the field's width and then at its first NUL: width 6
                // and the bytes "AB", NUL, "CDE" give "AB". A negative width counts as 0 and gives
                // an empty text; without a NUL the whole width stays.
                auto text = record[i].text.substr(0, static_cast<std::size_t>(std::max(f.size, 0)));
                item.push_back(f.name + "=" + text.substr(0, text.find('\0')));
            }
        }
        items.push_back(item);
    }
    return items;
}

// Gives the fields as "name=text" in document order, the form ExpectedItems builds, so a field
// renamed or moved is a difference. The document's own ItemCount is checked against the items
// found on the way.
std::vector<std::vector<std::string>> ItemsOf(const std::string& document, std::string* label = nullptr)
{
    pugi::xml_document parsed;
    EXPECT_TRUE(ParseXml(document, parsed));
    auto root = parsed.child("ExtData");
    if (label)
        *label = root.child("StkLabel").text().get();
    std::vector<std::vector<std::string>> items;
    for (auto item : root.children("Item")) {
        std::vector<std::string> fields;
        for (auto field : item.children())
            fields.push_back(std::string(field.name()) + "=" + field.text().get());
        items.push_back(fields);
    }
    EXPECT_EQ(root.child("ItemCount").text().as_int(), static_cast<int>(items.size()));
    return items;
}

} // namespace

TEST(ContentEndToEnd, ExtendedDataItemsEqualTheSimulatorsRecordsAndAPushBringsOnlyNewOnes)
{
    SimProcess sim({"--content", QString::number(kSeed)});
    ASSERT_NE(sim.Port(), 0);
    const auto model = SimContent::MakeModel(kSeed, {});
    const auto& pair = model.ext[0];
    ASSERT_EQ(pair.agentId, 7);
    ASSERT_EQ(pair.dataType, 1);

    CServiceHarness s(sim.Port());
    CRecordingService shanghai(s.h.context, 1, "SH");
    ContentDeps deps;
    // Stands in for the lookup of started services: the label "SH" finds the recording service,
    // other labels find nothing.
    deps.startedServiceByLabel = [&](std::string_view label) -> CBaseService* {
        return label == "SH" ? &shanghai : nullptr;
    };
    auto& service = s.Add<CExtDataService>(2056, deps);
    ASSERT_TRUE(s.Connect());
    service.Start();
    service.ProcessHostRequest(1, model.extRight); // the right, as the start manager hands it

    // The router's part for host request type 23: the service found by id and queried.
    auto* requests = dynamic_cast<IExtDataRequests*>(s.h.settings.catalogue.GetService(2056));
    ASSERT_NE(requests, nullptr);
    requests->AddExtDataRequest(7, 1, "", 0, 0);
    requests->AddExtDataRequest(7, 1, "SH600000", 0, 0);
    ASSERT_TRUE(WaitFor([&] { return DocumentsOf(s.h.host, 521).size() == 2; }));

    // The two answers are told apart by their StkLabel, so the test does not depend on which of
    // them arrives first.
    std::map<std::string, std::vector<std::vector<std::string>>> byLabel;
    for (const auto& document : DocumentsOf(s.h.host, 521)) {
        std::string label;
        auto items = ItemsOf(document, &label);
        byLabel[label] = items;
    }
    EXPECT_EQ(byLabel[""], ExpectedItems(pair, pair.wholeMarket));
    EXPECT_EQ(byLabel["SH600000"], ExpectedItems(pair, {pair.stocks.at(SimContent::kExtStockCode)}));

    sim.Control("push 2056,7,1,0xF310");
    ASSERT_TRUE(WaitFor([&] { return DocumentsOf(s.h.host, 521).size() == 3; }));
    // The third document has to hold the pushed records alone; the records already delivered must
    // not come again with them.
    EXPECT_EQ(ItemsOf(DocumentsOf(s.h.host, 521)[2]), ExpectedItems(pair, pair.pushed));
}

namespace {

// The history item of a record as the host reads it, written out.
std::string ItemText(const std::string& item)
{
    // Picks date, time, open, close, volume and amount out of the 208-byte item, in the order
    // RecordText writes them. Bytes 68 to 75 and those from 176 on are not compared. An amount
    // that does not join reads as -1.
    return std::to_string(Nibbles(item.substr(0, 32))) + " " + std::to_string(Nibbles(item.substr(32, 32))) +
           " " + std::to_string(Decimal(item.substr(64, 4))) + " " +
           std::to_string(Decimal(item.substr(76, 4))) + " " + std::to_string(Nibbles(item.substr(80, 32))) +
           " " + std::to_string(JoinByteSplit64(Bytes(item.substr(112, 64))).value_or(-1));
}

std::string RecordText(const SimContent::HistRecord& r)
{
    // Asia/Shanghai: UTC+8 all year.
    const std::int64_t local = static_cast<std::int64_t>(r.time) + 8 * 3600;
    CivilTime civil;
    // The seconds are already shifted by eight hours, so the UTC conversion gives Shanghai's wall
    // clock. The time 1704067200, midnight UTC on 1 January 2024, becomes date 20240101 and time
    // 80000, without a leading zero.
    UtcCivil(local, civil);
    const auto date = (civil.year * 100 + civil.month) * 100 + civil.day;
    const auto time = (civil.hour * 100 + civil.minute) * 100 + civil.second;
    // Prices are kept in thousandths and divided as floats: 12345 gives "12.345000". The amount
    // loses its fraction, as the item carries a whole number.
    return std::to_string(date) + " " + std::to_string(time) + " " +
           std::to_string(static_cast<float>(r.open) / 1000.0f) + " " +
           std::to_string(static_cast<float>(r.close) / 1000.0f) + " " + std::to_string(r.volume) + " " +
           std::to_string(static_cast<std::int64_t>(r.amount));
}

// A simulator, a session and the history service wired together for the market history tests. The
// order of the members matters: sim stands before s because s is constructed with the port sim has
// opened.
struct HistoryRig
{
    SimProcess sim;
    CServiceHarness s;
    CRecordingHostSender host;
    CFixedZone zone{8 * 3600};
    CMktHistService* service = nullptr;

    explicit HistoryRig(QStringList extra) : sim(extra), s(sim.Port())
    {
        // The rig's own recorder takes the place of the harness's before the service is made, so
        // the tests read rig.host and not s.h.host.
        s.h.context.host = &host;
        ContentDeps deps;
        // The same eight hours that RecordText adds; with another zone the dates and times of the
        // items would not match.
        deps.zone = &zone;
        service = &s.Add<CMktHistService>(3073, deps);
        s.h.AddType(2, {}, {513, 514});
        s.h.Service(513).SetLabel("SH");
        s.h.Service(514).SetLabel("SZ");
    }
    CServiceType& Type() { return s.h.Type(CServiceHarness::kTypeId); }
    // A mainland market service whose code table arrived: it finds 3073 and asks.
    void CodeTable(std::int32_t market)
    {
        auto* history = dynamic_cast<IMarketHistoryRequests*>(s.h.settings.catalogue.GetService(3073));
        ASSERT_NE(history, nullptr);
        history->AddMarketRequest(market);
    }
    // Lists the paths the simulator received as requests, in the order of its log, which shows
    // what went over the wire rather than what the service meant to send.
    std::vector<std::string> Requested() const
    {
        std::vector<std::string> paths;
        for (const auto& line : sim.Log())
            if (line["dir"] == "recv" && line["cmd"] == 102)
                paths.push_back(line["path"].toString().toStdString());
        return paths;
    }
};

} // namespace

TEST(ContentEndToEnd, MarketHistoryItemsEqualTheRecordsAndTheTypeStops)
{
    HistoryRig rig({"--content", QString::number(kSeed)});
    ASSERT_NE(rig.sim.Port(), 0);
    const auto model = SimContent::MakeModel(kSeed, {});
    const auto& market = model.history[0];
    ASSERT_EQ(market.key, 513);

    EXPECT_EQ(rig.Type().m_bStarted, 0);
    // Asking for a market is what starts the type; the test itself does not start it.
    rig.CodeTable(513);
    EXPECT_EQ(rig.Type().m_bStarted, 1);
    ASSERT_TRUE(WaitFor([&] { return SignedIn(rig.s); }));
    rig.service->Start(); // its market access granted
    ASSERT_TRUE(WaitFor([&] { return rig.Type().m_bStarted == 0; }, kSlowMs));
    // The exact list proves the order of the requests and that none is repeated: the
    // four-component path first, then nodes 1, 2 and 3.
    EXPECT_EQ(rig.Requested(),
              (std::vector<std::string>{"3073,513,3,65535", "3073,513,1", "3073,513,2", "3073,513,3"}));

    std::vector<std::string> expected, items;
    for (const auto& node : market.nodes)
        for (const auto& [code, records] : node) {
            // A code gives one id line and then one line per record, so expected has as many
            // entries as the host gets items.
            expected.push_back("id " + std::to_string(code));
            for (const auto& r : records)
                expected.push_back(RecordText(r));
        }
    // The items may be spread over several frames, so their counts are added up; the number of
    // frames is not fixed.
    ASSERT_TRUE(WaitFor([&] {
        std::size_t count = 0;
        for (const auto& frame : Frames(rig.host.Messages()))
            if (frame.subType == 259)
                count += static_cast<std::size_t>(frame.count);
        return count == expected.size();
    })) << Frames(rig.host.Messages()).size()
        << " frames, expected items " << expected.size();
    for (const auto& frame : Frames(rig.host.Messages())) {
        if (frame.subType != 259)
            continue;
        for (std::size_t at = 0; at + 208 <= frame.payload.size(); at += 208) {
            const auto item = frame.payload.substr(at, 208);
            // A first field of -1 marks an item that names a code; the records of that code follow
            // it.
            if (Nibbles(item.substr(0, 32)) == -1) {
                // 0x4853 is "SH" read low byte first: S is 0x53 and H is 0x48. It is the label the
                // rig gives to service 513.
                EXPECT_EQ(JoinBitPairSplit16(Bytes(item.substr(32, 16))).value_or(0), 0x4853);
                items.push_back("id " + std::to_string(Nibbles(item.substr(48, 32))));
            } else {
                items.push_back(ItemText(item));
            }
        }
    }
    EXPECT_EQ(items, expected);
}

TEST(ContentEndToEnd, AWithheldDayNodeIsPassedAfterTheTimeOutAndTheTypeStops)
{
    HistoryRig rig({"--content", QString::number(kSeed)});
    ASSERT_NE(rig.sim.Port(), 0);
    rig.sim.Control("withhold 3073,514,3");
    // Waits until the simulator has logged the command as accepted; a request sent earlier could
    // still be answered and nothing would be withheld.
    ASSERT_TRUE(WaitFor([&] {
        return CountLog(rig.sim,
                        [](const QJsonObject& l) { return l["event"] == "control" && l["ok"] == true; });
    }));
    rig.CodeTable(514);
    ASSERT_TRUE(WaitFor([&] { return SignedIn(rig.s); }));
    rig.service->Start();
    // The "withheld" line shows that the request for the last node arrived and got no answer, the
    // state the time-out is meant for.
    ASSERT_TRUE(WaitFor([&] {
        return CountLog(rig.sim, [](const QJsonObject& l) { return l["event"] == "withheld"; });
    })) << testing::PrintToString(rig.Requested());
    EXPECT_EQ(rig.Requested().back(), "3073,514,3");
    EXPECT_EQ(rig.Type().m_bStarted, 1) << "the type stays while the day node is awaited";

    // The harness's clock is moved by hand and the check called directly, so the test does not
    // wait out the real time. The clock has to move first, or the check finds the request still in
    // time.
    rig.s.h.clock.Advance(CMktHistService::kAnswerTimeoutMs);
    rig.service->CheckTimeOut();
    ASSERT_TRUE(WaitFor([&] { return rig.Type().m_bStarted == 0; }));
    // Still one withheld request: the service gave the node up and did not ask for it a second
    // time.
    EXPECT_EQ(CountLog(rig.sim, [](const QJsonObject& l) { return l["event"] == "withheld"; }), 1);
}
