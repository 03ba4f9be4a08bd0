// The information mine service: rights bring the market lists, host command
// 304 the item list of a stock or the text of one item, one at a time.
#include "services/content/CIMService.h"

#include "services/content/tests/ContentTestSupport.h"

using namespace content_test;

namespace {

constexpr std::uint16_t kImSid = 2058;
constexpr std::int32_t kAgent = 7;
const std::string kMineTitle = G("信息地雷");

// A market list has five parts: two 0xFFFF stand where a stock's number would be.
NodePath MarketList(std::uint16_t exch, std::uint16_t agent = kAgent)
{
    return NodePath{kImSid, agent, exch, 0xFFFF, 0xFFFF};
}
// The stock's number is split into its low and high 16 bits. 600000 is 0x927C0, which gives lo
// 0x27C0 and hi 0x0009. The closing 0xFFFF marks the list of items.
NodePath StockList(std::uint16_t exch, std::uint16_t lo, std::uint16_t hi, std::uint16_t agent = kAgent)
{
    return NodePath{kImSid, agent, exch, lo, hi, 0xFFFF};
}
// Same path as the stock's list but for the last part, 0xFFFE. All items of a stock share this one
// body node, so the item is told by the request's sequence and segment, not by the path.
NodePath Body(std::uint16_t exch, std::uint16_t lo, std::uint16_t hi, std::uint16_t agent = kAgent)
{
    return NodePath{kImSid, agent, exch, lo, hi, 0xFFFE};
}
const NodePath kSH600000List = StockList(513, 0x27C0, 0x0009);
const NodePath kSH600000Body = Body(513, 0x27C0, 0x0009);

// The fields of one 364-byte record before packing. A record either carries a head or an exchange
// and number, since these share the bytes from 4 on.
struct Record
{
    std::int32_t id = 0;
    std::int32_t exchange = 2;
    std::string number = "600000";
    std::int32_t second = 0; // at 54
    std::int32_t first = 0;  // at 62
    std::string title;
    std::int32_t sequence = 0;
    std::int32_t segment = 0;
    std::string head; // at 4 (a market list's title in record 0)
};

// The second value comes before the first in the arguments, following their order in the bytes
// (54, then 62).
Record ImItem(std::int32_t id, std::string title = {}, std::int32_t sequence = 0, std::int32_t segment = 0,
              std::int32_t exchange = 2, std::string number = "600000", std::int32_t second = 0,
              std::int32_t first = 0)
{
    Record r;
    r.id = id;
    r.title = std::move(title);
    r.sequence = sequence;
    r.segment = segment;
    r.exchange = exchange;
    r.number = std::move(number);
    r.second = second;
    r.first = first;
    return r;
}

Record TitleRecord(std::string head)
{
    Record r;
    r.head = std::move(head);
    return r;
}

// Lays a record out at fixed offsets. Each replace puts in as many bytes as it takes out, so the
// size stays 364 however long the strings are; longer ones are cut.
std::string Pack(const Record& r)
{
    std::string bytes(364, '\0');
    auto put = [&](std::size_t at, std::int32_t v) {
        ByteWriter out;
        out.I32(v);
        bytes.replace(at, 4, out.Take());
    };
    put(0, r.id);
    bytes.replace(4, std::min<std::size_t>(r.head.size(), 300), r.head.substr(0, 300));
    // Exchange and number lie inside the head's bytes, so they are written only without a head. A
    // head should stay within 50 bytes, because the writes from 54 on come after it.
    if (r.head.empty()) {
        put(8, r.exchange);
        bytes.replace(12, std::min<std::size_t>(r.number.size(), 42), r.number.substr(0, 42));
    }
    put(54, r.second);
    put(62, r.first);
    bytes.replace(100, std::min<std::size_t>(r.title.size(), 256), r.title.substr(0, 256));
    put(356, r.sequence);
    put(360, r.segment);
    return bytes;
}

// Records follow each other without a count or separator, so a reader finds their number by
// dividing the size by 364.
std::string Pack(const std::vector<Record>& records)
{
    std::string bytes;
    for (const auto& r : records)
        bytes += Pack(r);
    return bytes;
}

// The item id follows the packed text, so an answer itself says which item it belongs to.
std::string BodyData(const std::string& text, std::int32_t item)
{
    ByteWriter out;
    out.Bytes(SimContent::PackBlock(text)).I32(item);
    return out.Take();
}

// One decoded entry of a list frame. The zero flag is true only if all 280 bytes are zero, which
// tells a slot left blank from one with empty fields.
struct Slot
{
    std::string label;
    std::int32_t item = 0, first = 0, second = 0;
    std::string title;
    bool zero = false;
};

struct List
{
    std::int32_t count = 0;
    std::int32_t agent = 0;
    std::string title;
    std::vector<Slot> items;
};

// A list frame is a row of 280-byte slots. The first is the header (agent, 256 bytes of title, 20
// zero bytes) and counts too, so a count of 3 means 840 bytes and two items.
List DecodeList(const Frame& f)
{
    EXPECT_EQ(f.kind, 304);
    EXPECT_EQ(f.subType, 264);
    EXPECT_EQ(f.payload.size(), static_cast<std::size_t>(f.count) * 280);
    List list;
    list.count = f.count;
    const std::string_view p = f.payload;
    // A failed EXPECT does not end the function, so a short payload must leave here before the
    // cuts below throw.
    if (p.size() < 280)
        return list;
    list.agent = Int32At(std::string(p.substr(0, 4)), 0);
    list.title = FieldText(p.substr(4, 256));
    EXPECT_EQ(p.substr(260, 20), std::string(20, '\0'));
    for (std::size_t at = 280; at + 280 <= p.size(); at += 280) {
        const std::string slot(p.substr(at, 280));
        // An item slot holds 10 bytes of label, 2 of zero padding, the item at 12, then the two
        // values at 16 and 20 and the title from 24 to its end.
        Slot s{FieldText(std::string_view(slot).substr(0, 10)),
               Int32At(slot, 12),
               Int32At(slot, 16),
               Int32At(slot, 20),
               FieldText(std::string_view(slot).substr(24, 256)),
               slot == std::string(280, '\0')};
        EXPECT_EQ(slot.substr(10, 2), std::string(2, '\0'));
        list.items.push_back(s);
    }
    return list;
}

struct Text
{
    std::int32_t agent = 0, item = 0;
    std::string label;
    std::uint32_t length = 0;
    std::string text;
};

// A text frame has 24 bytes ahead of the text: agent, item, 12 bytes of label and the length. The
// length counts the closing NUL, and three more zero bytes follow. For "x" the length is 2 and the
// payload 24 + 2 + 3 = 29 bytes, which is length - 1 + 28.
Text DecodeText(const Frame& f)
{
    EXPECT_EQ(f.kind, 304);
    EXPECT_EQ(f.subType, 265);
    EXPECT_EQ(f.count, 1);
    Text t;
    const std::string& p = f.payload;
    // 28 bytes is the size with an empty text. Anything shorter would make the reads below run
    // past the end.
    if (p.size() < 28)
        return t;
    t.agent = Int32At(p, 0);
    t.item = Int32At(p, 4);
    t.label = FieldText(std::string_view(p).substr(8, 12));
    t.length = static_cast<std::uint32_t>(Int32At(p, 20));
    EXPECT_EQ(p.size(), t.length - 1 + 28);
    t.text = FieldText(std::string_view(p).substr(24));
    EXPECT_EQ(p.substr(p.size() - 3), std::string(3, '\0'));
    return t;
}

// A 105 request as the server received it.
struct SegRequest
{
    std::int32_t version = 0, sequence = 0, segment = 0;
    NodePath path;
    friend bool operator==(const SegRequest&, const SegRequest&) = default;
};

// Decodes each sent 105 packet: the fields start at byte 12, followed by a 16-bit count and that
// many path parts. The loop also ends when the reader runs out, so a cut packet yields a short
// path instead of made-up parts.
std::vector<SegRequest> SegRequests(const CServiceHarness& s)
{
    std::vector<SegRequest> found;
    for (const auto& packet : s.Sent(105)) {
        ByteReader reader(packet);
        reader.Seek(12);
        SegRequest r;
        r.version = reader.I32();
        r.sequence = reader.I32();
        r.segment = reader.I32();
        const auto count = reader.U16();
        for (std::uint16_t i = 0; i < count && reader.Ok(); ++i)
            r.path.push_back(reader.U16());
        found.push_back(r);
    }
    return found;
}

// The 16 KiB packet of each segment of a slow answer.
constexpr std::size_t kSegmentPacketBytes = 16384;

// `length` letters and digits from a small generator: a text that packs to
// about three quarters of its length.
std::string LettersAndDigits(std::size_t length)
{
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string text(length, ' ');
    std::uint32_t state = 12345;
    for (char& c : text) {
        state = state * 1664525u + 1013904223u;
        // Takes the upper half of the state because the low bits of such a generator repeat in
        // short cycles, which would make the text pack far smaller.
        c = kAlphabet[(state >> 16) % 62];
    }
    return text;
}

// A body answer as the server sends a growing node in segments: the newest
// part first, each segment packet kSegmentPacketBytes long (the last may be
// shorter), the last one flagged.
std::string SegmentedBody(const std::string& data)
{
    const NodeInfo info{1, static_cast<std::int32_t>(data.size()), kInMemory | NodeFlagGrowing, 1, 0};
    // What is left of a packet once the answer's own bytes are taken off, measured on an answer
    // with no data.
    const std::size_t room = kSegmentPacketBytes - SegmentAnswer(kSH600000Body, info, false, "").size();
    std::vector<std::string> parts;
    for (std::size_t at = 0; at < data.size(); at += room)
        parts.push_back(data.substr(at, room));
    std::string stream;
    // Counts down through an unsigned index: the test comes before the decrement, so index 0 is
    // still sent and the loop ends without a wrap. Part 0, the start of the data, goes out last
    // and carries the flag. A short remainder is the end of the data and so goes out first.
    for (std::size_t i = parts.size(); i-- > 0;)
        stream += SegmentAnswer(kSH600000Body, info, i == 0, parts[i]);
    return stream;
}

struct ImRig
{
    CServiceHarness s;
    CIMService* service = nullptr;

