// The ranking table services: rights subscribe to a code's tables, each
// arrival becomes one XML document; 2061 also answers stock lists of a range.
#include "services/content/CTopServices.h"

#include "services/content/tests/ContentTestSupport.h"
#include "testsupport/CommaLocale.h"

#include <cstdio>

using namespace content_test;

namespace {

constexpr std::uint16_t kTop2 = 2060;
constexpr std::uint16_t kTop3 = 2061;
constexpr std::int64_t kNow = 1'700'000'000; // the fake clock's seconds
constexpr std::int32_t kDaySeconds = 86400;

// Makes a fixed-width text field: longer text is cut at `width`, shorter text is filled with zero
// bytes. Text of exactly `width` bytes has no terminator.
std::string Text(std::string_view text, std::size_t width)
{
    std::string field(text.substr(0, width));
    field.resize(width, '\0');
    return field;
}

// One index table record is 50 bytes of name and a 4-byte value, 54 in all.
std::string IndexRecord(const std::string& name, std::int32_t value)
{
    ByteWriter out;
    out.Bytes(Text(name, 50)).I32(value);
    return out.Take();
}

// A day record takes 4 + 50 + 12 * 4 = 102 bytes. The figures count up from `first`, so a swapped
// or skipped column shows in the output.
std::string DayRecord(std::int32_t time, const std::string& name, std::int32_t first)
{
    ByteWriter out;
    out.I32(time).Bytes(Text(name, 50));
    for (int i = 0; i < 12; ++i)
        out.I32(first + i);
    return out.Take();
}

// An exchange record takes 4 + 4 + 18 * 4 = 80 bytes, and its last figure is `first` + 17.
std::string ShRecord(std::int32_t time, std::int32_t number, std::int32_t first)
{
    ByteWriter out;
    out.I32(time).I32(number);
    for (int i = 0; i < 18; ++i)
        out.I32(first + i);
    return out.Take();
}

// A stock record takes 60 bytes: 12 of code, 20 of name, a 4-byte time, then three 8-byte fields.
// The middle one is left zero and appears in none of the expected documents.
std::string StockRecord(const std::string& code, const std::string& name, std::int32_t time,
                        double start = 10.5, double markup = 0.125)
{
    ByteWriter out;
    out.Bytes(Text(code, 12)).Bytes(Text(name, 20)).I32(time).F64(start).Zeros(8).F64(markup);
    return out.Take();
}

// The short form has only code and time, 16 bytes, with no name or prices.
std::string StockTimeRecord(const std::string& code, std::int32_t time)
{
    ByteWriter out;
    out.Bytes(Text(code, 12)).I32(time);
    return out.Take();
}

// A count record takes 20 bytes. Its four counts are multiples of `first`, so 3 gives 3, 6, 9 and
// 12.
std::string CodeRecord(std::int32_t code, std::int32_t first)
{
    ByteWriter out;
    out.I32(code);
    for (int i = 1; i <= 4; ++i)
        out.I32(first * i);
    return out.Take();
}

// In these tests the three tables of 2060 and table 0xF31A of 2061 arrive packed, while the stock
// tables of 2061 arrive as plain records. Record lengths apply to the unpacked bytes.
std::string Packed(const std::string& data)
{
    return SimContent::PackBlock(data);
}

NodePath Table(std::uint16_t service, std::uint16_t code, std::uint16_t kind)
{
    return NodePath{service, code, kind};
}

// Holds a connected, started service of either type. The service reads time from the harness's
// fake clock, which the range tests rely on.
template <class Service> struct TopRig
{
    CServiceHarness s;
    Service* service = nullptr;

    explicit TopRig(std::uint16_t id)
    {
        ContentDeps deps;
        deps.clock = &s.h.clock;
        service = &s.template Add<Service>(id, deps);
        EXPECT_TRUE(s.Connect());
        service->Start();
    }
    // Runs `step` and returns just the requests it caused. It waits until `expected` new ones
    // exist and then settles, so surplus requests also show up in the result and a size check can
    // catch them.
    std::vector<Request> After(const std::function<void()>& step, std::size_t expected)
    {
        const auto before = NodeRequests(s).size();
        step();
        WaitRequests(s, before + expected);
        Settle();
        auto all = NodeRequests(s);
        return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
    }
    std::vector<Frame> Sent() const { return Frames(s.h.host); }
};

// The caller supplies the document because a pugi node is only a handle into it; a document local
// to this function would leave the returned root dangling.
pugi::xml_node TopRoot(const Frame& frame, pugi::xml_document& document)
{
    EXPECT_EQ(frame.kind, 303);
    EXPECT_EQ(frame.count, 1);
    EXPECT_TRUE(ParseXml(frame.payload, document)) << frame.payload;
    return document.child("root");
}

// Lists the codes in document order, so a comparison also checks the order of a merged list.
std::vector<std::string> Codes(pugi::xml_node root)
{
    std::vector<std::string> codes;
    for (auto data : root.children("data"))
        codes.push_back(data.child_value("StockCode"));
    return codes;
}

// The log written while `data` arrives at table `kind` of code 9, and the
// number of frames sent.
template <class Service>
std::pair<std::string, std::size_t> LogOfAnswer(std::uint16_t id, std::uint16_t kind, const std::string& data)
{
    TopRig<Service> rig(id);
    // The right for code 9 subscribes to the tables first, and the capture starts afterwards so
    // that the log covers the answer.
    rig.service->ProcessHostRequest(1, 9);
    testing::internal::CaptureStderr();
    Answer(*rig.service, Table(id, 9, kind), data);
    auto log = testing::internal::GetCapturedStderr();
    return {std::move(log), rig.Sent().size()};
}

} // namespace

