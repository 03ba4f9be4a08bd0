// The group name service: a push per right, the text forwarded with its byte
// length as the count, and under 2054 the group's name put into the first
// top-level "GroupName" element.
#include "services/content/CMCService.h"

#include "foundation/codec/MarkupReader.h"
#include "services/content/tests/ContentTestSupport.h"
#include "testsupport/CCountedPugiMemory.h"

using namespace content_test;

namespace {

struct McRig
{
    CServiceHarness s;
    CMCService* service = nullptr;
    std::map<std::pair<std::int32_t, std::int32_t>, std::string> names;

    explicit McRig(std::int32_t id)
    {
        ContentDeps deps;
        deps.groupName = [this](std::int32_t serviceId, std::int32_t group) {
            auto it = names.find({serviceId, group});
            return it == names.end() ? std::string() : it->second;
        };
        service = &s.Add<CMCService>(id, deps);
        EXPECT_TRUE(s.Connect());
        service->Start();
    }
};

} // namespace

TEST(CMCService, ARightAsksForItsGroupWithPushOnceAndTheStopCancelsIt)
{
    McRig rig(2054);
    rig.service->ProcessHostRequest(2, 9);
    rig.service->ProcessHostRequest(1, 7);
    rig.service->ProcessHostRequest(1, 0x10007);
    const auto requests = WaitRequests(rig.s, 2);
    Settle();
    ASSERT_EQ(NodeRequests(rig.s).size(), 2u);
    EXPECT_EQ(requests[0].command, 103);
    EXPECT_EQ(requests[0].path, (NodePath{2054, 7}));
    rig.service->Stop();
    WaitFor([&] { return rig.s.peer.Count(104) >= 1; });
    Settle();
    EXPECT_EQ(rig.s.peer.Count(104), 1);
}

TEST(CMCService, TextsReachTheHostWithTheirNamesPutIn)
{
    const std::string gbkName = G("公告");
    const std::string decl = "<?xml version=\"1.0\" encoding=\"GBK\"?>\n";
    struct Case
    {
        std::int32_t service;
        std::string text;
        std::string expected; // empty: nothing sent
    };
    const std::vector<Case> cases = {
        // 2055: 37 bytes unchanged, a 109-byte frame counting 37.
        {2055, "<GroupName>x</GroupName><a>12345</a>", "<GroupName>x</GroupName><a>12345</a>"},
        {2055, "<broken", "<broken"},
        // Written back by the XML writer: the declaration kept, the line break after it not.
        {2054, decl + "<GroupName>old</GroupName>",
         decl.substr(0, decl.size() - 1) + "<GroupName>" + gbkName + "</GroupName>"},
        {2054, "<GroupName a=\"1\"><b/> x </GroupName>", "<GroupName a=\"1\">" + gbkName + "</GroupName>"},
        // Another root is left as it was, byte for byte.
        {2054, decl + "<Root>\r\n  <GroupName>" + G("旧") + "</GroupName>\r\n</Root>",
         decl + "<Root>\r\n  <GroupName>" + G("旧") + "</GroupName>\r\n</Root>"},
        {2054, "<GroupName>a&amp;b</GroupName>", "<GroupName>" + gbkName + "</GroupName>"},
        {2054, "<GroupName>x</Group", ""},
        {2054, "", ""},
    };
    for (const auto& c : cases) {
        McRig rig(c.service);
        rig.names[{2054, 7}] = gbkName;
        rig.names[{2055, 7}] = "never";
        Answer(*rig.service, NodePath{static_cast<std::uint16_t>(c.service), 7},
               SimContent::PackBlock(c.text));
        const auto frames = Frames(rig.s.h.host);
        if (c.expected.empty()) {
            EXPECT_TRUE(frames.empty()) << c.text;
            continue;
        }
        ASSERT_EQ(frames.size(), 1u) << c.text;
        EXPECT_EQ(frames[0].kind, 303);
        EXPECT_EQ(frames[0].subType, c.service == 2054 ? 518 : 519);
        EXPECT_EQ(frames[0].count, static_cast<std::int32_t>(c.expected.size()));
        EXPECT_EQ(frames[0].size, 72 + c.expected.size());
        EXPECT_EQ(frames[0].payload, c.expected);
    }
}

TEST(CMCService, AGroupWithoutANameKeepsTheServersText)
{
    McRig rig(2054);
    rig.names[{2054, 8}] = "other";
    const std::string text = "<GroupName> keep </GroupName>";
    Answer(*rig.service, NodePath{2054, 7}, SimContent::PackBlock(text));
    Answer(*rig.service, NodePath{2054, 7}, "not a block", 2, 2);
    const auto frames = Frames(rig.s.h.host);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload, text);
}

TEST(CMCService, TheNameIsEscapedAsText)
{
    McRig rig(2054);
    rig.names[{2054, 7}] = "a<b&c";
    Answer(*rig.service, NodePath{2054, 7}, SimContent::PackBlock("<GroupName/>"));
    const auto frames = Frames(rig.s.h.host);
    ASSERT_EQ(frames.size(), 1u);
    pugi::xml_document document;
    ASSERT_TRUE(ParseXml(frames[0].payload, document));
    EXPECT_STREQ(document.child("GroupName").text().get(), "a<b&c");
}

// Mended: the text was loaded whole: 16 MiB of tiny elements after the group's
// name cost the parse over 300 MB on the thread that serves the quotes. Now
// the markup reader refuses a text past 65,536 nodes before it builds any.
TEST(CMCService, AFloodOfTinyElementsCostsTheParseAFewMegabytes)
{
    McRig rig(2054);
    rig.names[{2054, 7}] = "n";
    std::string text = TinyElementFlood("<GroupName>x</GroupName>", std::size_t{16} << 20, "");
    CCountedPugiMemory counted;
    EXPECT_FALSE(rig.service->NameGroup(text, 7));
    EXPECT_LT(PugiMemory::peak, kFloodParseBytesAtMost);
}

// Mended: 16,397 packed bytes of tiny elements behind a document type whose
// internal subset holds a quote in a comment took the driver past 340 MB: the
// reader's count took the text for one construct and the library built it
// whole. Now the library holds at most a copy of the text and the bound's
// records for any shape, and no text past it is sent.
TEST(CMCService, EveryShapeOfAFloodCostsTheLibraryAtMostItsBound)
{
    McRig rig(2054);
    rig.names[{2054, 7}] = "n";
    for (const MarkupShape& shape : kMarkupShapes) {
        SCOPED_TRACE(shape.name);
        std::string text = ShapedFlood(shape, "<GroupName>x</GroupName>", std::size_t{2} << 20, "");
        const std::size_t size = text.size();
        CCountedPugiMemory counted;
        EXPECT_FALSE(rig.service->NameGroup(text, 7));
        EXPECT_LE(PugiMemory::peak, LibraryBytesAtMost(size, kMarkupNodes));
    }
}