    ImRig()
    {
        ContentDeps deps;
        // The service reads the harness's clock, so time passes for it only when a test advances
        // that clock.
        deps.clock = &s.h.clock;
        service = &s.Add<CIMService>(kImSid, deps);
        EXPECT_TRUE(s.Connect());
        service->Start();
    }
    // Returns only the requests caused by the step, found by their position after those already
    // sent. Surplus ones are included, so the tests also check the size.
    std::vector<Request> After(const std::function<void()>& step, std::size_t expected)
    {
        const auto before = NodeRequests(s).size();
        step();
        WaitRequests(s, before + expected);
        Settle();
        auto all = NodeRequests(s);
        return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
    }
    // A right brings two requests, one for each market list, so tests that count all requests
    // start from 2.
    void Grant(std::int32_t agent = kAgent)
    {
        After([&] { service->ProcessHostRequest(1, agent); }, 2);
    }
    std::vector<Frame> Sent() const { return Frames(s.h.host); }
    // The stored item list of SH600000 with items 11 and 12.
    void ListSH600000()
    {
        // Each item has its own sequence and segment, which the later body requests must repeat:
        // 501 and 2 for item 11, 502 and 3 for item 12. Coming while the list is asked for, this
        // also ends that request.
        Answer(*service, kSH600000List, Pack({ImItem(11, "a", 501, 2), ImItem(12, "b", 502, 3)}));
    }
};

} // namespace