TEST(CTop2Service, ARightSubscribesToTheThreeTablesOfItsCode)
{
    TopRig<CTop2Service> rig(kTop2);
    // Only the low 16 bits of the right's value form the code: 0x10007 subscribes to code 7. The
    // request order is part of the check, with 0xF314 before 0xF313.
    const auto requests = rig.After([&] { rig.service->ProcessHostRequest(1, 0x10007); }, 3);
    const std::vector<Request> expected = {{103, 0, 0, Table(kTop2, 7, 0xF314)},
                                           {103, 0, 0, Table(kTop2, 7, 0xF313)},
                                           {103, 0, 0, Table(kTop2, 7, 0xF315)}};
    EXPECT_EQ(requests, expected);
    EXPECT_TRUE(rig.service->Codes().empty());
    EXPECT_EQ(rig.service->m_vecPushPaths.size(), 3u);
    rig.service->ProcessHostRequest(2, 9);
    Settle();
    EXPECT_EQ(NodeRequests(rig.s).size(), 3u) << "other kinds do nothing";
}

TEST(CTop2Service, TheIndexTableGivesOneElementPerWholeRecord)
{
    const std::string two = IndexRecord(G("上证指数"), 3012) + IndexRecord("A&B<", -5);
    // The 108 bytes hold two records. Cutting one byte leaves one whole record and a piece that is
    // dropped; 53 bytes hold none, and then no document is sent at all.
    for (const auto& [bytes, names] : std::vector<std::pair<std::string, std::size_t>>{
             {two, 2}, {two.substr(0, 107), 1}, {two.substr(0, 53), 0}}) {
        TopRig<CTop2Service> rig(kTop2);
        rig.service->ProcessHostRequest(1, 7);
        Answer(*rig.service, Table(kTop2, 7, 0xF314), Packed(bytes));
        const auto sent = rig.Sent();
        if (names == 0) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].subType, 525);
        pugi::xml_document document;
        const auto root = TopRoot(sent[0], document);
        std::vector<std::pair<std::string, std::string>> got;
        for (auto index : root.children("index"))
            got.emplace_back(index.attribute("name").value(), index.attribute("value").value());
        // The name with an ampersand and an angle bracket must be escaped in the document, or
        // parsing would fail or return a different name.
        std::vector<std::pair<std::string, std::string>> expected = {{G("上证指数"), "3012"}, {"A&B<", "-5"}};
        // Keeps the first `names` entries, so a cut table must still yield its leading record
        // unchanged.
        expected.resize(names);
        EXPECT_EQ(got, expected);
    }
}

