// The index day history, ranking table and information mine services against
// quotesim (`--content SEED`) over a real session on 127.0.0.1: the router's
// part is played by querying the services for their request interfaces, the
// host is a recording sender, and the expected values come from the
// simulator's model of the same seed.
#include "foundation/core/Clock.h"
#include "services/content/CIMService.h"
#include "services/content/CTJIndexService.h"
#include "services/content/CTopServices.h"
#include "services/content/tests/ContentTestSupport.h"
#include "testsupport/SimProcess.h"
#include "tools/hostsim/HostFrameDecoder.h"
#include "tools/quotesim/ContentFixture.h"

#include <ctime>

using namespace content_test;

namespace {

// Both the simulator process and the model in MineRig take this seed; the expected values match
// the served ones only while the two agree.
constexpr std::uint32_t kMineSeed = 7;

// Decodes the whole recording again on each call and keeps arrival order, so an index such as [3]
// means the fourth frame of that sub type since the test began, not since the last step.
std::vector<Frame> FramesOf(const CRecordingHostSender& host, std::int32_t subType)
{
    std::vector<Frame> found;
    for (const auto& frame : Frames(host))
        if (frame.subType == subType)
            found.push_back(frame);
    return found;
}

// Counts over the simulator's whole log, so a result of 1 shows that a request was sent and was
// not repeated up to that moment.
int Logged(const SimProcess& sim, const std::function<bool(const QJsonObject&)>& match)
{
    int count = 0;
    for (const auto& line : sim.Log())
        count += match(line) ? 1 : 0;
    return count;
}

// The element texts of an element's children: "NAME=text".
std::vector<std::string> Fields(pugi::xml_node element)
{
    // Names and texts stay in document order, so comparing two lists also checks the order of the
    // elements, and numbers must match as written text.
    std::vector<std::string> fields;
    for (auto child : element.children())
        fields.push_back(std::string(child.name()) + "=" + child.text().get());
    return fields;
}

// Takes only the data elements directly under root. A document that fails to parse is reported
// with its text, but the test goes on to compare whatever records were found.
std::vector<std::vector<std::string>> DataOf(const std::string& document)
{
    pugi::xml_document parsed;
    EXPECT_TRUE(ParseXml(document, parsed)) << document;
    std::vector<std::vector<std::string>> records;
    for (auto data : parsed.child("root").children("data"))
        records.push_back(Fields(data));
    return records;
}

// The figures of the day table (12) and of the exchange table (all 18), in order.
constexpr const char* kFigures[] = {"d5jg", "d10jg", "d20jg", "d5fr", "d10fr", "d20fr",
                                    "d5sm", "d10sm", "d20sm", "d5sh", "d10sh", "d20sh",
                                    "d5up", "d10up", "d20up", "d5ex", "d10ex", "d20ex"};

// The simulator is declared first because the harness needs its port, and so it is also destroyed
// last, after the harness that connects to it. The harness is held by pointer because it can be
// built only once that port is known.
struct MineRig
{
    SimProcess sim{{"--content", QString::number(kMineSeed)}};
    SimContent::IndexRankMine model = SimContent::MakeModel(kMineSeed, {}).indexRankMine;
    std::unique_ptr<CServiceHarness> s;

    MineRig()
    {
        EXPECT_NE(sim.Port(), 0);
        s = std::make_unique<CServiceHarness>(sim.Port());
    }
    template <class T> T& Add(std::int32_t id)
    {
        ContentDeps deps;
        deps.clock = &SystemClock(); // the ranking service's 25 days against the simulator's days
        return s->Add<T>(id, deps);
    }
};

} // namespace