TEST(CIMService, ARightSubscribesToBothMarketLists)
{
    ImRig rig;
    const auto requests = rig.After([&] { rig.service->ProcessHostRequest(1, kAgent); }, 2);
    const std::vector<Request> expected = {{103, 0, 0, MarketList(513)}, {103, 0, 0, MarketList(514)}};
    EXPECT_EQ(requests, expected);
    // Agent 3 is below 7, so the lists are asked for again under 3.
    const auto more = rig.After([&] { rig.service->ProcessHostRequest(1, 3); }, 2);
    EXPECT_EQ(more[0].path, MarketList(513, 3)) << "the smallest agent";
    // Two paths for each of the two agents: those of agent 7 stay when 3 takes over.
    EXPECT_EQ(rig.service->m_vecPushPaths.size(), 4u);
}

TEST(CIMService, MarketListsTakeTheirTitleFromTheFirstRecord)
{
    struct Case
    {
        std::size_t records;
        std::int32_t count;
        std::string title;
    };
    const Record title = TitleRecord(G("今日地雷"));
    // The two values are set to their own offsets, 54 and 62, so a swap would show: the one from
    // 62 must come out as first.
    const std::vector<Record> items = {ImItem(5, G("公告"), 0, 0, 2, "600000", 54, 62),
                                       ImItem(6, "t", 0, 0, 8, "000001234567"),
                                       ImItem(7, "skipped", 0, 0, 3)};
    // The count includes the header, and record 0 gives a title instead of a slot: 3 records make
    // a header and two items. With record 0 alone its title is not used, and the answer is the
    // same as for no records, a header with the default title.
    for (const auto& c : std::vector<Case>{
             {0, 1, kMineTitle}, {1, 1, kMineTitle}, {3, 3, G("今日地雷")}, {4, 4, G("今日地雷")}}) {
        ImRig rig;
        rig.Grant();
        std::vector<Record> records;
        if (c.records > 0)
            records.push_back(title);
        for (std::size_t i = 1; i < c.records; ++i)
            records.push_back(items[i - 1]);
        // The four extra bytes are no whole record and must change neither the count nor the
        // slots.
        Answer(*rig.service, MarketList(513), Pack(records) + "tail");
        const auto sent = rig.Sent();
        ASSERT_EQ(sent.size(), 1u);
        const auto list = DecodeList(sent[0]);
        EXPECT_EQ(list.count, c.count);
        EXPECT_EQ(list.agent, kAgent);
        EXPECT_EQ(list.title, c.title);
        if (c.records >= 3) {
            EXPECT_EQ(list.items[0].label, "SH600000");
            EXPECT_EQ(list.items[0].item, 5);
            EXPECT_EQ(list.items[0].first, 62);
            EXPECT_EQ(list.items[0].second, 54);
            EXPECT_EQ(list.items[0].title, G("公告"));
            EXPECT_EQ(list.items[1].label, "SZ0000012") << "at most 7 digits";
        }
        if (c.records == 4) {
            EXPECT_TRUE(list.items[2].zero) << "another exchange type leaves its slot zero";
        }
    }
}