TEST(CTop2Service, DayAndExchangeTablesListTheirFiguresInOrder)
{
    TopRig<CTop2Service> rig(kTop2);
    rig.service->ProcessHostRequest(1, 7);
    Answer(*rig.service, Table(kTop2, 7, 0xF313), Packed(DayRecord(20240102, "name", 100)));
    Answer(*rig.service, Table(kTop2, 7, 0xF315), Packed(ShRecord(20240103, 600000, 200)));
    const auto sent = rig.Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].subType, 526);
    EXPECT_EQ(sent[0].payload,
              "<root><data><time>20240102</time><name>name</name><d5jg>100</d5jg><d10jg>101</d10jg>"
              "<d20jg>102</d20jg><d5fr>103</d5fr><d10fr>104</d10fr><d20fr>105</d20fr><d5sm>106</d5sm>"
              "<d10sm>107</d10sm><d20sm>108</d20sm><d5sh>109</d5sh><d10sh>110</d10sh>"
              "<d20sh>111</d20sh></data></root>");
    EXPECT_EQ(sent[1].subType, 527);
    pugi::xml_document document;
    const auto data = TopRoot(sent[1], document).child("data");
    // The exchange table carries a bare number, 600000, and the service adds the SH prefix.
    EXPECT_STREQ(data.child_value("label"), "SH600000");
    std::vector<std::string> names;
    for (auto child : data.children())
        names.push_back(child.name());
    const std::vector<std::string> expected = {"time",  "label", "d5jg",  "d10jg", "d20jg", "d5fr",  "d10fr",
                                               "d20fr", "d5sm",  "d10sm", "d20sm", "d5sh",  "d10sh", "d20sh",
                                               "d5up",  "d10up", "d20up", "d5ex",  "d10ex", "d20ex"};
    EXPECT_EQ(names, expected);
    // The last of eighteen figures is 200 + 17, which shows that no column was skipped on the way.
    EXPECT_STREQ(data.child_value("d20ex"), "217");
}

TEST(CTopServices, TablesWithoutAWholeRecordAreLoggedAndNotSent)
{
    struct Case
    {
        std::uint16_t service;
        std::uint16_t kind;
        std::string data;
        std::size_t bytes; // as the table holds them (unpacked)
        const char* why;
    };
    // Each input is shorter than one record of its table. `bytes` is the length after unpacking,
    // because the log reports that and not the size of the packed block.
    const std::vector<Case> cases = {
        {kTop2, 0xF314, Packed(IndexRecord("x", 1).substr(0, 53)), 53, "index table one byte short"},
        {kTop2, 0xF313, Packed(DayRecord(1, "x", 1).substr(0, 101)), 101, "day table one byte short"},
        {kTop2, 0xF315, Packed("ab"), 2, "exchange table of two bytes"},
        {kTop3, 0xF316, StockRecord("600000", "x", 1).substr(0, 59), 59, "type 1 one byte short"},
        {kTop3, 0xF317, StockTimeRecord("000001", 1).substr(0, 15), 15, "type 0 one byte short"},
        {kTop3, 0xF318, "x", 1, "type 2 of one byte"},
        {kTop3, 0xF31A, Packed(CodeRecord(1, 1).substr(0, 19)), 19, "code counts one byte short"},
    };
    for (const auto& c : cases) {
        // The service id picks the template argument, since LogOfAnswer needs the type at compile
        // time.
        const auto [log, sent] = c.service == kTop2 ? LogOfAnswer<CTop2Service>(c.service, c.kind, c.data)
                                                    : LogOfAnswer<CTop3Service>(c.service, c.kind, c.data);
        EXPECT_EQ(sent, 0u) << c.why;
        char table[32];
        // The log is searched for the table's number in upper-case hex, such as 0xF314, so a
        // message about another table does not count.
        std::snprintf(table, sizeof table, "ranking table 0x%X", c.kind);
        const auto at = log.find(table);
        ASSERT_NE(at, std::string::npos) << c.why << "\n" << log;
        const auto line = log.substr(at, log.find('\n', at) - at);
        EXPECT_NE(line.find(std::to_string(c.bytes) + " bytes"), std::string::npos) << line;
    }
    // An empty table holds nothing damaged: nothing sent, nothing logged.
    const auto [log, sent] = LogOfAnswer<CTop3Service>(kTop3, 0xF317, "");
    EXPECT_EQ(sent, 0u);
    // Nothing is sent in this case either, so only the silent log tells an empty table from a
    // damaged one.
    EXPECT_EQ(log.find("ranking table"), std::string::npos) << log;
}

