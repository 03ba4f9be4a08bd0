// The timed text service: five nodes at every start, three documents built
// from their records, two blocks passed through, every timed text on one line
// of the error log.
#include "services/content/CWTService.h"

#include "services/content/ContentNodes.h"
#include "services/content/tests/ContentTestSupport.h"
#include "testsupport/ScopedVariable.h"

#include <QByteArray>

using namespace content_test;

namespace {

constexpr std::uint16_t kWtSid = 33;

// Short text is filled up with zero bytes and longer text is cut. Text of exactly the width gets
// no zero byte, so a reader must stop at the width.
std::string Field(std::string text, std::size_t width)
{
    text.resize(width, '\0');
    return text;
}

// One 880-byte record of the item table: zero bytes first, then the pieces at fixed offsets. The
// last piece, 856 + 24 = 880, ends with the record.
std::string Item(double tq, const std::string& wc)
{
    std::string record(880, '\0');
    // Replaces as many bytes as it writes, so the record keeps its length. A piece running over
    // the end would lengthen it and shift the next record.
    auto put = [&](std::size_t at, const std::string& bytes) { record.replace(at, bytes.size(), bytes); };
    put(0, wc);
    put(20, "name");
    ByteWriter numbers;
    // Eight bytes at 416, then two integers at 424 and 428, read back as TQ, SD and ED.
    numbers.F64(tq).I32(-5).I32(9);
    put(416, numbers.Take());
    ByteWriter more;
    more.F64(0.25).F64(-1).F64(2).F64(1e6);
    put(800, more.Take());
    ByteWriter iq;
    iq.F64(3.125);
    put(848, iq.Take());
    put(856, std::string(24, 'S')); // no zero byte within the field
    return record;
}

// A timed text record of 104 bytes: the time as a 32-bit integer, then 100 bytes of text.
std::string Context(std::int32_t time, const std::string& text)
{
    ByteWriter out;
    out.I32(time);
    return out.Take() + Field(text, 100);
}

// Members are initialised in declaration order: home must stand before homeVariable, which takes
// its path, and both are in place before the constructor body starts the service.
struct WtRig
{
    CServiceHarness s;
    CWTService* service = nullptr;
    CTempFolder home;
    CScopedVariable homeVariable{"TICKPUMP_HOME", home.Path()};

    explicit WtRig(bool start = true)
    {
        service = &s.Add<CWTService>(kWtSid);
        EXPECT_TRUE(s.Connect());
        if (start)
            service->Start();
    }
    // Each rig has its own folder, so a test can count the lines its own service logged.
    std::string ErrorLog() const { return ReadFileBytes(home / "Error.inf"); }
};

// The returned node is a handle into document, which the caller must keep alive. Without a root
// element it is a null node, which tests as false.
pugi::xml_node Root(const Frame& frame, pugi::xml_document& document)
{
    EXPECT_TRUE(ParseXml(frame.payload, document)) << frame.payload;
    return document.child("root");
}

} // namespace

TEST(CWTService, StartAsksForFiveNodesWithTheTextsAndValuesWhole)
{
    WtRig rig(false);
    StoreNode(rig.s.store, NodePath{kWtSid, 0xFFFF, 0xFFFF}, "items", 4, 5);
    StoreNode(rig.s.store, NodePath{kWtSid, 1}, "texts", 6, 7);
    StoreNode(rig.s.store, NodePath{kWtSid, 2}, "vals", 6, 7);
    StoreNode(rig.s.store, NodePath{kWtSid, 3}, "three", 8, 9);
    // The stored 4, 5 and 8, 9 go into the requests. Path 4 has nothing stored and asks with 0, 0;
    // paths 1 and 2 do so although 6, 7 is stored for them.
    rig.service->Start();
    const auto requests = WaitRequests(rig.s, 5);
    const std::vector<Request> expected = {
        {103, 4, 5, NodePath{kWtSid, 0xFFFF, 0xFFFF}},
        {103, 0, 0, NodePath{kWtSid, 1}},
        {103, 0, 0, NodePath{kWtSid, 2}},
        {103, 8, 9, NodePath{kWtSid, 3}},
        {103, 0, 0, NodePath{kWtSid, 4}},
    };
    EXPECT_EQ(requests, expected);
    EXPECT_EQ(ReadNode(rig.s.store, NodePath{kWtSid, 1}), "");
    rig.service->Stop();
    rig.service->Start();
    WaitRequests(rig.s, 10);
    rig.service->Stop();
    // Five cancellations per stop, ten for two. The wait can end at the tenth, and Settle leaves
    // time for a surplus one to show before the exact count.
    WaitFor([&] { return rig.s.peer.Count(104) >= 10; });
    Settle();
    EXPECT_EQ(rig.s.peer.Count(104), 10);
}