TEST(CIMService, EveryReceiptOfAMarketListIsReadWhole)
{
    ImRig rig;
    rig.Grant();
    std::vector<Record> records{TitleRecord("T"), ImItem(1, "one")};
    for (int receipt = 1; receipt <= 4; ++receipt) {
        // The first receipt holds a title and two items, the fourth a title and five. Each must
        // come out complete, title included, not merely the part the receipt added.
        records.push_back(ImItem(1 + receipt, "pushed"));
        Answer(*rig.service, MarketList(513), Pack(records), 1, receipt);
        const auto list = DecodeList(rig.Sent().back());
        EXPECT_EQ(list.title, "T") << receipt;
        EXPECT_EQ(list.items.size(), records.size() - 1) << receipt;
        EXPECT_EQ(list.items.back().item, 1 + receipt) << receipt;
    }
}

TEST(CIMService, StockLabelsNameTheirNodes)
{
    struct Case
    {
        const char* label;
        NodePath path;
    };
    // Only an upper-case "SH" gives 513; "sh" and "HK" both fall to 514. 9999999 is 0x98967F, so
    // its parts are 0x967F and 0x98, and that label has nine characters, the longest allowed.
    for (const auto& c : std::vector<Case>{{"SH600000", kSH600000List},
                                           {"SZ000001", StockList(514, 1, 0)},
                                           {"sh600000", StockList(514, 0x27C0, 9)},
                                           {"HK9999999", StockList(514, 0x967F, 0x98)}}) {
        // A new rig for each label, since a request left unanswered would hold back the next one.
        ImRig rig;
        rig.Grant();
        const auto requests = rig.After([&] { rig.service->SetCurrentStock(-1, kAgent, c.label); }, 1);
        ASSERT_EQ(requests.size(), 1u) << c.label;
        EXPECT_EQ(requests[0], (Request{102, 0, 0, c.path})) << c.label;
        EXPECT_TRUE(rig.service->IsBusy());
    }
}

TEST(CIMService, LabelsBeyondNineCharactersAndUnknownAgentsAreRefused)
{
    ImRig rig;
    rig.Grant();
    // Ten characters, then an agent never granted, then a label without a number. None may send a
    // request or leave the service busy.
    rig.service->SetCurrentStock(-1, kAgent, "SH60000000");
    rig.service->SetCurrentStock(-1, 8, "SH600000");
    rig.service->SetCurrentStock(-1, kAgent, "SHx");
    Settle();
    EXPECT_EQ(NodeRequests(rig.s).size(), 2u);
    EXPECT_FALSE(rig.service->IsBusy());
}