TEST(IndexRankMineEndToEnd, AnIndexRequestGetsThisYearsDaysOfItsMarket)
{
    MineRig rig;
    auto& service = rig.Add<CTJIndexService>(2062);
    ASSERT_TRUE(rig.s->Connect());
    service.Start();
    // Host request type 51 for "SH000001" from this year's start (UTC).
    const std::int32_t today = SimContent::TodayMidnight();
    // UtcDateOf gives the date as yyyymmdd, so dividing by 10000 leaves the year: 20240315 becomes
    // 2024. The loop steps back one day while the day before is still in this year and stops at
    // midnight of January 1; on January 1 itself it does not run.
    const int year = SimContent::UtcDateOf(today) / 10000;
    std::int32_t from = today;
    while (SimContent::UtcDateOf(from - 86400) / 10000 == year)
        from -= 86400;
    // The service is looked up by id and cast to its request interface, as a caller that knows
    // only the catalogue would do. The cast gives null if the service does not implement the
    // interface, hence the fatal check before use.
    auto* requests = dynamic_cast<IIndexHistoryRequests*>(rig.s->h.settings.catalogue.GetService(2062));
    ASSERT_NE(requests, nullptr);
    requests->AddIndexHistRequest(1, 1, from);
    ASSERT_TRUE(WaitFor([&] { return FramesOf(rig.s->h.host, 1027).size() == 1; }));
    EXPECT_EQ(Logged(rig.sim,
                     [](const QJsonObject& l) {
                         return l["dir"] == "recv" && l["cmd"] == 102 && l["path"] == "2062,1,0,1,0";
                     }),
              1);
    const auto frame = FramesOf(rig.s->h.host, 1027)[0];
    const std::string_view p = frame.payload;
    // The payload is one head of 104 bytes followed by day records of 104 bytes each. The fatal
    // size check comes first because the substr calls below rely on the head being complete.
    ASSERT_GE(p.size(), 104u);
    // The head carries its two numbers in different encodings, 16 bytes of split bit pairs and 32
    // bytes of split nibbles. A failed decoding yields 0 or -99999, neither of which can pass for
    // the expected 1.
    EXPECT_EQ(JoinBitPairSplit16(Bytes(p.substr(32, 16))).value_or(0), 1);
    EXPECT_EQ(Nibbles(p.substr(48, 32)), 1);
    std::vector<std::int32_t> dates, expected;
    std::vector<float> firsts, expectedFirsts;
    // Starts after the head and stops before an incomplete record: a payload of 312 bytes gives
    // records at 104 and 208. In each, the date takes the first 32 bytes and the first figure is a
    // packed decimal at offset 64.
    for (std::size_t at = 104; at + 104 <= p.size(); at += 104) {
        dates.push_back(Nibbles(p.substr(at, 32)));
        firsts.push_back(Decimal(p.substr(at + 64, 4)));
    }
    // The model's days are cut to the current year, matching the start date sent with the request.
    for (const auto& day : rig.model.days)
        if (day.date / 10000 == year) {
            expected.push_back(day.date);
            expectedFirsts.push_back(day.values[0]);
        }
    EXPECT_EQ(dates, expected);
    // Equal sizes are required before the loop indexes both lists. The figures are compared with a
    // tolerance because they have passed through the packed decimal form, while the dates above
    // must match exactly.
    ASSERT_EQ(firsts.size(), expectedFirsts.size());
    for (std::size_t i = 0; i < firsts.size(); ++i)
        EXPECT_NEAR(firsts[i], expectedFirsts[i], 0.01);
}