TEST(CTop3Service, RightsSubscribeToTheTablesOfTheSmallestCode)
{
    TopRig<CTop3Service> rig(kTop3);
    auto requests = rig.After([&] { rig.service->ProcessHostRequest(1, 9); }, 4);
    const std::vector<Request> nine = {{103, 0, 0, Table(kTop3, 9, 0xF316)},
                                       {103, 0, 0, Table(kTop3, 9, 0xF317)},
                                       {103, 0, 0, Table(kTop3, 9, 0xF318)},
                                       {103, 0, 0, Table(kTop3, 9, 0xF31A)}};
    EXPECT_EQ(requests, nine);
    // A larger code does not replace 9, but the right still asks for the four tables of 9 again. A
    // smaller one, 3, moves the subscription to its own tables.
    requests = rig.After([&] { rig.service->ProcessHostRequest(1, 12); }, 4);
    EXPECT_EQ(requests, nine) << "the smallest code stays 9";
    requests = rig.After([&] { rig.service->ProcessHostRequest(1, 3); }, 4);
    EXPECT_EQ(requests[0].path, Table(kTop3, 3, 0xF316));
    // Eight paths are four for code 9 and four for code 3. The repeated request for 9 adds none,
    // so push paths are kept without duplicates.
    EXPECT_EQ(rig.service->m_vecPushPaths.size(), 8u);
}

TEST(CTop3Service, StockTablesAndCountsBecomeTheirDocuments)
{
    TopRig<CTop3Service> rig(kTop3);
    rig.service->ProcessHostRequest(1, 9);
    Answer(*rig.service, Table(kTop3, 9, 0xF316),
           StockRecord("600000", G("浦发银行"), 1700000000, 10.5, 0.125));
    // The two extra bytes after the 16-byte record are ignored; the document has one element.
    Answer(*rig.service, Table(kTop3, 9, 0xF317), StockTimeRecord("000001", 99) + "xx");
    Answer(*rig.service, Table(kTop3, 9, 0xF318), StockRecord("600001", "N", 5, -1.25, 3));
    Answer(*rig.service, Table(kTop3, 9, 0xF31A), Packed(CodeRecord(600000, 3) + CodeRecord(1, 1)));
    const auto sent = rig.Sent();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].subType, 528);
    // Prices are written with six decimals, so 10.5 becomes 10.500000. This table is the one whose
    // document includes the stock name.
    EXPECT_EQ(sent[0].payload, "<root Type=\"1\"><data><StockCode>600000</StockCode><StockName>" +
                                   G("浦发银行") +
                                   "</StockName><Time>1700000000</Time><StartPrice>10.500000</StartPrice>"
                                   "<MaxMarkup>0.125000</MaxMarkup></data></root>");
    EXPECT_EQ(sent[1].payload,
              "<root Type=\"0\"><data><StockCode>000001</StockCode><Time>99</Time></data></root>");
    // The record does hold a name, "N", but type 2 leaves it out of the document.
    EXPECT_EQ(sent[2].payload,
              "<root Type=\"2\"><data><StockCode>600001</StockCode><Time>5</Time>"
              "<StartPrice>-1.250000</StartPrice><MaxMarkup>3.000000</MaxMarkup></data></root>");
    EXPECT_EQ(sent[3].subType, 529);
    // Codes in this table are integers, so 1 is written as it is, without leading zeros.
    EXPECT_EQ(sent[3].payload,
              "<root><data><StockCode>600000</StockCode><CN>3</CN><N5>6</N5><N10>9</N10>"
              "<N20>12</N20></data><data><StockCode>1</StockCode><CN>1</CN><N5>2</N5><N10>3</N10>"
              "<N20>4</N20></data></root>");
}