TEST(CIMService, AStockListGivesAHeaderAndItsItemsAndFeedsTheLabels)
{
    ImRig rig;
    rig.Grant();
    rig.After([&] { rig.service->SetCurrentStock(-1, kAgent, "SH600000"); }, 1);
    rig.ListSH600000();
    auto list = DecodeList(rig.Sent().back());
    EXPECT_EQ(list.count, 3);
    EXPECT_EQ(list.agent, kAgent);
    EXPECT_EQ(list.title, "");
    ASSERT_EQ(list.items.size(), 2u);
    EXPECT_EQ(list.items[1].item, 12);
    EXPECT_FALSE(rig.service->IsBusy());

    // The body of each listed item, by its record's sequence and segment.
    rig.service->SetCurrentStock(12, kAgent, "SH600000");
    ASSERT_TRUE(rig.s.WaitFor(105, 1));
    EXPECT_EQ(SegRequests(rig.s).back(), (SegRequest{0, 502, 3, kSH600000Body}));
    // The answer is matched to item 12 and its text goes to the host with a length one above its
    // size, for the NUL.
    Answer(*rig.service, kSH600000Body, BodyData(G("正文<b>"), 12));
    auto text = DecodeText(rig.Sent().back());
    EXPECT_EQ(text.agent, kAgent);
    EXPECT_EQ(text.item, 12);
    EXPECT_EQ(text.label, "SH600000");
    EXPECT_EQ(text.text, G("正文<b>"));
    EXPECT_EQ(text.length, G("正文<b>").size() + 1);
    EXPECT_TRUE(rig.s.ReadAll(kSH600000Body).empty()) << "the body node is dropped";

    // Since the body node was dropped, this request for the same path starts at version 0 again
    // and cannot be met with the text of item 12.
    rig.service->SetCurrentStock(11, kAgent, "SH600000");
    ASSERT_TRUE(rig.s.WaitFor(105, 2));
    EXPECT_EQ(SegRequests(rig.s).back(), (SegRequest{0, 501, 2, kSH600000Body}));
    Answer(*rig.service, kSH600000Body, BodyData("x", 11));
    EXPECT_EQ(DecodeText(rig.Sent().back()).item, 11);

    // A stock list without records sends nothing.
    const auto before = rig.Sent().size();
    rig.After([&] { rig.service->SetCurrentStock(-1, kAgent, "SZ000001"); }, 1);
    Answer(*rig.service, StockList(514, 1, 0), "short");
    EXPECT_EQ(rig.Sent().size(), before);
    EXPECT_FALSE(rig.service->IsBusy());
}

TEST(CIMService, AStockListWithoutAWholeRecordIsLoggedAndNotSent)
{
    struct Case
    {
        std::string data;
        bool logged;
        const char* why;
    };
    // A damaged answer and an empty one look the same to the host, which gets nothing in either
    // case; they differ only in the log. 363 bytes is the longest answer that holds no whole
    // record.
    const std::vector<Case> cases = {
        {"short", true, "five bytes"},
        {Pack(ImItem(1, "one")).substr(0, 363), true, "one byte short of a record"},
        {"", false, "an empty list holds nothing damaged"},
    };
    const NodePath list = StockList(514, 1, 0);
    for (const auto& c : cases) {
        ImRig rig;
        rig.Grant();
        rig.After([&] { rig.service->SetCurrentStock(-1, kAgent, "SZ000001"); }, 1);
        const auto before = rig.Sent().size();
        // Capturing starts after the request was sent, so the log holds only what the answer
        // caused.
        testing::internal::CaptureStderr();
        Answer(*rig.service, list, c.data);
        const auto log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rig.Sent().size(), before) << c.why;
        EXPECT_FALSE(rig.service->IsBusy()) << c.why;
        const auto at = log.find("CIMService::BuildInfoMine");
        ASSERT_EQ(at != std::string::npos, c.logged) << c.why << "\n" << log;
        if (!c.logged)
            continue;
        // Cuts out the one line, so the path and the size must stand in the same message.
        const auto line = log.substr(at, log.find('\n', at) - at);
        EXPECT_NE(line.find(list.ToString()), std::string::npos) << line;
        EXPECT_NE(line.find(std::to_string(c.data.size()) + " bytes"), std::string::npos) << line;
    }
}

TEST(CIMService, ShortBodiesCarryAnEmptyText)
{
    ImRig rig;
    rig.Grant();
    rig.After([&] { rig.service->SetCurrentStock(-1, kAgent, "SH600000"); }, 1);
    rig.ListSH600000();
    rig.service->SetCurrentStock(12, kAgent, "SH600000");
    ASSERT_TRUE(rig.s.WaitFor(105, 1));
    ByteWriter four;
    // Just an item id with no block before it. It is 11 although 12 was asked for, which shows
    // that the id in the data wins.
    four.I32(11);
    Answer(*rig.service, kSH600000Body, four.Take());
    auto text = DecodeText(rig.Sent().back());
    EXPECT_EQ(text.item, 11) << "the item id of the data";
    EXPECT_EQ(text.length, 1u);
    EXPECT_EQ(text.text, "");

    rig.service->SetCurrentStock(12, kAgent, "SH600000");
    ASSERT_TRUE(rig.s.WaitFor(105, 2));
    // An invalid node brings no bytes at all, so item and label can come only from the current
    // request, which must therefore still be known when the text is built.
    rig.service->ReceiveInvalidNode(kSH600000Body);
    text = DecodeText(rig.Sent().back());
    EXPECT_EQ(text.item, 12) << "no id in the data: the answered request's";
    EXPECT_EQ(text.label, "SH600000");
    EXPECT_EQ(text.length, 1u);
    EXPECT_FALSE(rig.service->IsBusy());
}