TEST(IndexRankMineEndToEnd, RankingDocumentsEqualTheSimulatorsTablesAndARangeMergesBothNodes)
{
    MineRig rig;
    auto& top2 = rig.Add<CTop2Service>(2060);
    auto& top3 = rig.Add<CTop3Service>(2061);
    ASSERT_TRUE(rig.s->Connect());
    top2.Start();
    top3.Start();
    top2.ProcessHostRequest(1, rig.model.rankCode);
    top3.ProcessHostRequest(1, rig.model.rankCode);
    const auto& host = rig.s->h.host;
    // One wait covers the documents of both services, since their order relative to each other is
    // not fixed here. The counts are tested for equality, so a surplus frame makes the wait fail
    // just as a missing one does.
    ASSERT_TRUE(WaitFor([&] {
        return FramesOf(host, 525).size() == 1 && FramesOf(host, 526).size() == 1 &&
               FramesOf(host, 527).size() == 1 && FramesOf(host, 528).size() == 3 &&
               FramesOf(host, 529).size() == 1;
    }));
    pugi::xml_document index;
    ASSERT_TRUE(ParseXml(FramesOf(host, 525)[0].payload, index));
    std::vector<std::pair<std::string, std::int32_t>> got;
    for (auto e : index.child("root").children("index"))
        got.emplace_back(e.attribute("name").value(), e.attribute("value").as_int());
    EXPECT_EQ(got, rig.model.rankIndex);
    pugi::xml_document type1;
    // Three frames share sub type 528 and are told apart by the Type attribute of the root; the
    // first to arrive must be type 1.
    ASSERT_TRUE(ParseXml(FramesOf(host, 528)[0].payload, type1));
    EXPECT_STREQ(type1.child("root").attribute("Type").value(), "1");
    std::vector<std::string> names;
    for (auto d : type1.child("root").children("data"))
        names.push_back(d.child_value("StockName"));
    EXPECT_EQ(names, (std::vector<std::string>{rig.model.stocks1[0].name, rig.model.stocks1[1].name}));
    pugi::xml_document counts;
    ASSERT_TRUE(ParseXml(FramesOf(host, 529)[0].payload, counts));
    EXPECT_EQ(counts.child("root").first_child().child("N20").text().as_int(), rig.model.codes[0][4]);

    // 526 and 527: every record's elements, in order.
    std::vector<std::vector<std::string>> dayTable, shTable;
    // A model row holds the time at 0, the twelve figures at 1 to 12 and an index into rankNames
    // at 13. Figure k therefore sits at k + 1: d5jg (k = 0) is r[1] and d20sh (k = 11) is r[12].
    for (const auto& r : rig.model.rankDays) {
        std::vector<std::string> fields = {"time=" + std::to_string(r[0]),
                                           "name=" + rig.model.rankNames.at(static_cast<std::size_t>(r[13]))};
        for (std::size_t k = 0; k < 12; ++k)
            fields.push_back(std::string(kFigures[k]) + "=" + std::to_string(r[k + 1]));
        dayTable.push_back(fields);
    }
    // Here the stock number takes position 1, which moves the figures up by one: d5jg is r[2] and
    // d20ex (k = 17) is r[19].
    for (const auto& r : rig.model.rankSh) {
        std::vector<std::string> fields = {"time=" + std::to_string(r[0]), "label=SH" + std::to_string(r[1])};
        for (std::size_t k = 0; k < 18; ++k)
            fields.push_back(std::string(kFigures[k]) + "=" + std::to_string(r[k + 2]));
        shTable.push_back(fields);
    }
    EXPECT_EQ(DataOf(FramesOf(host, 526)[0].payload), dayTable);
    EXPECT_EQ(DataOf(FramesOf(host, 527)[0].payload), shTable);

    // Host request type 25 from 30 days back: the older node and the range node, filtered.
    const std::int32_t now = static_cast<std::int32_t>(std::time(nullptr));
    // Thirty days reach further back than the 25 days of the ranking service, so the range cannot
    // be served from the recent node alone. The upper end lies a minute past now, which keeps
    // records stamped up to the present inside it.
    const std::int32_t from = SimContent::TodayMidnight() - 30 * 86400;
    auto* ranges = dynamic_cast<IRankingRequests*>(rig.s->h.settings.catalogue.GetService(2061));
    ASSERT_NE(ranges, nullptr);
    ranges->RequestStockList(from, now + 60);
    // Three frames of this sub type were already there from the opening of the ranking, so the
    // answer to the range request is the fourth, at index 3.
    ASSERT_TRUE(WaitFor([&] { return FramesOf(host, 528).size() == 4; }));
    pugi::xml_document range;
    ASSERT_TRUE(ParseXml(FramesOf(host, 528)[3].payload, range));
    EXPECT_STREQ(range.child("root").attribute("Type").value(), "3");
    std::vector<std::string> codes, expected;
    for (auto d : range.child("root").children("data"))
        codes.push_back(d.child_value("StockCode"));
    // The expected order is the older list, then the recent one, each filtered with both ends of
    // the range included. The comparison thus checks the order of the merge as well as its
    // contents.
    for (const auto* list : {&rig.model.older, &rig.model.recent})
        for (const auto& stock : *list)
            if (stock.time >= from && stock.time <= now + 60)
                expected.push_back(stock.code);
    EXPECT_EQ(codes, expected);
    // The last stock of the older list must lead the result, which means that it falls inside the
    // range and the ones before it were filtered out.
    EXPECT_EQ(codes.front(), rig.model.older.back().code) << "the older node reaches into the range";
}

