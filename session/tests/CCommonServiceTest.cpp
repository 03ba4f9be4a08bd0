// The common service (id 99): its push subscription of [99, 1] and the
// advertisement page it hands to the main window's pop-up.
#include "session/CCommonService.h"

#include "testsupport/CodecTestUtil.h"
#include "testsupport/ServiceTestSupport.h"

#include <filesystem>

using codec_test::Hex;

namespace {

// Drives the common service through a fresh harness in each test. The first two tests connect and
// compare the packets that Start and Stop put on the wire; the others open no connection and hand
// node answers straight to the service. An answer for the path below goes into the node store,
// sets m_bBasicLoaded and reaches the window as a page, so the checks read those three places.
// Start comes before delivery throughout, since it resets the flag.
const NodePath kCommon{99, 1};
constexpr std::uint32_t kPieces = NodeFlagInMemory; // numbered pieces, kept in memory

} // namespace

TEST(CCommonService, StartSubscribesTheCommonNodeOnceAndStopCancelsIt)
{
    CServiceHarness s;
    ASSERT_TRUE(s.Connect());
    auto& common = s.Add<CCommonService>(99);
    common.Start();
    ASSERT_TRUE(s.WaitFor(CmdNodeDataEx, 1));
    // Little-endian fields: length 0x1a = 26 bytes, 0x304 = 772, command 0x67 = 103, version 0 and
    // sequence 0 as nothing is stored yet, then the path as 16-bit values: depth 2, 0x63 = 99, 1.
    EXPECT_EQ(s.Sent(CmdNodeDataEx),
              std::vector<std::string>{Hex("1a000000 04030000 67000000 00000000 00000000 0200 6300 0100")});
    EXPECT_EQ(common.m_vecPushPaths, std::vector<NodePath>{kCommon});
    // The subscription is the sole request for the node; a plain one beside it would fetch the
    // page twice.
    EXPECT_EQ(s.peer.Count(CmdNodeData), 0);
    common.Stop();
    ASSERT_TRUE(s.WaitFor(CmdRemovePush, 1));
    // Same layout without version and sequence, hence 0x12 = 18 bytes instead of 26.
    EXPECT_EQ(s.Sent(CmdRemovePush),
              std::vector<std::string>{Hex("12000000 04030000 68000000 0200 6300 0100")});
}

TEST(CCommonService, SubscriptionCarriesTheStoredVersionAndSequence)
{
    CServiceHarness s;
    ASSERT_TRUE(s.Connect());
    // Must be stored before Start, which takes the version (4) and sequence (3) for its request
    // from the store.
    s.store.SetDataByPath(kCommon, 4, 3, kPieces, 0, "<p>kept</p>", 0);
    auto& common = s.Add<CCommonService>(99);
    common.Start();
    ASSERT_TRUE(s.WaitFor(CmdNodeDataEx, 1));
    const auto sent = s.Sent(CmdNodeDataEx).front();
    // Bytes 12 and 16 follow the three 4-byte header fields; they are the two zeros of the request
    // in the test above.
    EXPECT_EQ(Int32At(sent, 12), 4);
    EXPECT_EQ(Int32At(sent, 16), 3);
}

TEST(CCommonService, OnlyTheNewestPieceReachesThePopUp)
{
    CServiceHarness s;
    auto& common = s.Add<CCommonService>(99);
    common.Start();
    EXPECT_EQ(common.m_bBasicLoaded, 0);
    DeliverNodeData(common, NodeAnswer(kCommon, {1, 1, kPieces, 0, 0}, "<p>first</p>"));
    EXPECT_EQ(common.m_bBasicLoaded, 1);
    // Same version with the next sequence number, so the piece is appended to the node instead of
    // replacing it.
    DeliverNodeData(common, NodeAnswer(kCommon, {1, 2, kPieces, 0, 0}, "<p>second</p>"));
    DeliverNodeData(common, NodeAnswer(kCommon, {1, 3, kPieces, 0, 0}, "<p>third</p>"));
    EXPECT_EQ(s.ReadAll(kCommon), "<p>first</p><p>second</p><p>third</p>") << "the node holds every piece";
    EXPECT_EQ(s.h.ui.adPages, (std::vector<std::pair<std::string, int>>{
                                  {"<p>first</p>", 0}, {"<p>second</p>", 0}, {"<p>third</p>", 0}}));
}

