// The group name, timed text, limit-up indicator and limit-up content services
// against quotesim (`--content SEED`) over a real session on 127.0.0.1: the
// rights are handed over as the start manager hands them, the host's requests
// come as the router passes them, the frames are read with the host
// simulator's decoders, and every value is compared with the simulator's
// model of the same seed.
#include "services/content/CMCService.h"
#include "services/content/CWTService.h"
#include "services/content/CZT4Service.h"
#include "services/content/CZTService.h"
#include "services/content/tests/ContentTestSupport.h"
#include "testsupport/SimProcess.h"
#include "tools/hostsim/HostFrameDecoder.h"
#include "tools/quotesim/ContentFixture.h"
#include "tools/quotesim/SimPackets.h"

#include <algorithm>
#include <cstdio>
#include <set>

using namespace content_test;

namespace {

// Runs four service classes against a simulator process and compares the outcome with a model that
// the test builds itself from the same seed. A test starts the process, connects a session, starts
// its services and passes on the rights or host requests; the session then works in the
// background, so the test polls the recording host until the expected frames are there. The
// simulator's log is the second witness: it shows which nodes were asked for, with what version,
// and which were cancelled. Where too many messages would be an error, a settling pause follows
// the wait, so that a surplus one has time to appear.
constexpr std::uint32_t kLimitUpSeed = 5;

// Must use the seed given to the process on its command line, or the expected values would belong
// to other content.
SimContent::LimitUpText Model()
{
    return SimContent::MakeModel(kLimitUpSeed, {}).limitUpText;
}

// The host's reading of the frames of a sub-type, in order.
std::vector<DecodedFrame> LimitUpFrames(const CRecordingHostSender& host, std::int32_t subType)
{
    // Messages that do not decode as a host frame are passed over, while a frame decoded with an
    // error is kept, so callers check `error` themselves.
    std::vector<DecodedFrame> found;
    for (const auto& [message, target] : host.messages)
        if (auto frame = DecodeHostFrame(message);
            frame && frame->kind == kHostFrameRecords && frame->subType == subType)
            found.push_back(*frame);
    return found;
}

// Decodes all recorded messages again at each call, which is what makes it usable as a polling
// condition.
std::size_t CountOf(const CRecordingHostSender& host, std::int32_t subType)
{
    return LimitUpFrames(host, subType).size();
}

// A decoding error is recorded as a failure without ending the test; a frame without records gives
// an empty text, so the parse that follows fails instead of an access out of bounds.
std::string Xml(const DecodedFrame& frame)
{
    EXPECT_EQ(frame.error, "") << frame.subType;
    return frame.records.empty() ? std::string() : frame.records[0].Text("xml");
}

// The node requests of a command the simulator received, in order: path text.
std::vector<std::string> Received(const SimProcess& sim, int command)
{
    std::vector<std::string> paths;
    // The direction is checked as well as the command, because the log also holds what the
    // simulator sent.
    for (const auto& line : sim.Log())
        if (line["dir"] == "recv" && line["cmd"] == command)
            paths.push_back(line["path"].toString().toStdString());
    return paths;
}

// Compares the whole path, so the count for a service's root does not include the nodes below it.
int CountReceived(const SimProcess& sim, int command, const std::string& path)
{
    const auto paths = Received(sim, command);
    return static_cast<int>(std::count(paths.begin(), paths.end(), path));
}

// The count covers the simulator's whole run, so a test that waits for its second control command
// must pass 2, not 1.
bool ControlApplied(const SimProcess& sim, int count)
{
    return WaitFor(
        [&] {
            int applied = 0;
            for (const auto& line : sim.Log())
                applied += line["event"] == "control" && line["ok"] == true ? 1 : 0;
            return applied >= count;
        },
        kSessionWaitMs);
}

// The rights the simulator granted the services, as the start manager got them.
std::vector<std::pair<int, int>> RightsOf(CServiceHarness& s, const std::set<int>& services)
{
    // Keeps the order of arrival and leaves out rights of services the test is not about; callers
    // that compare a whole list sort it or expect one entry.
    std::vector<std::pair<int, int>> rights;
    for (const auto& right : s.h.starter.rights)
        if (services.contains(right.first))
            rights.push_back(right);
    return rights;
}

// Copied into a vector so that a test can check the number and use an index. The nodes are handles
// into the document, which must outlive them.
std::vector<pugi::xml_node> Children(pugi::xml_node parent, const char* name)
{
    return {parent.children(name).begin(), parent.children(name).end()};
}

// The element texts of an element's children: "NAME=text".
std::vector<std::string> ElementFields(pugi::xml_node element)
{
    // Keeps document order and shows an empty element as "NAME=", so a comparison catches a
    // missing element, an empty one and a changed order as different things.
    std::vector<std::string> fields;
    for (auto child : element.children())
        fields.push_back(std::string(child.name()) + "=" + child.text().get());
    return fields;
}

std::string Printf(const char* format, double value)
{
    char text[128];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A text field as the host reads it: cut to its width, up to the first zero.
std::string Cut(const std::string& text, std::size_t width)
{
    // The width applies first, then the zero: "ab\0cd" gives "ab" at width 5 and "a" at width 1.
    // Without a zero, find gives npos and the whole field stays.
    const auto field = text.substr(0, width);
    return field.substr(0, field.find('\0'));
}

// The ids are 16 bits wide, so larger values must be cast or split by the caller, as StockPath
// does with a stock's code.
std::string PathOf(std::initializer_list<std::uint16_t> ids)
{
    return PathText(NodePath(ids));
}

} // namespace

// Two services of one class run side by side on one session, told apart by their id: 2054 rewrites
// the group name in its documents, 2055 passes texts through. The rights have to arrive before any
// text is asked for, since the names come with them.
TEST(LimitUpTextEndToEnd, GroupTextsReachTheHostWithTheAccessListsNames)
{
    SimProcess sim({"--content", QString::number(kLimitUpSeed)});
    ASSERT_NE(sim.Port(), 0);
    const auto model = Model();
    CServiceHarness s(sim.Port());
    ContentDeps deps;
    // Looks the name up at the time of the call, so names that arrive after the service was built
    // are found. An unknown pair gives an empty name.
    deps.groupName = [&s](std::int32_t service, std::int32_t group) {
        auto found = s.h.settings.groupNames.find({service, group});
        return found != s.h.settings.groupNames.end() ? found->second : std::string();
    };
    auto& named = s.Add<CMCService>(2054, deps);
    auto& other = s.Add<CMCService>(2055, deps);
    ASSERT_TRUE(s.Connect(kSessionWaitMs));
    named.Start();
    other.Start();

    std::vector<std::pair<int, int>> granted;
    for (const auto& g : model.groups)
        granted.emplace_back(g.serviceId, g.group);
    // Waiting for the full number first keeps the comparison below from running on a partly
    // delivered list.
    ASSERT_TRUE(WaitFor([&] { return RightsOf(s, {2054, 2055}).size() == granted.size(); }, kSessionWaitMs));
    auto rights = RightsOf(s, {2054, 2055});
    // Just the received rights are sorted, so the model has to list its groups in ascending order
    // of service and group.
    std::sort(rights.begin(), rights.end());
    EXPECT_EQ(rights, granted);
    for (const auto& g : model.groups)
        EXPECT_EQ((s.h.settings.groupNames[{g.serviceId, g.group}]), g.name) << g.group;

    // The start manager's part: every right handed to its running service.
    testing::internal::CaptureStderr();
    // The capture started above must cover these calls and their answers, because the malformed
    // text of group 5 leaves its trace in the log and nowhere else.
    for (const auto& [service, right] : rights)
        (service == 2054 ? named : other).ProcessHostRequest(1, right);
    const bool arrived =
        WaitFor([&] { return CountOf(s.h.host, 519) == 2 && CountOf(s.h.host, 518) >= 2; }, kSessionWaitMs);
    // The wait accepts two or more 518 frames; the pause gives a wrong frame for the malformed
    // text time to arrive before the exact count is checked.
    Settle();
    // Taken before the assertion on `arrived`, so that a failed wait does not leave the test with
    // stderr still captured.
    const auto log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(arrived);

    // 2054: group 3's document takes the access list's name (the writer
    // escapes it again), group 4's other root passes unchanged, group 5's
    // malformed text sends nothing.
    const auto frames518 = LimitUpFrames(s.h.host, 518);
    ASSERT_EQ(frames518.size(), 2u);
    const auto first = Xml(frames518[0]);
    // For these text frames the count is the length of the XML in bytes, not a number of records.
    EXPECT_EQ(frames518[0].count, static_cast<std::int32_t>(first.size()));
    pugi::xml_document document;
    ASSERT_TRUE(ParseXml(first, document)) << first;
    EXPECT_EQ(std::string(document.child("GroupName").text().get()), model.groups[0].name);
    EXPECT_EQ(first.rfind("<?xml version=\"1.0\" encoding=\"GBK\"?>", 0), 0u) << first;
    // The name contains an ampersand; parsing it back above hides whether it was escaped, so the
    // raw text is checked too.
    EXPECT_NE(first.find("&amp;"), std::string::npos) << first;
    EXPECT_EQ(Xml(frames518[1]), model.groups[1].text);
    EXPECT_EQ(frames518[1].count, static_cast<std::int32_t>(model.groups[1].text.size()));
    EXPECT_FALSE(model.groups[2].wellFormed);
    EXPECT_NE(log.find("offset"), std::string::npos) << log;
    EXPECT_EQ(log.find(model.groups[2].text), std::string::npos) << "the text itself is never logged";

    // 2055: the texts byte for byte, whatever the names.
    const auto frames519 = LimitUpFrames(s.h.host, 519);
    ASSERT_EQ(frames519.size(), 2u);
    EXPECT_EQ(Xml(frames519[0]), model.groups[3].text);
    EXPECT_EQ(Xml(frames519[1]), model.groups[4].text);
    EXPECT_EQ(frames519[1].count, static_cast<std::int32_t>(model.groups[4].text.size()));

    // A stop cancels every group's push.
    named.Stop();
    other.Stop();
    // Runs over the model's groups and not over the frames, so the group whose text was malformed
    // must be cancelled as well.
    for (const auto& g : model.groups) {
        const auto path =
            PathOf({static_cast<std::uint16_t>(g.serviceId), static_cast<std::uint16_t>(g.group)});
        EXPECT_TRUE(WaitFor([&] { return CountReceived(sim, 104, path) == 1; }, kSessionWaitMs)) << path;
    }
}

namespace {

std::vector<std::string> ItemFields(const SimContent::TimedItem& item)
{
    auto d = [](double v) { return Printf("%f", v); };
    auto i = [](std::int32_t v) { return std::to_string(v); };
    return {"WC=" + Cut(item.wc, 20),  "WN=" + Cut(item.wn, 50),  "SC=" + Cut(item.sc, 20),
            "SN=" + Cut(item.sn, 50),  "EC=" + Cut(item.ec, 20),  "EN=" + Cut(item.en, 50),
            "LA=" + Cut(item.la, 206), "TQ=" + d(item.tq),        "SD=" + i(item.sd),
            "ED=" + i(item.ed),        "SM=" + Cut(item.sm, 255), "IU=" + Cut(item.iu, 101),
            "TM=" + i(item.tm),        "ES=" + i(item.es),        "WT=" + i(item.wt),
            "IC=" + d(item.ic),        "IP=" + d(item.ip),        "CR=" + d(item.cr),
            "SP=" + d(item.sp),        "ST=" + i(item.st),        "PT=" + i(item.pt),
            "PP=" + i(item.pp),        "IQ=" + d(item.iq),        "SS=" + Cut(item.ss, 24)};
}

// One received push request with the version and sequence the client claims to hold; 0 and 0 ask
// for the content whole.
struct PushRequest
{
    std::string path;
    int version = 0, sequence = 0;
    friend bool operator==(const PushRequest&, const PushRequest&) = default;
};

// Lets GoogleTest print readable requests when two lists differ.
std::ostream& operator<<(std::ostream& out, const PushRequest& r)
{
    return out << r.path << " v" << r.version << " s" << r.sequence;
}

// Takes command 103 in the order of arrival, so comparing the list also checks the order in which
// the service asks.
std::vector<PushRequest> PushRequests(const SimProcess& sim)
{
    std::vector<PushRequest> requests;
    for (const auto& line : sim.Log())
        if (line["dir"] == "recv" && line["cmd"] == 103)
            requests.push_back({line["path"].toString().toStdString(), line["nodeVersion"].toInt(),
                                line["sequence"].toInt()});
    return requests;
}

} // namespace

// Follows one service through start, stop and a second start. The second half depends on the
// first: the versions sent after the restart are those left in the store by the first answers.
TEST(LimitUpTextEndToEnd, TimedTextsStartWithFiveRequestsAndReachTheHostAndTheErrorLog)
{
    SimProcess sim({"--content", QString::number(kLimitUpSeed)});
    ASSERT_NE(sim.Port(), 0);
    const auto model = Model();
    CServiceHarness s(sim.Port());
    CTempProgramFolder home; // the error log's folder, after the harness's own
    auto& service = s.Add<CWTService>(33);
    ASSERT_TRUE(s.Connect(kSessionWaitMs));
    service.Start();
    auto& host = s.h.host;
    // Each of the five frames must be there before its content is read below by index 0.
    for (std::int32_t subType : {774, 775, 776, 778, 779})
        ASSERT_TRUE(WaitFor([&] { return CountOf(host, subType) == 1; }, kSessionWaitMs)) << subType;

    const std::string items = PathOf({33, 0xFFFF, 0xFFFF}), texts = PathOf({33, 1}), values = PathOf({33, 2}),
                      block3 = PathOf({33, 3}), block4 = PathOf({33, 4});
    // Nothing is stored yet, so all five ask with version 0 and sequence 0, and no sixth request
    // may be among them.
    EXPECT_EQ(PushRequests(sim),
              (std::vector<PushRequest>{
                  {items, 0, 0}, {texts, 0, 0}, {values, 0, 0}, {block3, 0, 0}, {block4, 0, 0}}));

    pugi::xml_document itemDocument;
    ASSERT_TRUE(ParseXml(Xml(LimitUpFrames(host, 774)[0]), itemDocument));
    const auto nodes = Children(itemDocument.child("root"), "node");
    ASSERT_EQ(nodes.size(), model.items.size()) << "the cut record after them is left out";
    for (std::size_t k = 0; k < nodes.size(); ++k)
        EXPECT_EQ(ElementFields(nodes[k]), ItemFields(model.items[k])) << k;
    // A literal beside the computed fields: the helper formats the expected values itself, so this
    // pins the number of decimals independently.
    EXPECT_EQ(std::string(nodes[0].child("TQ").text().get()), "1.500000");

    pugi::xml_document textDocument;
    const auto textXml = Xml(LimitUpFrames(host, 775)[0]);
    // Parsed without pugixml's end-of-line conversion, which would turn the CR LF inside a text
    // into a single LF and make it differ from the model.
    ASSERT_TRUE(textDocument.load_buffer(textXml.data(), textXml.size(),
                                         pugi::parse_default & ~pugi::parse_eol, pugi::encoding_utf8));
    std::vector<std::string> gotTexts, expectedTexts;
    for (auto node : Children(textDocument.child("root"), "node"))
        gotTexts.push_back(std::string(node.child("TIME").text().get()) + "|" +
                           node.child("CONTEXT").text().get());
    // The text is limited to its field of 100 bytes, so a longer one in the model is compared in
    // its cut form.
    for (const auto& t : model.texts)
        expectedTexts.push_back(std::to_string(t.time) + "|" + Cut(t.text, 100));
    EXPECT_EQ(gotTexts, expectedTexts);

    pugi::xml_document valueDocument;
    ASSERT_TRUE(ParseXml(Xml(LimitUpFrames(host, 776)[0]), valueDocument));
    std::vector<std::int32_t> gotValues;
    for (auto node : Children(valueDocument.child("root"), "node"))
        gotValues.push_back(node.child("VALUES").text().as_int());
    EXPECT_EQ(gotValues, model.values);
    // Fixes the actual numbers, so that a change in the model cannot quietly take away the
    // negative value or the one above a byte's range.
    EXPECT_EQ(gotValues, (std::vector<std::int32_t>{7, -1, 300}));

    EXPECT_EQ(LimitUpFrames(host, 778)[0].records.at(0).Text("bytes"), model.block3);
    EXPECT_EQ(LimitUpFrames(host, 779)[0].records.at(0).Text("bytes"), model.block4);
    EXPECT_EQ(LimitUpFrames(host, 778)[0].error, "");

    // One error-log line per timed text, in order, its CR and LF escaped.
    const auto errorLog = ReadFileBytes(home.Path() + "/Error.inf");
    std::vector<std::string> lines;
    // Walks the file by CR LF: after a line ending at byte 40 the next begins at 42. Lines from
    // other sources are skipped, and a tail without a line end is not looked at.
    for (std::size_t at = 0, end; (end = errorLog.find("\r\n", at)) != std::string::npos; at = end + 2)
        if (errorLog.substr(at, end - at).find("WTService;CWTService::ParseContextData;") !=
            std::string::npos)
            lines.push_back(errorLog.substr(at, end - at));
    // Equal numbers also prove that a line break within a text did not split its log entry in two.
    ASSERT_EQ(lines.size(), model.texts.size()) << errorLog;
    for (std::size_t k = 0; k < lines.size(); ++k)
        EXPECT_NE(lines[k].find(G("时间：") + std::to_string(model.texts[k].time) + ", " + G("内容：")),
                  std::string::npos)
            << lines[k];
    EXPECT_NE(lines[1].find("line one\\r\\nline two"), std::string::npos) << lines[1];

    // A stop cancels the five pushes; the next start asks for the texts and
    // values whole again, the others from what the store holds.
    service.Stop();
    // The cancels must have been received before the restart, or they could not be told apart from
    // later ones.
    for (const auto& path : {items, texts, values, block3, block4})
        EXPECT_TRUE(WaitFor([&] { return CountReceived(sim, 104, path) == 1; }, kSessionWaitMs)) << path;
    service.Start();
    // The log keeps the first five requests, so ten in all means that the second start has sent
    // its five.
    ASSERT_TRUE(WaitFor([&] { return PushRequests(sim).size() == 10; }, kSessionWaitMs));
    const auto again = PushRequests(sim);
    EXPECT_EQ(std::vector<PushRequest>(again.begin() + 5, again.end()),
              (std::vector<PushRequest>{
                  {items, 1, 1}, {texts, 0, 0}, {values, 0, 0}, {block3, 1, 1}, {block4, 1, 1}}));
    ASSERT_TRUE(WaitFor([&] { return CountOf(host, 775) == 2 && CountOf(host, 776) == 2; }, kSessionWaitMs));
    // The repeated answer must give the same bytes as the first, with nothing added to or doubled
    // in the list.
    EXPECT_EQ(Xml(LimitUpFrames(host, 775)[1]), textXml);
}

namespace {

// The items of a 532 frame as the host reads them: the first value, then the
// four floats at item bytes 4, 8, 12, 16.
std::vector<std::pair<std::int64_t, std::vector<double>>> IndicatorItems(const DecodedFrame& frame)
{
    std::vector<std::pair<std::int64_t, std::vector<double>>> items;
    // Starts at 1 because record 0 is the frame's head with market and code.
    for (std::size_t i = 1; i < frame.records.size(); ++i)
        items.emplace_back(frame.records[i].Int("first"), frame.records[i].Prices("values"));
    return items;
}

// A record's values as they land in the item: record bytes 4, 12, 16 and 8
// go to item bytes 4, 8, 12 and 16.
std::vector<std::pair<std::int64_t, std::vector<double>>>
Expected(const std::vector<SimContent::IndicatorRecord>& records)
{
    // The second value moves to the end: a record with 10, 20, 30, 40 is expected as 10, 30, 40,
    // 20.
    std::vector<std::pair<std::int64_t, std::vector<double>>> items;
    for (const auto& r : records)
        items.emplace_back(r.first, std::vector<double>{r.values[0], r.values[2], r.values[3], r.values[1]});
    return items;
}

// Puts the low half of the code before the high half: 600000 is 9 x 65536 + 10176 and gives 10176,
// then 9. `last` selects the node: 0xFFFE for the pushed one, 0xFFFF for the one-time request.
std::string StockPath(const SimContent::IndicatorStock& stock, std::uint16_t last)
{
    const auto code = static_cast<std::uint32_t>(stock.code);
    return PathOf({2063, static_cast<std::uint16_t>(stock.market), static_cast<std::uint16_t>(code & 0xFFFF),
                   static_cast<std::uint16_t>(code >> 16), last});
}

} // namespace

// Checks the queue of stock requests: one is out at a time and the next waits for its answer. The
// simulator's log is therefore read by position, not just counted.
TEST(LimitUpTextEndToEnd, IndicatorStocksAreAskedOneAtATimeAndTheCurrentStockOnce)
{
    SimProcess sim({"--content", QString::number(kLimitUpSeed)});
    ASSERT_NE(sim.Port(), 0);
    const auto model = Model();
    CServiceHarness s(sim.Port());
    auto& service = s.Add<CZT4Service>(2063, ContentDeps{});
    ASSERT_TRUE(s.Connect(kSessionWaitMs));
    service.Start();
    auto& host = s.h.host;
    // Both market frames must be in before the delay is set, so that the start is over when the
    // stock requests begin.
    ASSERT_TRUE(WaitFor([&] { return CountOf(host, 530) == 1 && CountOf(host, 531) == 1; }, kSessionWaitMs));
    const auto flow = LimitUpFrames(host, 530)[0];
    EXPECT_EQ(flow.error, "");
    ASSERT_EQ(flow.records.size(), 2u);
    // Record 0 is the head, whose code is 0 because the values belong to a market and not to a
    // stock; the values follow in record 1.
    EXPECT_EQ(flow.records[0].Int("code"), 0);
    EXPECT_EQ(flow.records[1].Price("A"), model.flowA);
    EXPECT_EQ(flow.records[1].Price("B"), model.flowB);
    const auto strength = LimitUpFrames(host, 531)[0];
    EXPECT_EQ(strength.error, "");
    EXPECT_EQ(strength.records.at(1).Int("A"), model.strengthA);
    EXPECT_EQ(strength.records.at(1).Int("B"), model.strengthB);
    EXPECT_NE(std::find(s.h.starter.startOvers.begin(), s.h.starter.startOvers.end(), std::pair{6, 2063}),
              s.h.starter.startOvers.end());

    // Every stock answer comes late, so that a request sent before the
    // previous answer would show in the simulator's log.
    sim.Control("delay 103 200");
    // The delay has to be in force before the first stock is asked, or its quick answer would hide
    // a request sent too early.
    ASSERT_TRUE(ControlApplied(sim, 1));

    // The router's part for host request 40 (three labels) and 41 (SZ000001).
    auto* requests = dynamic_cast<ILimitUpIndicatorRequests*>(s.h.settings.catalogue.GetService(2063));
    // The interface is reached through the catalogue by id, as a caller without the concrete class
    // would do it.
    ASSERT_NE(requests, nullptr);
    ILimitUpIndicatorRequests::StockMap stocks;
    for (const auto& stock : model.stocks) {
        auto label = stock.label;
        // The map's key is a label of fixed length: "SZ000001" becomes its eight letters and four
        // zeros.
        label.resize(12, '\0');
        stocks[label] = {stock.market, stock.code};
    }
    requests->AddSorrel4(stocks);
    const auto& current = model.stocks[1];
    ASSERT_EQ(current.label, "SZ000001");
    requests->SetCurrentStock(current.code, current.market);
    // One frame for each stock's push request and one more for the one-time request of the current
    // stock.
    ASSERT_TRUE(WaitFor([&] { return CountOf(host, 532) == model.stocks.size() + 1; }, kSessionWaitMs));
    Settle();

    // One 103 per stock in key order, each after the previous answer.
    std::vector<std::string> stockPaths, expectedPaths;
    std::vector<std::size_t> at;
    const auto log = sim.Log();
    // A stock's path has five ids and so four commas; that separates these requests from the two
    // for the markets, which have three ids. The log positions are kept for the order check below.
    for (std::size_t i = 0; i < log.size(); ++i)
        if (log[i]["dir"] == "recv" && log[i]["cmd"] == 103 && log[i]["path"].toString().count(',') == 4) {
            stockPaths.push_back(log[i]["path"].toString().toStdString());
            at.push_back(i);
        }
    for (const auto& stock : model.stocks)
        expectedPaths.push_back(StockPath(stock, 0xFFFE));
    EXPECT_EQ(stockPaths, expectedPaths);
    // Looks for something sent between two neighbouring requests. Two requests with no answer
    // between them mean that the queue did not wait.
    for (std::size_t k = 1; k < at.size(); ++k)
        EXPECT_TRUE(std::any_of(log.begin() + static_cast<std::ptrdiff_t>(at[k - 1]),
                                log.begin() + static_cast<std::ptrdiff_t>(at[k]),
                                [](const QJsonObject& l) { return l["dir"] == "send"; }))
            << "the request for " << stockPaths[k] << " came before the answer for " << stockPaths[k - 1];
    // The current stock: asked once more, one-time, and its push not asked again.
    EXPECT_EQ(Received(sim, 102), (std::vector<std::string>{StockPath(current, 0xFFFF)}));

    const auto frames = LimitUpFrames(host, 532);
    // The frames are expected in request order, the stocks first and the current stock's one-time
    // answer last, so any index past the stocks belongs to `current`.
    for (std::size_t k = 0; k < frames.size(); ++k) {
        EXPECT_EQ(frames[k].error, "") << k;
        const auto& stock = k < model.stocks.size() ? model.stocks[k] : current;
        ASSERT_FALSE(frames[k].records.empty());
        // The letters of the market in the frame, first letter in the low byte: 0x4853 is "SH" and
        // 0x5A53 is "SZ".
        EXPECT_EQ(frames[k].records[0].Int("market"), stock.label.substr(0, 2) == "SH" ? 0x4853 : 0x5A53)
            << k;
        EXPECT_EQ(frames[k].records[0].Int("code"), stock.code) << k;
        // The model holds different records for the pushed node and the one-time node, so a
        // mixed-up answer would be noticed.
        EXPECT_EQ(IndicatorItems(frames[k]), Expected(k < model.stocks.size() ? stock.pushed : stock.once))
            << k;
    }

    // A push of a requested stock's node reaches the host as it stands.
    sim.Control("push " + StockPath(model.stocks[0], 0xFFFE));
    // The count goes on from the earlier frames: the stocks, the one-time answer and now this
    // push.
    ASSERT_TRUE(WaitFor([&] { return CountOf(host, 532) == model.stocks.size() + 2; }, kSessionWaitMs));
    EXPECT_EQ(IndicatorItems(LimitUpFrames(host, 532).back()), Expected(model.stocks[0].next));
    Settle();
    // Two market nodes and one request per stock, the same number as before the push.
    EXPECT_EQ(Received(sim, 103).size(), model.stocks.size() + 2) << "a push asks for nothing";

    // A stop cancels every push: the two market nodes and each stock's once.
    service.Stop();
    std::vector<std::string> pushed = {PathOf({2063, 1, 0xFFFF}), PathOf({2063, 2, 0xFFFF})};
    for (const auto& stock : model.stocks)
        pushed.push_back(StockPath(stock, 0xFFFE));
    // This loop waits until each path has been cancelled at least once; the sorted comparison
    // after the pause then rejects duplicates and cancels of paths that were never pushed.
    for (const auto& path : pushed)
        EXPECT_TRUE(WaitFor([&] { return CountReceived(sim, 104, path) >= 1; }, kSessionWaitMs)) << path;
    Settle();
    auto cancelled = Received(sim, 104);
    std::sort(cancelled.begin(), cancelled.end());
    std::sort(pushed.begin(), pushed.end());
    EXPECT_EQ(cancelled, pushed);
}

namespace {

// The market is the second element when present, and the comparison is by position, so it cannot
// simply be added at the end.
std::vector<std::string> PickFields(const SimContent::LimitUpPick& p, bool withMarket)
{
    std::vector<std::string> fields = {"id=" + std::to_string(p.id)};
    if (withMarket)
        fields.push_back("market=" + std::to_string(p.market));
    // The label field holds 7 bytes, and a longer label is expected cut to that.
    for (const auto& f : {"Label=" + Cut(p.label, 7), "inTime=" + std::to_string(p.inTime),
                          "inPrice=" + std::to_string(p.inPrice), "bRed=" + std::to_string(p.red)})
        fields.push_back(f);
    return fields;
}

// Also checks the attribute on the root that asks readers to keep white space. If the text does
// not parse, the list is empty and the caller's comparison fails as well.
std::vector<std::vector<std::string>> PickItems(const std::string& xml)
{
    pugi::xml_document document;
    EXPECT_TRUE(ParseXml(xml, document)) << xml;
    EXPECT_STREQ(document.child("root").attribute("xml:space").value(), "preserve");
    std::vector<std::vector<std::string>> items;
    for (auto item : Children(document.child("root"), "item"))
        items.push_back(ElementFields(item));
    return items;
}

// "%Y%m%d%H%M" in UTC+8.
std::string Minute(std::int32_t seconds)
{
    // Moves the time by eight hours and then converts it as if it were UTC: 1409275845 is 01:30:45
    // UTC on 29 August 2014 and gives "201408290930". The sum is made in 64 bits, so times near
    // the 32-bit limit do not overflow.
    CivilTime civil;
    UtcCivil(std::int64_t{seconds} + 8 * 3600, civil);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d", civil.year, civil.month, civil.day, civil.hour,
                  civil.minute);
    return text;
}

// The two ways of having no time differ: a negative entry time leaves the element in place but
// empty, while an exit time or exit price of zero or less leaves its element out. A pick therefore
// has seven to nine fields.
std::vector<std::string> ShortFields(const SimContent::ShortPick& p)
{
    // Narrowed to float before formatting, so that the digits are rounded from the same value a
    // float field would carry.
    auto price = [](const char* format, double v) { return Printf(format, static_cast<float>(v)); };
    std::vector<std::string> fields = {"StockCode=" + Cut(p.code, 7),
                                       "StockName=" + Cut(p.name, 13),
                                       "InStockTime=" + (p.inTime >= 0 ? Minute(p.inTime) : std::string()),
                                       "market=" + std::to_string(p.market),
                                       "inPrice=" + price("%.4f", p.inPrice),
                                       "sType=" + std::to_string(p.type),
                                       "newPrice=" + price("%.2f", p.newPrice)};
    if (p.outTime > 0)
        fields.push_back("OutStockTime=" + Minute(p.outTime));
    if (p.outPrice > 0)
        fields.push_back("outPrice=" + price("%.4f", p.outPrice));
    return fields;
}

} // namespace