// The host reads the documents' numbers with a decimal point: a service
// running under a locale whose decimal mark is a comma writes them the same.
TEST(CTop3Service, NumbersAreWrittenTheSameInAnyLocale)
{
    // The locale is switched before the service exists, so its whole life runs under the comma.
    CCommaLocale comma;
    ASSERT_TRUE(comma.Active()) << comma.Error();
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    // Proves the locale is really in force. Without this probe the test could pass simply because
    // formatting never used a comma.
    ASSERT_STREQ(probe, "1,5") << "the locale's own formatting writes a comma";
    TopRig<CTop3Service> rig(kTop3);
    rig.service->ProcessHostRequest(1, 9);
    Answer(*rig.service, Table(kTop3, 9, 0xF316), StockRecord("600000", "x", 7, 1.5, -0.25));
    const auto sent = rig.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload,
              "<root Type=\"1\"><data><StockCode>600000</StockCode><StockName>x</StockName>"
              "<Time>7</Time><StartPrice>1.500000</StartPrice><MaxMarkup>-0.250000</MaxMarkup>"
              "</data></root>");
}

TEST(CTop3Service, RangeListsMergeTheOlderTableWhenTheyReachBeyondTwentyFiveDays)
{
    struct Case
    {
        std::int32_t from, to;
        // The expected Part(): 2 when the range starts more than 25 days before now, and the older
        // table is then merged in; otherwise 1.
        int part;
        std::vector<std::string> codes;
    };
    const std::int32_t now = static_cast<std::int32_t>(kNow);
    const std::int32_t old = now - 29 * kDaySeconds;
    const std::int32_t recent = now - kDaySeconds;
    // With the clock at 1700000000 the limit is 1697840000. A start equal to it gives part 1, a
    // start of 1697839999 gives part 2, though the older record at 29 days still lies outside that
    // range.
    const std::vector<Case> cases = {
        {now - 30 * kDaySeconds, now, 2, {"OLD", "RECENT"}},
        {now - 2 * kDaySeconds, now, 1, {"RECENT"}},
        {old, recent, 2, {"OLD", "RECENT"}},              // both ends included
        {old + 1, recent - 1, 2, {}},                     // nothing in range: the root alone
        {now - 25 * kDaySeconds, now, 1, {"RECENT"}},     // 25 days exactly is recent
        {now - 25 * kDaySeconds - 1, now, 2, {"RECENT"}}, // one second more is not
    };
    for (const auto& c : cases) {
        TopRig<CTop3Service> rig(kTop3);
        rig.After([&] { rig.service->ProcessHostRequest(1, 9); }, 4);
        // The older table with a piece of a record after its last whole one.
        Answer(*rig.service, Table(kTop3, 9, 0xF318), StockRecord("OLD", "", old) + "piece");
        // The older table has already produced a frame of its own, so the list's frame is counted
        // from here.
        const auto before = rig.Sent().size();
        const auto requests = rig.After([&] { rig.service->RequestStockList(c.from, c.to); }, 1);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0], (Request{103, 0, 0, Table(kTop3, 9, 0xF319)}));
        EXPECT_EQ(rig.service->Part(), c.part) << c.from;
        // The list is built when 0xF319 arrives, from this answer and the older table received
        // before it. The older entries come first, and the trailing bytes of both tables are
        // dropped.
        Answer(*rig.service, Table(kTop3, 9, 0xF319), StockRecord("RECENT", "", recent) + "bit");
        const auto sent = rig.Sent();
        // One document goes out even when no record is in range, so the host does get an answer to
        // its request.
        ASSERT_EQ(sent.size(), before + 1);
        pugi::xml_document document;
        const auto root = TopRoot(sent.back(), document);
        EXPECT_EQ(sent.back().subType, 528);
        EXPECT_STREQ(root.attribute("Type").value(), "3");
        EXPECT_EQ(Codes(root), c.codes) << c.from << "-" << c.to;
    }
}