TEST(CWTService, ValuesBecomeOneNodeEach)
{
    ByteWriter values;
    values.I32(7).I32(-1).I32(300);
    const auto twelve = values.Take();
    struct Case
    {
        std::string data;
        std::vector<std::string> values;
        bool sent;
    };
    // Values take four bytes each: 12 bytes give three, a 13th is dropped, and 3 bytes give none
    // but still send a document. Empty data sends no frame.
    const std::vector<Case> cases = {{twelve, {"7", "-1", "300"}, true},
                                     {twelve + "x", {"7", "-1", "300"}, true},
                                     {"abc", {}, true},
                                     {"", {}, false}};
    for (const auto& c : cases) {
        WtRig rig;
        Answer(*rig.service, NodePath{kWtSid, 2}, c.data);
        const auto frames = Frames(rig.s.h.host);
        ASSERT_EQ(frames.size(), c.sent ? 1u : 0u);
        if (!c.sent)
            continue;
        EXPECT_EQ(frames[0].subType, 776);
        // Counts the document, not the values: it is 1 for three nodes and for none.
        EXPECT_EQ(frames[0].count, 1);
        pugi::xml_document document;
        std::vector<std::string> got;
        for (auto node : Root(frames[0], document).children("node"))
            got.push_back(node.child("VALUES").text().get());
        EXPECT_EQ(got, c.values);
    }
}

TEST(CWTService, ItemTableRecordsGiveTwentyFourElements)
{
    WtRig rig;
    // 880 + 880 + 4 bytes: two records, and the four bytes left over are dropped.
    const auto data = Item(1.5, "W1") + Item(-0.5, std::string(20, 'W')) + "rest";
    Answer(*rig.service, NodePath{kWtSid, 0xFFFF, 0xFFFF}, SimContent::PackBlock(data));
    // One byte short of a record, so there is no node. The frame still goes out with an empty
    // root, as it does for data that cannot be unpacked.
    Answer(*rig.service, NodePath{kWtSid, 7, 7}, SimContent::PackBlock(Item(2, "x").substr(0, 879)), 2, 2);
    Answer(*rig.service, NodePath{kWtSid, 0xFFFF, 0xFFFF}, "not a block", 3, 3);
    const auto frames = Frames(rig.s.h.host);
    ASSERT_EQ(frames.size(), 3u);
    pugi::xml_document document;
    auto root = Root(frames[0], document);
    std::vector<pugi::xml_node> nodes(root.children("node").begin(), root.children("node").end());
    ASSERT_EQ(nodes.size(), 2u);
    std::vector<std::string> names;
    for (auto child : nodes[0].children())
        names.push_back(child.name());
    EXPECT_EQ(names, (std::vector<std::string>{"WC", "WN", "SC", "SN", "EC", "EN", "LA", "TQ",
                                               "SD", "ED", "SM", "IU", "TM", "ES", "WT", "IC",
                                               "IP", "CR", "SP", "ST", "PT", "PP", "IQ", "SS"}));
    EXPECT_STREQ(nodes[0].child("WC").text().get(), "W1");
    EXPECT_STREQ(nodes[0].child("TQ").text().get(), "1.500000");
    EXPECT_STREQ(nodes[0].child("SD").text().get(), "-5");
    EXPECT_STREQ(nodes[0].child("ED").text().get(), "9");
    EXPECT_STREQ(nodes[0].child("IC").text().get(), "0.250000");
    EXPECT_STREQ(nodes[0].child("IP").text().get(), "-1.000000");
    EXPECT_STREQ(nodes[0].child("SP").text().get(), "1000000.000000");
    EXPECT_STREQ(nodes[0].child("IQ").text().get(), "3.125000");
    EXPECT_EQ(std::string(nodes[0].child("SS").text().get()), std::string(24, 'S'));
    // The text fills all 20 bytes and the name follows at offset 20, so only the field width keeps
    // the two apart.
    EXPECT_EQ(std::string(nodes[1].child("WC").text().get()), std::string(20, 'W'));
    EXPECT_STREQ(nodes[1].child("TQ").text().get(), "-0.500000");
    for (std::size_t i = 1; i < 3; ++i) {
        pugi::xml_document bare;
        auto other = Root(frames[i], bare);
        // A null node has no first child either, so the root itself is checked first.
        EXPECT_TRUE(other);
        EXPECT_FALSE(other.first_child());
    }
}