// Five services of one class run together, and their ids decide whether a root is asked for and
// which frame results. Roots are asked for at the start and rights afterwards, which puts the
// root's frame before the right's where a service has both.
TEST(LimitUpTextEndToEnd, RootsAndRightsReachTheHostAndAStopCancelsEveryPush)
{
    SimProcess sim({"--content", QString::number(kLimitUpSeed)});
    ASSERT_NE(sim.Port(), 0);
    const auto model = Model();
    CServiceHarness s(sim.Port());
    CFixedZone zone{8 * 3600};
    ContentDeps deps;
    deps.zone = &zone;
    std::map<std::int32_t, CZTService*> services;
    for (std::int32_t id : {2050, 2051, 2052, 2053, 2057})
        services[id] = &s.Add<CZTService>(id, deps);
    ASSERT_TRUE(s.Connect(kSessionWaitMs));
    for (auto& [id, service] : services)
        service->Start();
    // Of these markets only 2057's access value is a right (the start manager
    // hands it over); 2051 and 2053 are asked for their right nodes directly.
    const std::set<int> all = {2050, 2051, 2052, 2053, 2057};
    // Returns at the first right; the pause then lets any further one arrive, so that the exact
    // comparison below can fail on it.
    ASSERT_TRUE(WaitFor([&] { return !RightsOf(s, all).empty(); }, kSessionWaitMs));
    Settle();
    EXPECT_EQ(RightsOf(s, all), (std::vector<std::pair<int, int>>{{2057, model.noticeRight}}));
    for (const auto& [id, right] : RightsOf(s, all))
        services.at(id)->ProcessHostRequest(1, right);
    services.at(2051)->ProcessHostRequest(1, model.sorrelRight);
    services.at(2053)->ProcessHostRequest(1, model.poolRight);
    auto& host = s.h.host;
    // 2051 and 2053 answer twice, for their root and for their right; the other three services
    // send one frame each.
    ASSERT_TRUE(WaitFor(
        [&] {
            return CountOf(host, 514) == 1 && CountOf(host, 513) == 2 && CountOf(host, 516) == 1 &&
                   CountOf(host, 517) == 2 && CountOf(host, 522) == 1;
        },
        kSessionWaitMs));

    // 2057 asks for no root; its right 5 asks for {2,2057,5}.
    EXPECT_EQ(CountReceived(sim, 103, "2057"), 0);
    EXPECT_EQ(CountReceived(sim, 103, PathOf({2057, static_cast<std::uint16_t>(model.noticeRight)})), 1);
    EXPECT_EQ(LimitUpFrames(host, 522)[0].records.at(0).Text("bytes"), model.notice);

    // 2051's root and right: the picks with their market, a cut record left out.
    const auto sorrel = LimitUpFrames(host, 513);
    std::vector<std::vector<std::string>> expected;
    for (const auto& p : model.sorrel)
        expected.push_back(PickFields(p, true));
    // Index 0 is the root's list and index 1 the list of the right, which the test asked for
    // later.
    EXPECT_EQ(PickItems(Xml(sorrel[0])), expected);
    EXPECT_EQ(PickItems(Xml(sorrel[1])),
              (std::vector<std::vector<std::string>>{PickFields(model.sorrelOfRight[0], true)}));
    expected.clear();
    for (const auto& p : model.quill)
        expected.push_back(PickFields(p, false));
    EXPECT_EQ(PickItems(Xml(LimitUpFrames(host, 516)[0])), expected);

    // 2050: the short picks in the host's zone, the optional elements only when set.
    const auto shortXml = Xml(LimitUpFrames(host, 514)[0]);
    EXPECT_EQ(shortXml.rfind("<?xml version=\"1.0\"?>", 0), 0u) << shortXml;
    pugi::xml_document shortDocument;
    ASSERT_TRUE(ParseXml(shortXml, shortDocument));
    std::vector<std::vector<std::string>> shortItems, shortExpected;
    for (auto item : Children(shortDocument.child("ShortData"), "ShortItem"))
        shortItems.push_back(ElementFields(item));
    for (const auto& p : model.shortPicks)
        shortExpected.push_back(ShortFields(p));
    EXPECT_EQ(shortItems, shortExpected);
    // Fixed numbers keep both cases in the test: the first pick has both optional elements and the
    // second has neither.
    EXPECT_EQ(shortItems.at(0).size(), 9u);
    EXPECT_EQ(shortItems.at(1).size(), 7u);

    // 2053: the pool as it stands; the right's empty pool as the bare head.
    const auto pools = LimitUpFrames(host, 517);
    EXPECT_EQ(pools[0].records.at(0).Text("bytes"), model.pool);
    // An empty pool still sends a frame: no records, just the 72 bytes of the head.
    EXPECT_EQ(pools[1].count, 0);
    EXPECT_EQ(pools[1].bytes, 72u);
    for (std::int32_t subType : {513, 514, 516, 517, 522})
        for (const auto& frame : LimitUpFrames(host, subType))
            EXPECT_EQ(frame.error, "") << subType;

    // The roots' answers give the start data, a right's never.
    for (std::int32_t id : {2050, 2051, 2052, 2053})
        EXPECT_TRUE(services.at(id)->HasStartData()) << id;
    EXPECT_FALSE(services.at(2057)->HasStartData());

    // A stop cancels every pushed path, roots included, once.
    for (auto& [id, service] : services)
        service->Stop();
    // Whatever was asked for becomes the expected list of cancels, so both lists are sorted and
    // compared as a whole.
    auto asked = Received(sim, 103);
    std::sort(asked.begin(), asked.end());
    // The roots are those of 2050, 2051, 2052 and 2053, the rights those of 2051, 2053 and 2057.
    ASSERT_EQ(asked.size(), 7u) << "four roots and three rights";
    EXPECT_TRUE(std::binary_search(asked.begin(), asked.end(), std::string("2051")));
    // Waits for at least as many cancels as requests, then pauses, so that a path cancelled twice
    // makes the lists differ.
    ASSERT_TRUE(WaitFor([&] { return Received(sim, 104).size() >= asked.size(); }, kSessionWaitMs));
    Settle();
    auto cancelled = Received(sim, 104);
    std::sort(cancelled.begin(), cancelled.end());
    EXPECT_EQ(cancelled, asked);
}