TEST(CTop3Service, RangesWaitForTheOutstandingListAndTheNewestWins)
{
    TopRig<CTop3Service> rig(kTop3);
    // A range asked for before a right is dropped, not kept: the later total of five requests is
    // four tables and one list.
    rig.service->RequestStockList(1, 2);
    Settle();
    EXPECT_TRUE(NodeRequests(rig.s).empty()) << "no right yet";
    rig.After([&] { rig.service->ProcessHostRequest(1, 9); }, 4);
    rig.After([&] { rig.service->RequestStockList(100, 200); }, 1);
    rig.service->RequestStockList(300, 400);
    // There is one waiting place, so 500 to 600 replaces 300 to 400, which is never requested. The
    // reversed range after it leaves that place untouched.
    rig.service->RequestStockList(500, 600);
    rig.service->RequestStockList(9, 8); // from > to: ignored
    Settle();
    EXPECT_EQ(NodeRequests(rig.s).size(), 5u);
    EXPECT_EQ(rig.service->PendingRange(), (CTop3Service::Range{500, 600}));
    // The answer to the outstanding list frees the service, which at once requests the waiting
    // range on the same path and makes it the current one.
    const auto requests =
        rig.After([&] { Answer(*rig.service, Table(kTop3, 9, 0xF319), StockRecord("A", "", 150)); }, 1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, Table(kTop3, 9, 0xF319));
    EXPECT_EQ(rig.service->CurrentRange(), (CTop3Service::Range{500, 600}));
    // A default Range stands for no waiting range.
    EXPECT_EQ(rig.service->PendingRange(), CTop3Service::Range{});
    EXPECT_EQ(rig.service->m_vecPushPaths.size(), 5u) << "the range path is pushed once";
}

TEST(CTop3Service, AnUnansweredListIsPassedAfterThirtySecondsAndTheWaitingRangeStarts)
{
    for (const FeedCase& session : kFeedCases) {
        SCOPED_TRACE(session.name);
        TopRig<CTop3Service> rig(kTop3);
        auto feed = QuoteFeed(rig.s, session.live);
        rig.After([&] { rig.service->ProcessHostRequest(1, 9); }, 4);
        rig.After([&] { rig.service->RequestStockList(100, 200); }, 1);
        rig.service->RequestStockList(300, 400);
        // One millisecond short of the timeout the check must leave both the outstanding list and
        // the waiting range as they are.
        feed.Run(CTop3Service::kAnswerTimeoutMs - 1);
        rig.service->CheckTimeOut();
        EXPECT_EQ(rig.service->PendingRange(), (CTop3Service::Range{300, 400}));
        const auto requests = rig.After(
            [&] {
                // The last millisecond reaches the limit exactly, so the timeout applies at
                // equality and not only beyond it.
                feed.Run(1);
                rig.service->CheckTimeOut();
            },
            1);
        EXPECT_EQ(requests.size(), 1u);
        EXPECT_EQ(rig.service->CurrentRange(), (CTop3Service::Range{300, 400}));
        // Still outstanding, but now for the second range: the timeout hands over to the waiting
        // request and does not leave the service idle.
        EXPECT_TRUE(rig.service->IsOutstanding());
    }
}

TEST(CTop3Service, ARestartAcceptsRangesAgain)
{
    TopRig<CTop3Service> rig(kTop3);
    rig.After([&] { rig.service->ProcessHostRequest(1, 9); }, 4);
    rig.After([&] { rig.service->RequestStockList(100, 200); }, 1);
    rig.service->RequestStockList(300, 400);
    // Stopped with one list unanswered and one range waiting. Both must be cleared, or the
    // restarted service would hold back new ranges for an answer from before the stop.
    rig.service->Stop();
    rig.service->Start();
    EXPECT_FALSE(rig.service->IsOutstanding());
    EXPECT_EQ(rig.service->PendingRange(), CTop3Service::Range{});
    // The right is given again after the restart, and its four table requests go out before a
    // range is asked for.
    rig.After([&] { rig.service->ProcessHostRequest(1, 9); }, 4);
    // The new range is requested straight away and not put in the waiting place, because nothing
    // is outstanding.
    const auto requests = rig.After([&] { rig.service->RequestStockList(500, 600); }, 1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, Table(kTop3, 9, 0xF319));
}