TEST(CIMService, InvalidListsAnswerAsTheirKindsDo)
{
    ImRig rig;
    rig.Grant();
    // An invalid market list is answered like an empty one, with a lone header.
    rig.service->ReceiveInvalidNode(MarketList(514));
    auto list = DecodeList(rig.Sent().back());
    EXPECT_EQ(list.count, 1);
    EXPECT_EQ(list.title, kMineTitle);
    rig.After([&] { rig.service->SetCurrentStock(-1, kAgent, "SH600000"); }, 1);
    rig.service->ReceiveInvalidNode(kSH600000List);
    // The one frame is still the market list's: an invalid stock list sends the host nothing but
    // does end the request.
    EXPECT_EQ(rig.Sent().size(), 1u);
    EXPECT_FALSE(rig.service->IsBusy());
}

TEST(CIMService, RequestsWaitOneAtATimeAndTheNewestWaitingWins)
{
    ImRig rig;
    rig.Grant();
    rig.After([&] { rig.service->SetCurrentStock(-1, kAgent, "SH600000"); }, 1);
    rig.service->SetCurrentStock(-1, kAgent, "sh600000"); // the outstanding one: dropped
    rig.service->SetCurrentStock(-1, kAgent, "SZ000001");
    // There is one waiting place, so SZ000002 replaces SZ000001, which is never asked for.
    rig.service->SetCurrentStock(-1, kAgent, "SZ000002");
    Settle();
    // Two from the grant and the first stock list; the repeat was dropped and the others wait.
    EXPECT_EQ(NodeRequests(rig.s).size(), 3u);
    EXPECT_EQ(rig.service->Pending().label, "SZ000002");
    // The answer to the current request is what sends the waiting one.
    const auto next = rig.After([&] { rig.ListSH600000(); }, 1);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].path, StockList(514, 2, 0));
    // The same request once answered is a new one.
    const auto again = rig.After(
        [&] {
            // The answer must come first: while SZ000002 is outstanding, asking for it again would
            // be dropped as a repeat.
            Answer(*rig.service, StockList(514, 2, 0), Pack({ImItem(1)}));
            rig.service->SetCurrentStock(-1, kAgent, "SZ000002");
        },
        1);
    EXPECT_EQ(again.size(), 1u);
}

TEST(CIMService, ARequestThatSendsNothingLeavesTheServiceFree)
{
    ImRig rig;
    rig.Grant(kAgent);
    rig.Grant(3); // 3 is now the smallest agent
    // Agent 7 was granted but is no longer the smallest, so nothing is sent. If the service stayed
    // busy here, later requests would wait for an answer that cannot come.
    rig.service->SetCurrentStock(-1, kAgent, "SH600000");
    Settle();
    EXPECT_FALSE(rig.service->IsBusy());
    rig.service->SetCurrentStock(99, 3, "SH600000"); // not in the stored list
    Settle();
    EXPECT_FALSE(rig.service->IsBusy());
    EXPECT_TRUE(SegRequests(rig.s).empty());
    // Shows that the two requests above left no trace: this one goes out at once, under agent 3.
    const auto requests = rig.After([&] { rig.service->SetCurrentStock(-1, 3, "SH600000"); }, 1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, StockList(513, 0x27C0, 9, 3));
}

TEST(CIMService, AnUnansweredRequestIsPassedAfterThirtySeconds)
{
    for (const FeedCase& session : kFeedCases) {
        SCOPED_TRACE(session.name);
        ImRig rig;
        auto feed = QuoteFeed(rig.s, session.live);
        rig.Grant();
        rig.After([&] { rig.service->SetCurrentStock(-1, kAgent, "SH600000"); }, 1);
        rig.service->SetCurrentStock(-1, kAgent, "SZ000001");
        // One millisecond short of the limit the request still stands; the single one added below
        // reaches it exactly, and that is enough to pass it and send the waiting one.
        feed.Run(CIMService::kAnswerTimeoutMs - 1);
        rig.service->CheckTimeOut();
        EXPECT_TRUE(rig.service->IsBusy());
        EXPECT_EQ(rig.service->Current().label, "SH600000");
        const auto next = rig.After(
            [&] {
                feed.Run(1);
                rig.service->CheckTimeOut();
            },
            1);
        ASSERT_EQ(next.size(), 1u);
        EXPECT_EQ(next[0].path, StockList(514, 1, 0));
    }
}