// Every timed text is one line of the error log: its CR, LF and other control
// bytes are escaped there, while the document keeps them.
TEST(CWTService, TimedTextsGoToTheDocumentAndOneLogLineEach)
{
    WtRig rig;
    const std::string text = "a\r\nb\x01" + G("中");
    Answer(*rig.service, NodePath{kWtSid, 1},
           SimContent::PackBlock(Context(930, text) + Context(-1, std::string(100, 'z')) + "cut"));
    const auto frames = Frames(rig.s.h.host);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].subType, 775);
    pugi::xml_document document;
    // The parse_eol option of pugixml would turn a raw CR LF into a single LF, and the search for
    // both below would fail, so it is switched off.
    ASSERT_TRUE(document.load_buffer(frames[0].payload.data(), frames[0].payload.size(),
                                     pugi::parse_default & ~pugi::parse_eol, pugi::encoding_utf8));
    std::vector<pugi::xml_node> nodes(document.child("root").children("node").begin(),
                                      document.child("root").children("node").end());
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_STREQ(nodes[0].child("TIME").text().get(), "930");
    EXPECT_NE(std::string(nodes[0].child("CONTEXT").text().get()).find("a\r\nb"), std::string::npos);
    EXPECT_EQ(std::string(nodes[1].child("CONTEXT").text().get()), std::string(100, 'z'));

    const auto log = rig.ErrorLog();
    const std::string first = G("时间：") + "930, " + G("内容：") + "a\\r\\nb\\x01" + G("中");
    const std::string second = G("时间：") + "-1, " + G("内容：") + std::string(100, 'z');
    const auto at = log.find(first);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_LT(at, log.find(second));
    EXPECT_NE(log.find("WTService;CWTService::ParseContextData;"), std::string::npos);
    // An LF let through from the first text would add a third line, and so would an entry for the
    // incomplete record at the end.
    std::size_t lines = 0;
    for (char c : log)
        lines += c == '\n' ? 1 : 0;
    EXPECT_EQ(lines, 2u);
}

TEST(CWTService, BlocksPassThroughAndOtherPathsAreIgnored)
{
    WtRig rig;
    Answer(*rig.service, NodePath{kWtSid, 3}, "12345");
    // The length is given because a plain literal would end at its leading zero byte.
    Answer(*rig.service, NodePath{kWtSid, 4}, std::string("\0\xFF", 2));
    Answer(*rig.service, NodePath{kWtSid, 3}, "", 2, 2);
    Answer(*rig.service, NodePath{kWtSid, 5}, "ignored");
    Answer(*rig.service, NodePath{kWtSid, 1}, "", 2, 2);
    const auto frames = Frames(rig.s.h.host);
    // Five answers but two frames: empty data on path 3 or 1 sends nothing, and neither does path
    // 5.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].subType, 778);
    EXPECT_EQ(frames[0].count, 1);
    EXPECT_EQ(frames[0].size, 77u);
    EXPECT_EQ(frames[0].payload, "12345");
    EXPECT_EQ(frames[1].subType, 779);
    EXPECT_EQ(frames[1].payload, std::string("\0\xFF", 2));
}