TEST(IndexRankMineEndToEnd, TheMineListsItsMarketsAndAStocksItemsAndTexts)
{
    MineRig rig;
    auto& service = rig.Add<CIMService>(2058);
    ASSERT_TRUE(rig.s->Connect());
    service.Start();
    service.ProcessHostRequest(1, rig.model.mineAgent);
    const auto& host = rig.s->h.host;
    ASSERT_TRUE(WaitFor([&] { return FramesOf(host, 264).size() == 2; }));
    for (const auto& frame : FramesOf(host, 264)) {
        EXPECT_EQ(frame.kind, 304);
        EXPECT_EQ(frame.count, 3);
        // The first record of a list carries the title, in a field of 256 bytes at offset 4 padded
        // with NULs.
        EXPECT_EQ(FieldText(std::string_view(frame.payload).substr(4, 256)), rig.model.mineTitle);
    }
    // Makes the simulator push on the node of market 513. The service answers with a whole new
    // list frame, which is why the wait below looks for a third one.
    rig.sim.Control("push 2058,7,513,65535,65535");
    ASSERT_TRUE(WaitFor([&] { return FramesOf(host, 264).size() == 3; }));
    const auto pushed = FramesOf(host, 264)[2];
    ASSERT_EQ(pushed.count, 4) << "the title and every item";
    EXPECT_EQ(FieldText(std::string_view(pushed.payload).substr(4, 256)), rig.model.mineTitle);
    // Records are 280 bytes long and the title is record 0, so the pushed item is expected as the
    // last of the four: record 3 starts at 840 and its id lies at 852.
    EXPECT_EQ(Int32At(pushed.payload, 3 * 280 + 12), rig.model.pushedMarketItem.at(513).id);

    // Host command 304: SH600000's list, then each item's text.
    auto* mine = dynamic_cast<IInfoMineRequests*>(rig.s->h.settings.catalogue.GetService(2058));
    ASSERT_NE(mine, nullptr);
    // An item id of -1 asks for the stock's list; the loop further down passes a real id through
    // the same call to get that item's text.
    mine->SetCurrentStock(-1, rig.model.mineAgent, "SH600000");
    ASSERT_TRUE(WaitFor([&] { return FramesOf(host, 264).size() == 4; }));
    EXPECT_EQ(FramesOf(host, 264)[3].count, 3);
    // As the host reads it: the agent, no title, then every item of the stock's list.
    std::vector<DecodedFrame> lists;
    // The same messages are read again with the host simulator's decoder, which checks named
    // fields instead of raw offsets. The filter keeps arrival order, so lists[3] is the frame
    // counted above.
    for (const auto& [message, target] : host.messages)
        if (auto frame = DecodeHostFrame(message); frame && frame->kind == 304 && frame->subType == 264)
            lists.push_back(*frame);
    ASSERT_EQ(lists.size(), 4u);
    EXPECT_EQ(lists[3].error, "");
    EXPECT_EQ(lists[3].head.Int("agent"), rig.model.mineAgent);
    EXPECT_EQ(lists[3].head.Text("title"), "");
    std::vector<std::string> listed, stockItems;
    for (const auto& record : lists[3].records)
        listed.push_back(record.Text("label") + " " + std::to_string(record.Int("item")) + " " +
                         std::to_string(record.Int("first")) + " " + std::to_string(record.Int("second")) +
                         " " + record.Text("title"));
    // Each item is flattened into one line in the form built from the decoded records: label, id,
    // first, second and title. Exchange 2 gives the prefix SH and any other value SZ.
    for (const auto& item : rig.model.stockItems)
        stockItems.push_back((item.exchange == 2 ? "SH" : "SZ") + item.number + " " +
                             std::to_string(item.id) + " " + std::to_string(item.first) + " " +
                             std::to_string(item.second) + " " + item.title);
    EXPECT_EQ(listed, stockItems);
    // Items are asked for one at a time, and each text must arrive before the next request. That
    // is what ties frame i to item i.
    for (std::size_t i = 0; i < rig.model.stockItems.size(); ++i) {
        const auto& item = rig.model.stockItems[i];
        mine->SetCurrentStock(item.id, rig.model.mineAgent, "SH600000");
        ASSERT_TRUE(WaitFor([&] { return FramesOf(host, 265).size() == i + 1; }));
        const auto text = FramesOf(host, 265)[i];
        // The text payload has the item id at 4, the stock label in 12 bytes at 8, and the body
        // from 24 up to its first NUL.
        EXPECT_EQ(Int32At(text.payload, 4), item.id);
        EXPECT_EQ(FieldText(std::string_view(text.payload).substr(8, 12)), "SH600000");
        EXPECT_EQ(FieldText(std::string_view(text.payload).substr(24)), item.body);
        // The item's text is fetched with command 105, identified by sequence and segment instead
        // of a node path. The count of exactly 1 relies on no two items sharing that pair, since
        // the log still holds the requests of the earlier items.
        EXPECT_EQ(Logged(rig.sim,
                         [&](const QJsonObject& l) {
                             return l["dir"] == "recv" && l["cmd"] == 105 && l["sequence"] == item.sequence &&
                                    l["segment"] == item.segment;
                         }),
                  1);
    }
    // The same command after its answer is answered again.
    mine->SetCurrentStock(-1, rig.model.mineAgent, "SH600000");
    // The item texts arrived under sub type 265, so the number of list frames was still four and
    // the repeated command must add the fifth.
    ASSERT_TRUE(WaitFor([&] { return FramesOf(host, 264).size() == 5; }));
}