TEST(CCommonService, AnswersForOtherPathsNeitherMarkNorShow)
{
    CServiceHarness s;
    auto& common = s.Add<CCommonService>(99);
    common.Start();
    // A child of the node and then a sibling under the same service id: only the exact path may
    // count, not a prefix or the id alone.
    DeliverNodeData(common, NodeAnswer(NodePath{99, 1, 1}, {1, 1, kPieces, 0, 0}, "<p>x</p>"));
    DeliverNodeData(common, NodeAnswer(NodePath{99, 2}, {1, 1, kPieces, 0, 0}, "<p>y</p>"));
    common.ReceiveInvalidNode(NodePath{99, 1, 1});
    EXPECT_EQ(common.m_bBasicLoaded, 0);
    EXPECT_TRUE(s.h.ui.adPages.empty());
}

TEST(CCommonService, InvalidNodeMarksTheNodeAnsweredAndShowsNothing)
{
    CServiceHarness s;
    auto& common = s.Add<CCommonService>(99);
    common.Start();
    // Puts a page in the store first, so that the empty read at the end proves a removal.
    DeliverNodeData(common, NodeAnswer(kCommon, {1, 1, kPieces, 0, 0}, "<p>first</p>"));
    common.Start(); // the flag starts again at 0
    EXPECT_EQ(common.m_bBasicLoaded, 0);
    common.ReceiveInvalidNode(kCommon);
    EXPECT_EQ(common.m_bBasicLoaded, 1);
    // The one page is from the answer before the restart; the invalid node added none.
    EXPECT_EQ(s.h.ui.adPages.size(), 1u);
    EXPECT_EQ(s.ReadAll(kCommon), "") << "the stored page is gone";
}

TEST(CCommonService, EmptyNodeShowsAnEmptyPageAndNoFileIsWritten)
{
    CServiceHarness s;
    auto& common = s.Add<CCommonService>(99);
    common.Start();
    DeliverNodeData(common, NodeAnswer(kCommon, {1, 1, kPieces, 0, 0}, ""));
    // Unlike an invalid node, an answer with no data still hands over a page, an empty one.
    EXPECT_EQ(s.h.ui.adPages, (std::vector<std::pair<std::string, int>>{{"", 0}}));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(s.home.Path()))
        EXPECT_EQ(entry.path().string().find("adpop"), std::string::npos) << entry.path();
}

// Without a main window the page is stored and the node marked answered; a
// window that comes later is shown the newest page of the next answer only.
TEST(CCommonService, WorksWithoutAMainWindow)
{
    CServiceHarness s;
    s.h.context.ui = nullptr;
    auto& common = s.Add<CCommonService>(99);
    common.Start();
    DeliverNodeData(common, NodeAnswer(kCommon, {1, 1, kPieces, 0, 0}, "<p>first</p>"));
    EXPECT_EQ(common.m_bBasicLoaded, 1);
    EXPECT_EQ(s.ReadAll(kCommon), "<p>first</p>") << "the page is kept";
    EXPECT_TRUE(s.h.ui.adPages.empty()) << "nothing reaches a window that is not installed";

    // Set after Start, so the service has to look up the window at each answer; a pointer kept
    // from Start would still be null here.
    s.h.context.ui = &s.h.ui;
    DeliverNodeData(common, NodeAnswer(kCommon, {1, 2, kPieces, 0, 0}, "<p>second</p>"));
    EXPECT_EQ(s.h.ui.adPages, (std::vector<std::pair<std::string, int>>{{"<p>second</p>", 0}}));
    EXPECT_EQ(s.ReadAll(kCommon), "<p>first</p><p>second</p>");
}