// A slow packet that is not the answer (40 KB at 1 KB a second) may lie ahead
// of it: while it makes progress on the request's session the request is not
// late, and once it completed the wait runs from its last bytes; an answer
// that follows it is taken. One on another session puts nothing off.
TEST(CIMService, ASlowPacketPutsOffOnlyTheAnswersOfItsOwnSession)
{
    struct Case
    {
        const char* name;
        bool besides;  // the slow packet comes on another session
        bool answered; // the answer follows it
    };
    for (const Case& c : {Case{"ahead of the answer", false, true}, Case{"and no answer", false, false},
                          Case{"on a session beside", true, false}}) {
        SCOPED_TRACE(c.name);
        CLoopbackQuoteServer other;
        ImRig rig;
        rig.Grant();
        rig.s.h.AddServer(2, other.Port(), 50);
        rig.s.h.AddType(2, {2}, {}).Start(0);
        // The second session must be signed in before the slow packet starts, as its bytes are
        // handed straight to that session's connector.
        ASSERT_TRUE(WaitFor([&] { return other.Count(CmdUserSignIn) == 1; }, kSessionWaitMs));
        auto& session = rig.s.h.Server(c.besides ? 2 : CServiceHarness::kServerId);
        rig.After([&] { rig.service->SetCurrentStock(-1, kAgent, "SH600000"); }, 1);
        // A waiting request makes the passing visible: as soon as the first is given up, this
        // becomes the current one.
        rig.service->SetCurrentStock(-1, kAgent, "SZ000001");
        const std::int64_t asked = rig.s.h.clock.TickMs();
        const std::string before =
            NodeAnswer(NodePath{9999, 1}, NodeInfo{1, 1, 0, 0, 0}, std::string(40000, 'x'));
        // Over 40,000 bytes at 1,000 a second last more than 40 seconds, well past the limit. Time
        // advances before each piece, so every check falls a full second after the last bytes.
        for (std::size_t at = 0; at < before.size(); at += 1000) {
            rig.s.h.clock.Advance(1000);
            rig.service->CheckTimeOut();
            // On the other session the request is passed at exactly 30 seconds, in the middle of
            // the packet, so the loop stops before the check that expects the old stock.
            if (c.besides && rig.s.h.clock.TickMs() - asked >= CIMService::kAnswerTimeoutMs)
                break;
            ASSERT_EQ(rig.service->Current().label, "SH600000") << "after " << at << " bytes";
            const std::string piece = before.substr(at, 1000);
            session.Connector().OnReceiveData(piece.data(), static_cast<int>(piece.size()));
        }
        if (c.besides) {
            EXPECT_EQ(rig.s.h.clock.TickMs() - asked, CIMService::kAnswerTimeoutMs);
            EXPECT_EQ(rig.service->Current().label, "SZ000001") << "passed after 30 s";
            continue;
        }
        // Counted from the packet's last bytes, not from the request, the wait is now one
        // millisecond short of its end.
        rig.s.h.clock.Advance(CIMService::kAnswerTimeoutMs - 1);
        rig.service->CheckTimeOut();
        ASSERT_EQ(rig.service->Current().label, "SH600000");
        testing::internal::CaptureStderr();
        const auto next = rig.After(
            [&] {
                // Both ways free the service and send the waiting request; only the missing answer
                // is logged as passed and leaves the host without a list.
                if (c.answered) {
                    rig.ListSH600000();
                } else {
                    rig.s.h.clock.Advance(1);
                    rig.service->CheckTimeOut();
                }
            },
            1);
        const auto log = testing::internal::GetCapturedStderr();
        ASSERT_EQ(next.size(), 1u);
        EXPECT_EQ(next[0].path, StockList(514, 1, 0));
        EXPECT_EQ(log.find("passed") == std::string::npos, c.answered) << log;
        EXPECT_EQ(rig.Sent().size(), c.answered ? 1u : 0u) << "the answer's list reaches the host";
    }
}

// A slow answer (507 bytes at 10 bytes a second, 600,000 bytes at 10,000
// bytes a second, an item's text in 16 KiB segments at 20 KB a second, each
// segment whole within a second) takes longer than the answer time-out but
// makes progress all along: its request is not passed, and the answer is
// taken whole.
TEST(CIMService, ASlowAnswerIsTakenThoughItTakesLongerThanTheTimeOut)
{
    struct Case
    {
        const char* name;
        std::size_t answerBytes; // the text's length for segments
        std::size_t bytesPerReceive;
        std::int64_t everyMs;
        bool segments; // the text of item 12, else the stock's item list
    };
    // Each runs well past 30 seconds: 507 bytes take 51 receives of a second, 600,000 take 60, and
    // about 1.2 MB at 2,000 bytes per 100 ms takes about a minute.
    const Case cases[] = {
        {"507 B at 10 B/s", 507, 10, 1000, false},
        {"600,000 B at 10,000 B/s", 600000, 10000, 1000, false},
        // An item's text of 1.6 MB packs to about 1.2 MB: some 75 segments, a minute.
        {"16 KiB segments at 20 KB/s", 1'600'000, 2000, 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImRig rig;
        rig.Grant();
        auto& session = rig.s.h.Server(CServiceHarness::kServerId);
        std::size_t records = 0;
        std::string text;
        std::string answer;
        if (c.segments) {
            rig.After([&] { rig.service->SetCurrentStock(-1, kAgent, "SH600000"); }, 1);
            rig.ListSH600000();
            // The body request needs the sequence and segment from the stored list, so the list
            // has to be answered first.
            rig.service->SetCurrentStock(12, kAgent, "SH600000");
            ASSERT_TRUE(rig.s.WaitFor(105, 1));
            text = LettersAndDigits(c.answerBytes);
            answer = SegmentedBody(BodyData(text, 12));
            ASSERT_GT(answer.size() / kSegmentPacketBytes, 60u);
        } else {
            rig.After([&] { rig.service->SetCurrentStock(-1, kAgent, "SH600000"); }, 1);
            const NodeInfo info{1, 1, kInMemory, 1, 0};
            // Fills the answer to exactly the wanted size: as many whole records as fit, then
            // fewer than 364 zero bytes, which make no further record.
            const std::size_t room = c.answerBytes - NodeAnswer(kSH600000List, info, "").size();
            std::vector<Record> items;
            for (std::size_t i = 0; i < room / 364; ++i)
                items.push_back(ImItem(static_cast<std::int32_t>(i + 1), "t"));
            records = items.size();
            answer = NodeAnswer(kSH600000List, info, Pack(items) + std::string(room % 364, '\0'));
            ASSERT_EQ(answer.size(), c.answerBytes);
        }
        // Waits behind the slow answer. It is the one request expected from the step below, and it
        // goes out when the answer is complete.
        rig.service->SetCurrentStock(-1, kAgent, "SZ000001");
        const std::int64_t asked = rig.s.h.clock.TickMs();
        // A copy, so it still holds the request that was asked when the service moves on.
        const auto current = rig.service->Current();
        testing::internal::CaptureStderr();
        const auto next = rig.After(
            [&] {
                for (std::size_t at = 0; at < answer.size(); at += c.bytesPerReceive) {
                    rig.s.h.clock.Advance(c.everyMs);
                    // The session has time-outs of its own; they are checked at each step too, and
                    // it must still be running at the end.
                    session.CheckTimeOuts();
                    rig.service->CheckTimeOut();
                    // A change of request before the answer is complete means it was passed;
                    // stopping here leaves the checks below to report it.
                    if (rig.service->Current().label != current.label ||
                        rig.service->Current().item != current.item)
                        break;
                    const std::string piece = answer.substr(at, c.bytesPerReceive);
                    session.Connector().OnReceiveData(piece.data(), static_cast<int>(piece.size()));
                }
            },
            1);
        const auto log = testing::internal::GetCapturedStderr();
        EXPECT_GT(rig.s.h.clock.TickMs() - asked, CIMService::kAnswerTimeoutMs);
        EXPECT_EQ(log.find("passed"), std::string::npos) << log.substr(0, 2000);
        EXPECT_TRUE(session.IsRunning());
        ASSERT_EQ(next.size(), 1u);
        EXPECT_EQ(next[0].path, StockList(514, 1, 0)) << "the next stock";
        const auto sent = rig.Sent();
        ASSERT_FALSE(sent.empty());
        if (c.segments) {
            const auto body = DecodeText(sent.back());
            EXPECT_EQ(body.item, 12);
            // Compared as a plain truth value, so a failure does not print two texts of 1.6 MB.
            EXPECT_TRUE(body.text == text) << "taken whole";
        } else {
            ASSERT_EQ(sent.size(), 1u);
            // One more than the records, for the header slot.
            EXPECT_EQ(DecodeList(sent[0]).count, static_cast<std::int32_t>(records + 1));
        }
    }
}

TEST(CIMService, ARestartForgetsAgentsAndRequests)
{
    ImRig rig;
    rig.Grant();
    rig.After([&] { rig.service->SetCurrentStock(-1, kAgent, "SH600000"); }, 1);
    rig.service->Stop();
    rig.service->Start();
    EXPECT_FALSE(rig.service->IsBusy());
    EXPECT_TRUE(rig.service->Agents().empty());
    rig.service->SetCurrentStock(-1, kAgent, "SH600000");
    Settle();
    // Two from the grant and one list before the stop. The restart forgot agent 7, so the last
    // call is refused until a right comes again.
    EXPECT_EQ(NodeRequests(rig.s).size(), 3u);
}
