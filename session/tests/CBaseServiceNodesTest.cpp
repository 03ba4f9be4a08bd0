// The service's node exchange: the path tables, the request packets, push
// cancels and their bookkeeping, and the receipt of whole and segmented
// answers into the node store.
#include "foundation/codec/CCompressManage.h"
#include "foundation/codec/XorBlock.h"
#include "foundation/core/DebugOutput.h"
#include "foundation/log/Log.h"
#include "testsupport/CodecTestUtil.h"
#include "testsupport/LogLineCheck.h"
#include "testsupport/ServiceTestSupport.h"

#include <sstream>

namespace {

using codec_test::Hex;

// 8-byte records: the key, then four bytes from it.
std::string Records(std::initializer_list<std::int32_t> keys)
{
    ByteWriter out;
    for (auto key : keys)
        out.I32(key).U32(0xAAAA0000u + static_cast<std::uint32_t>(key));
    return out.Take();
}

// Records in the packed transfer form: each XORed with the one before, compressed.
std::string Packed(std::string records)
{
    for (std::size_t at = records.size(); at > 8; at -= 8)
        XorBlock(8, records.data() + at - 16, records.data() + at - 8);
    return CCompressManage::CompressData(records);
}

constexpr std::uint32_t kGrowing = NodeFlagGrowing | NodeFlagInMemory;
constexpr std::uint32_t kPackedRecords = NodeFlagStructured | NodeFlagDeltaPacked | NodeFlagInMemory;

// A running kind whose history request's path is `path`.
CRecordingKind& HistoryKind(CServiceHarness& s, const NodePath& path, std::int32_t id = 513)
{
    auto& kind = s.Kind(id);
    kind.onCall = [&kind, path](const std::string& call) {
        if (call.rfind("RequestHist", 0) == 0) {
            kind.SetRequestPath(path);
            kind.RequestNodeDataSeg(path, 0, 0, 0);
        }
    };
    kind.Start();
    kind.AddHistRequest(600000, 61443, 0);
    return kind;
}

} // namespace

// ---------------------------------------------------------------------------
// Path tables

TEST(CBaseService, StockCodeOfAPathByNodeDialect)
{
    struct Row
    {
        std::int32_t service;
        NodePath path;
        std::int32_t code;
    };
    const Row rows[] = {
        {515, {515, 0xFFFF, 0xF005, 0}, 0},
        {515, {515, 1, 2, 0xF003}, 131073},
        {515, {515, 1, 2}, 0},
        {513, {513, 0xFFFF, 0x7FFF, 1}, 0x7FFFFFFF},
        {2054, {2054, 7, 0, 1}, 7},
        {517, {517, 42, 1}, 42},
        {517, {517, 0xFFFF, 1}, 0},
        {517, {517, 42}, 0},
        {3, {3, 0x7003, 600, 16, 1}, (3 << 16) + 600},
        {3, {3, 0x7100, 600}, 0},
        {3, {3, 0x6FFF, 600}, 0},
        {3, {3, 0x7000}, 0},
    };
    CServiceHarness s;
    for (const auto& row : rows) {
        auto& kind = s.Kind(row.service);
        EXPECT_EQ(kind.GetStkCodeFromPath(row.path), row.code) << row.service << " " << row.path.ToString();
        s.h.Type(CServiceHarness::kTypeId).m_mapService.clear();
    }
}

// A path read back finds its type and label where the last component is 3,
// 2000 or 3000 or is the type itself; after any other last component (the sub
// of type 18, the 0 of other types) that component reads as the type.
TEST(CBaseService, SyncPathsCarryTheLabelPackedTwoCharactersAWord)
{
    struct Row
    {
        std::string label;
        std::int32_t type, sub;
        NodePath path;
        std::int32_t typeRead;
        std::string labelRead;
    };
    const std::uint16_t w23 = '2' + '3' * 256, w30 = '3' + '0' * 256, w5 = '5';
    const Row rows[] = {
        {"2330", 16, 0, {3, 21, w23, w30, 16, 3}, 16, "2330"},
        {"2330", 12, 0, {3, 21, w23, w30, 12}, 12, "2330"},
        {"23305", 24, 3000, {3, 21, w23, w30, w5, 24, 3}, 24, "23305"},
        {"2330", 143, 0, {3, 21, w23, w30, 143}, 143, "2330"},
        {"", 17, 0, {3, 21, 17, 3}, 17, ""},
        {"2330", 18, 77, {3, 21, w23, w30, 18, 77}, 77, "2330\x12"},
        {"2330", 19, 77, {3, 21, w23, w30, 19, 0}, 0, "2330\x13"},
    };
    for (const auto& row : rows) {
        auto path = MakeSyncPath(row.label, 3, row.type, row.sub);
        EXPECT_EQ(path, row.path) << row.label << " " << row.type;
        EXPECT_EQ(GetSyncPathType(path), row.typeRead) << row.label << " " << row.type;
        EXPECT_EQ(GetLabelFromSyncPath(path), row.labelRead) << row.label << " " << row.type;
    }
    EXPECT_EQ(GetSyncPathType(NodePath{3, 21, w23, 41, 2000}), 41);
    EXPECT_EQ(GetLabelFromSyncPath(NodePath{3, 21, w23, 41, 2000}), "23");
    EXPECT_EQ(GetSyncPathType(NodePath{3, 21, w23, 18}), 18);
    EXPECT_EQ(GetLabelFromSyncPath(NodePath{3, 21}), "");
    EXPECT_EQ(GetLabelFromSyncPath(NodePath{3}), "");
    EXPECT_EQ(GetSyncPathType(NodePath{}), 0);
}

TEST(CBaseService, HistoryKindOfASyncType)
{
    const std::pair<std::int32_t, std::int32_t> rows[] = {
        {16, 61441}, {17, 61442}, {24, 61443}, {18, 0}, {12, 0}};
    for (auto [type, kind] : rows)
        EXPECT_EQ(HistoryKindOfSyncType(type), kind) << type;
}

TEST(CBaseService, StockOfASyncPathIsFoundByItsLabel)
{
    CServiceHarness s;
    auto& kind = s.Kind(3);
    kind.m_mapStkInfo[2330] = StkInfo{2330, "n", "2330", ""};
    kind.m_mapLabelCode["2330"] = 2330;
    EXPECT_EQ(kind.GetStkCodeFromSyncPath(MakeSyncPath("2330", 3, 16, 0)), 2330);
    EXPECT_EQ(kind.GetStkCodeFromSyncPath(MakeSyncPath("2331", 3, 16, 0)), 0);
    EXPECT_EQ(kind.GetStkInfoByLabel("2330").name, "n");
    EXPECT_EQ(kind.GetStkInfo(1).code, 0);
    EXPECT_EQ(kind.GetStkInfo(1).label, "");
}

TEST(CBaseService, FixedPathFormTakesAtMostNineComponents)
{
    FixedNodePath fixed;
    EXPECT_EQ(CopyNodePathFixed(std::vector<std::uint16_t>{}, fixed), 0);
    EXPECT_EQ(CopyNodePath(NodePath{99, 1}), (std::vector<std::uint16_t>{2, 99, 1}));
    NodePath nine{1, 2, 3, 4, 5, 6, 7, 8, 9};
    ASSERT_EQ(CopyNodePathFixed(nine, fixed), 1);
    EXPECT_EQ(fixed.ToNodePath(), nine);
    auto ten = nine.Child(10);
    EXPECT_EQ(CopyNodePathFixed(ten, fixed), 0);
    EXPECT_EQ(fixed.ToNodePath(), nine) << "a refused path copies nothing";
    // An eleven-character label makes a sync path of ten components.
    EXPECT_EQ(CopyNodePathFixed(MakeSyncPath("ABCDEFGHIJK", 3, 16, 0), fixed), 0);
    EXPECT_EQ(CopyNodePathFixed(std::vector<std::uint16_t>{3, 1, 2}, fixed), 0) << "count beyond the words";

    ASSERT_EQ(CopyNodePathFixed(NodePath{513, 5}, fixed), 1);
    EXPECT_TRUE(IsSameNodePath(fixed, NodePath{513, 5, 1})) << "the counts are the caller's to compare";
    EXPECT_FALSE(IsSameNodePath(fixed, NodePath{513, 6}));
    EXPECT_FALSE(IsSameNodePath(fixed, NodePath{513}));
}

// ---------------------------------------------------------------------------
// Requests

TEST(CBaseService, NodeRequestsLeaveThroughTheServiceTypeByteExact)
{
    CServiceHarness s;
    ASSERT_TRUE(s.Connect());
    auto& kind = s.Kind(513);
    const NodePath path{513, 1, 2, 3};
    kind.RequestNodeData(path, 5, 6, 0); // stopped: nothing
    kind.RequestNodeDataSeg(path, 5, 6, 100);
    kind.Start();
    kind.RequestNodeData(path, 5, 6, 0);
    kind.RequestNodeData(path, 5, 6, 1);
    kind.RequestNodeDataSeg(path, 5, 6, 100);
    kind.Stop();
    kind.RequestRemovePush(path); // sent also when stopped
    ASSERT_TRUE(s.WaitFor(CmdRemovePush, 1));
    const auto pathHex = "0400 0102 0100 0200 0300";
    EXPECT_EQ(s.Sent(CmdNodeData), std::vector<std::string>{Hex(std::string("1e000000 04030000 66000000 "
                                                                            "05000000 06000000 ") +
                                                                pathHex)});
    EXPECT_EQ(s.Sent(CmdNodeDataEx), std::vector<std::string>{Hex(std::string("1e000000 04030000 67000000 "
                                                                              "05000000 06000000 ") +
                                                                  pathHex)});
    EXPECT_EQ(s.Sent(CmdNodeDataSeg),
              std::vector<std::string>{
                  Hex(std::string("22000000 04030000 69000000 05000000 06000000 64000000 ") + pathHex)});
    EXPECT_EQ(s.Sent(CmdRemovePush),
              std::vector<std::string>{Hex(std::string("16000000 04030000 68000000 ") + pathHex)});
}

TEST(CBaseService, RemoveStkPushOfZeroKeepsTheMainIndexAndMinusOneRemovesIt)
{
    CServiceHarness s;
    ASSERT_TRUE(s.Connect());
    auto& kind = s.Kind(513);
    kind.Start();
    kind.m_nMainIndex = 1;
    for (std::int32_t code : {1, 2, 3}) {
        kind.m_mapStkSnapshot[code] = std::make_unique<CStkSnapshot>(kind, code, 5, 0.0f);
        kind.m_mapStkSnapshot[code]->m_fLastVolume = static_cast<float>(code * 100);
        kind.pushedPaths[code] = {NodePath{513, static_cast<std::uint16_t>(code), 0, 1}};
    }
    kind.RemoveStkPush(0);
    EXPECT_EQ(kind.m_mapStkSnapshot.size(), 1u);
    EXPECT_EQ(kind.m_mapStkSnapshot.count(1), 1u);
    EXPECT_EQ(kind.m_mapLastVolume, (std::map<std::int32_t, float>{{2, 200.f}, {3, 300.f}}));
    EXPECT_EQ(kind.Calls("OnRemoveStkPush"),
              (std::vector<std::string>{"OnRemoveStkPush 2", "OnRemoveStkPush 3"}));
    kind.RemoveStkPush(5); // not traced: nothing
    kind.RemoveStkPush(-1);
    EXPECT_TRUE(kind.m_mapStkSnapshot.empty());
    EXPECT_EQ(kind.m_mapLastVolume.at(1), 100.f);
    ASSERT_TRUE(s.WaitFor(CmdRemovePush, 3));
    EXPECT_EQ(FirstPathId(s.Sent(CmdRemovePush)[2], 16), 1) << "the main index's push went last";
}

TEST(CBaseService, ReplaceStkPushKeepsOneStockAndCancelsThePreviousOnesPaths)
{
    CServiceHarness s;
    ASSERT_TRUE(s.Connect());
    auto& kind = s.Kind(513);
    kind.ReplaceStkPush(7, 16, NodePath{513, 7, 0, 16});
    kind.ReplaceStkPush(7, 17, NodePath{513, 7, 0, 17});
    kind.ReplaceStkPush(7, 17, NodePath{513, 7, 0, 170});
    EXPECT_EQ(kind.m_mapStkPush.at(7).size(), 2u) << "a new kind adds, the same kind replaces";
    EXPECT_EQ(kind.m_mapStkPush.at(7).at(17), (NodePath{513, 7, 0, 170}));
    kind.ReplaceStkPush(8, 16, NodePath{513, 8, 0, 16});
    EXPECT_EQ(kind.m_mapStkPush.size(), 1u);
    EXPECT_EQ(kind.m_mapStkPush.at(8).size(), 1u);
    ASSERT_TRUE(s.WaitFor(CmdRemovePush, 2));
    auto sent = s.Sent(CmdRemovePush);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(FirstPathId(sent[0], 20), 16);
    EXPECT_EQ(FirstPathId(sent[1], 20), 170);
}

// ---------------------------------------------------------------------------
// Trace lines

namespace {

// The node trace lines of the debugger output (the log file gets the same
// text), in order, without their line ends.
std::vector<std::string> NodeTraceLines(const std::string& output)
{
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("[TICKPUMP]-[CBaseService::", 0) == 0 &&
            (line.find("]: path=") != std::string::npos || line.find("]: MSG65") != std::string::npos))
            lines.push_back(line);
    return lines;
}

// Every kind of node trace line: requests, push cancels and answers, of a
// stock's path (with its label) and of a path without a stock.
void TraceEveryKind(CRecordingKind& kind, const NodePath& stock, const NodePath& plain)
{
    kind.RequestNodeData(stock, 5, -6, 0);
    kind.RequestNodeData(plain, 7, 8, 1);
    kind.RequestNodeDataSeg(stock, 1, 2, 3);
    kind.RequestRemovePush(stock);
    kind.RequestRemovePush(plain);
    DeliverNodeData(kind, NodeAnswer(stock, {-2, 3, kGrowing, 0, 0}, "abc"));
    DeliverNodeDataSeg(kind, SegmentAnswer(plain, {-2, 3, kGrowing, 0, 0}, true, "abc"));
    for (std::int32_t code : {600000, -5})
        kind.m_mapStkSnapshot[code] = std::make_unique<CStkSnapshot>(kind, code, 5, 0.0f);
    kind.RemoveStkPush(600000);
    kind.RemoveStkPush(-1);
}

} // namespace

// The per-node lines of requests, push cancels and answers, as the service's
// formats give them: a path of a stock names the stock's label, the answer's
// version and sequence print unsigned, the segment's signed. With the log off
// there are none.
TEST(CBaseService, NodeTraceLinesNameThePathTheValuesAndAStocksLabel)
{
    CServiceHarness s;
    ASSERT_TRUE(s.Connect());
    auto& kind = s.Kind(513);
    kind.Start();
    kind.m_mapStkInfo[600000] = StkInfo{600000, "Pufa", "600000", "PF"};
    const NodePath stock{513, 600000 & 0xFFFF, 600000 >> 16, 1};
    const NodePath plain{513, 0xFFFF, 0xF005, 0};
    kind.pushedPaths[600000] = {stock, NodePath{513, 600000 & 0xFFFF, 600000 >> 16, 2}};
    kind.pushedPaths[-5] = {plain};
    const int wasOn = IsLogEnabled();
    SetLogEnabled(1);
    testing::internal::CaptureStderr();
    TraceEveryKind(kind, stock, plain);
    FlushLog(10'000);
    const auto on = NodeTraceLines(testing::internal::GetCapturedStderr());

    const std::string head = "[TICKPUMP]-[CBaseService::";
    const std::string stockText = "path=4-513-10176-9-1; ";
    const std::string plainText = "path=4-513-65535-61445-0; ";
    const std::vector<std::string> expected = {
        head + "RequestNodeData]: " + stockText + "version=5; sequence=-6; serverid=1; label=600000",
        head + "RequestNodeData]: " + plainText + "version=7; sequence=8; serverid=1",
        head + "RequestNodeDataSeg]: " + stockText + "version=1; sequence=2; serverid=1; label=600000",
        head + "RequestRemovePush]: " + stockText + "serverid=1; label=600000",
        head + "RequestRemovePush]: " + plainText + "serverid=1",
        head + "ReceiveNodeData]: " + stockText + "version=4294967294; sequence=3; datasize=3; serverid=1; " +
            "label=600000",
        head + "ReceiveNodeDataSeg]: " + plainText + "version=-2; sequence=3; datasize=3; serverid=1",
        // "MSG65 取消推送:600000" in GBK, as the debugger output shows it.
        DebugOutputForm(head + "RemoveStkPush]: MSG65 \xc8\xa1\xcf\xfb\xcd\xc6\xcb\xcd:600000"),
        head + "RequestRemoveStkPush]: " + stockText + "serverid=1; label=600000",
        head + "RequestRemoveStkPush]: path=4-513-10176-9-2; serverid=1; label=600000",
        head + "RequestRemoveStkPush]: " + plainText + "serverid=1",
    };
    EXPECT_EQ(on, expected);

    SetLogEnabled(0);
    testing::internal::CaptureStderr();
    TraceEveryKind(kind, stock, plain);
    SetLogEnabled(1);
    FlushLog(10'000);
    EXPECT_EQ(NodeTraceLines(testing::internal::GetCapturedStderr()), std::vector<std::string>{});
    SetLogEnabled(wasOn);
}

// A stock's label in a node trace line (made later on the log thread) is the
// server's text: written escaped and bounded on the line.
TEST(CBaseService, AStocksLabelInANodeTraceLineIsEscapedAndBounded)
{
    CServiceHarness s;
    ASSERT_TRUE(s.Connect());
    auto& kind = s.Kind(513);
    kind.Start();
    kind.m_mapStkInfo[600000] = StkInfo{600000, "Pufa", logcheck::Hostile("n1:"), "PF"};
    const NodePath stock{513, 600000 & 0xFFFF, 600000 >> 16, 1};
    const logcheck::CLogLines log;
    kind.RequestNodeData(stock, 5, -6, 0);
    log.ExpectOneEscapedLine("n1:");
}

// ---------------------------------------------------------------------------
// Receipts of whole answers

TEST(CBaseService, NodeAnswerIsStoredThenReportedWithTheInformationBeforeAndAfter)
{
    CServiceHarness s;
    auto& kind = s.Kind(513);
    const NodePath path{513, 9, 1};
    kind.Start();
    kind.RequestNodeData(path, 0, 0, 1);
    const NodeInfo first{3, 2, kPackedRecords, 100, 8};
    DeliverNodeData(kind, NodeAnswer(path, first, Packed(Records({1, 2}))));
    const NodeInfo second{3, 4, kPackedRecords, 100, 8};
    DeliverNodeData(kind, NodeAnswer(path, second, Packed(Records({3, 4}))));
    EXPECT_EQ(s.ReadAll(path), Records({1, 2, 3, 4}));
    EXPECT_EQ(kind.Calls("OnReceiveNodeData").size(), 2u);
    ASSERT_EQ(kind.befores.size(), 2u);
    EXPECT_EQ(kind.befores[0], NodeInfo{});
    EXPECT_EQ(kind.befores[1], first);
    EXPECT_EQ(kind.afters[1], second);
}

TEST(CBaseService, RecordSizeChangeReplacesTheStoredRecords)
{
    CServiceHarness s;
    auto& kind = s.Kind(513);
    const NodePath path{513, 9, 2};
    kind.Start();
    kind.RequestNodeData(path, 0, 0, 1);
    DeliverNodeData(kind, NodeAnswer(path, {1, 2, kPackedRecords, 0, 8}, Packed(Records({1, 2}))));
    ByteWriter wide;
    wide.I32(1).U32(1).U32(2);
    DeliverNodeData(kind,
                    NodeAnswer(path, {1, 1, NodeFlagStructured | NodeFlagInMemory, 0, 12}, wide.Data()));
    EXPECT_EQ(s.ReadAll(path), wide.Data()) << "the old records are gone, the new ones kept";
    EXPECT_EQ(s.Info(path).datasize, 12);
}

TEST(CBaseService, AnswerToAStoppedServiceIsNotStored)
{
    CServiceHarness s;
    auto& kind = s.Kind(513);
    const NodePath path{513, 9, 3};
    DeliverNodeData(kind, NodeAnswer(path, {1, 1, NodeFlagInMemory, 0, 0}, "abc"));
    DeliverNodeDataSeg(kind, SegmentAnswer(path, {1, 3, kGrowing, 0, 0}, true, "abc"));
    EXPECT_EQ(s.ReadAll(path), "");
    EXPECT_TRUE(kind.calls.empty());
}

TEST(CBaseService, MalformedAnswersAreLoggedAndNothingIsStored)
{
    CServiceHarness s;
    auto& kind = s.Kind(513);
    kind.Start();
    const NodePath path{513, 9, 4};
    auto whole = NodeAnswer(path, {1, 3, kGrowing, 0, 0}, "abc");
    // The path's count says 40 components: it runs past the packet.
    auto pastEnd = whole;
    pastEnd[28] = 40;
    auto shortOne = ServerPacket(102, std::string(10, '\0'));
    NodePath ten{513, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    auto tooLong = NodeAnswer(ten, {1, 3, kGrowing, 0, 0}, "abc");
    auto segTooLong = SegmentAnswer(ten, {1, 3, kGrowing, 0, 0}, true, "abc");
    for (const auto& packet : {pastEnd, shortOne, tooLong})
        DeliverNodeData(kind, packet);
    DeliverNodeDataSeg(kind, segTooLong);
    DeliverNodeDataSeg(kind, ServerPacket(105, std::string(16, '\0')));
    EXPECT_TRUE(kind.Calls("OnReceive").empty());
    EXPECT_EQ(s.ReadAll(path), "");
    EXPECT_EQ(s.ReadAll(ten), "");
    // Records of a broken packed block: the store refuses them.
    DeliverNodeData(kind, NodeAnswer(path, {1, 3, kPackedRecords, 0, 8}, "not a compressed block"));
    EXPECT_EQ(s.ReadAll(path), "");
}

TEST(CBaseService, InvalidNodeDeletesTheStoredDataAndTellsOnlyARunningService)
{
    CServiceHarness s;
    auto& kind = s.Kind(513);
    const NodePath path{513, 9, 5};
    kind.Start();
    kind.RequestNodeData(path, 0, 0, 1);
    DeliverNodeData(kind, NodeAnswer(path, {1, 3, kGrowing, 0, 0}, "abc"));
    kind.ReceiveInvalidNode(path);
    EXPECT_EQ(s.ReadAll(path), "");
    EXPECT_EQ(kind.Calls("OnReceiveInvalidNode"), std::vector<std::string>{"OnReceiveInvalidNode 3-513-9-5"});
    kind.Stop();
    DeliverNodeData(kind, NodeAnswer(path, {9, 3, kGrowing, 0, 0}, "abc"));
    kind.ReceiveInvalidNode(path);
    EXPECT_EQ(kind.Calls("OnReceiveInvalidNode").size(), 1u);
    EXPECT_NE(s.store.GetNode(path), nullptr);
}

// ---------------------------------------------------------------------------
// Receipts of segmented answers

// Segments A, B, C (C last) of a growing node arrive newest part first: the
// node holds C B A, byte-exact, reported once.
TEST(CBaseService, SegmentsOutsideAHistoryRequestAreStoredBackToFrontAndReportedOnce)
{
    CServiceHarness s;
    auto& kind = s.Kind(513);
    kind.Start();
    const NodePath path{513, 5, 1};
    kind.RequestNodeDataSeg(path, 0, 0, 0);
    const NodeInfo info{2, 12, kGrowing, 0, 0};
    DeliverNodeDataSeg(kind, SegmentAnswer(path, info, false, "IJKL"));
    DeliverNodeDataSeg(kind, SegmentAnswer(path, info, false, "EFGH"));
    EXPECT_EQ(s.ReadAll(path), "") << "nothing is stored before the last segment";
    DeliverNodeDataSeg(kind, SegmentAnswer(path, info, true, "ABCD"));
    EXPECT_EQ(s.ReadAll(path), "ABCDEFGHIJKL");
    EXPECT_EQ(s.Info(path), info);
    EXPECT_EQ(kind.Calls("On"), (std::vector<std::string>{"OnStart", "OnReceiveNodeData 3-513-5-1"}));
}

TEST(CBaseService, SegmentsOfTheHistoryRequestAreReportedEachThenTheRequestFinishes)
{
    CServiceHarness s;
    const NodePath path{513, 5, 1};
    auto& kind = HistoryKind(s, path);
    kind.SetTickRequest(7); // waits for the history request
    const NodeInfo info{2, 12, kGrowing, 0, 0};
    DeliverNodeDataSeg(kind, SegmentAnswer(path, info, false, "IJKL"));
    DeliverNodeDataSeg(kind, SegmentAnswer(path, info, false, "EFGH"));
    DeliverNodeDataSeg(kind, SegmentAnswer(path, info, true, "ABCD"));
    EXPECT_EQ(s.ReadAll(path), "ABCDEFGHIJKL");
    EXPECT_EQ(kind.Calls("On"),
              (std::vector<std::string>{"OnStart", "OnReceiveNodeDataSeg 3-513-5-1 'IJKL'",
                                        "OnReceiveNodeDataSeg 3-513-5-1 'EFGH'",
                                        "OnReceiveNodeDataSeg 3-513-5-1 'ABCD'",
                                        "OnReceiveNodeDataSeg 3-513-5-1 ''", "OnHisNodeFinished 3-513-5-1"}));
    EXPECT_EQ(kind.Calls("RequestTick"), std::vector<std::string>{"RequestTick 7"}) << "the request finished";
}

// Segments of another node interleave with the history answer: each lands
// under its own path; the other's last segment neither finishes the request
// nor is taken for its answer.
TEST(CBaseService, SegmentsAreCollectedPerPathAndOnlyTheRequestPathFinishesTheRequest)
{
    CServiceHarness s;
    const NodePath history{513, 5, 1};
    const NodePath pushed{513, 6, 1};
    auto& kind = HistoryKind(s, history);
    kind.RequestNodeData(pushed, 0, 0, 1);
    const NodeInfo hInfo{2, 8, kGrowing, 0, 0};
    const NodeInfo pInfo{4, 6, kGrowing, 0, 0};
    DeliverNodeDataSeg(kind, SegmentAnswer(history, hInfo, false, "EFGH"));
    DeliverNodeDataSeg(kind, SegmentAnswer(pushed, pInfo, false, "def"));
    DeliverNodeDataSeg(kind, SegmentAnswer(pushed, pInfo, true, "abc"));
    EXPECT_EQ(s.ReadAll(pushed), "abcdef");
    EXPECT_EQ(kind.m_nRequestState, CBaseService::kHistRequest);
    EXPECT_EQ(kind.Calls("OnReceiveNodeData "), std::vector<std::string>{"OnReceiveNodeData 3-513-6-1"});
    DeliverNodeDataSeg(kind, SegmentAnswer(history, hInfo, true, "ABCD"));
    EXPECT_EQ(s.ReadAll(history), "ABCDEFGH");
    EXPECT_EQ(kind.m_nRequestState, 0);
    EXPECT_EQ(kind.Calls("OnHisNodeFinished"), std::vector<std::string>{"OnHisNodeFinished 3-513-5-1"});
    EXPECT_EQ(kind.Calls("OnReceiveNodeDataSeg 3-513-6").size(), 0u);
}

// The path must match in count too: a longer path that begins like the
// request's is another node.
TEST(CBaseService, ALongerPathThatBeginsLikeTheRequestPathIsAnotherNode)
{
    CServiceHarness s;
    const NodePath history{513, 5};
    auto& kind = HistoryKind(s, history);
    DeliverNodeDataSeg(kind, SegmentAnswer(NodePath{513, 5, 1}, {1, 3, kGrowing, 0, 0}, true, "abc"));
    EXPECT_EQ(kind.m_nRequestState, CBaseService::kHistRequest);
}

TEST(CBaseService, SegmentedDeltaPackedRecordsLandByteExact)
{
    CServiceHarness s;
    const NodePath path{515, 1, 3, 0};
    auto& kind = HistoryKind(s, path, 515);
    const NodeInfo info{7, 6, kPackedRecords, 100, 8};
    DeliverNodeDataSeg(kind, SegmentAnswer(path, info, false, Packed(Records({5, 6}))));
    DeliverNodeDataSeg(kind, SegmentAnswer(path, info, false, Packed(Records({3, 4}))));
    DeliverNodeDataSeg(kind, SegmentAnswer(path, info, true, Packed(Records({1, 2}))));
    EXPECT_EQ(s.ReadAll(path), Records({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(s.Info(path).sequence, 6);
    EXPECT_EQ(kind.m_nRequestState, 0);
}

// A growing node takes each piece only where its stored bytes end: after a
// stored prefix the segments continue it.
TEST(CBaseService, SegmentsContinueAStoredGrowingNode)
{
    CServiceHarness s;
    auto& kind = s.Kind(513);
    kind.Start();
    const NodePath path{513, 5, 1};
    kind.RequestNodeData(path, 0, 0, 1);
    DeliverNodeData(kind, NodeAnswer(path, {2, 4, kGrowing, 0, 0}, "ABCD"));
    const NodeInfo info{2, 10, kGrowing, 0, 0};
    DeliverNodeDataSeg(kind, SegmentAnswer(path, info, false, "IJ"));
    DeliverNodeDataSeg(kind, SegmentAnswer(path, info, true, "EFGH"));
    EXPECT_EQ(s.ReadAll(path), "ABCDEFGHIJ");
    EXPECT_EQ(kind.befores.back().sequence, 4);
}

TEST(CBaseService, SegmentsWhoseBytesDoNotMakeUpTheirSequenceAreNotStored)
{
    CServiceHarness s;
    const NodePath path{513, 5, 1};
    auto& kind = HistoryKind(s, path);
    const NodeInfo info{2, 12, kGrowing, 0, 0};
    DeliverNodeDataSeg(kind, SegmentAnswer(path, info, false, "IJKL"));
    DeliverNodeDataSeg(kind, SegmentAnswer(path, info, true, "ABCD")); // EFGH lost
    EXPECT_EQ(s.ReadAll(path), "");
    EXPECT_TRUE(kind.Calls("OnHisNodeFinished").empty());
    EXPECT_EQ(kind.m_nRequestState, 0) << "the answer is over: the request is finished";

    const NodeInfo tooShort{3, 2, kGrowing, 0, 0};
    DeliverNodeDataSeg(kind, SegmentAnswer(path, tooShort, true, "ABCD"));
    EXPECT_EQ(s.ReadAll(path), "");
    EXPECT_TRUE(kind.Calls("OnReceiveNodeData ").empty());
}

TEST(CBaseService, SegmentCollectionIsBoundedAndAnOverflowedAnswerIsDropped)
{
    CServiceHarness s;
    const NodePath path{513, 5, 1};
    auto& kind = HistoryKind(s, path);
    const auto session = std::make_shared<SegmentBudget>(10);
    const NodeInfo info{2, 12, kGrowing, 0, 0};
    DeliverNodeDataSeg(kind, SegmentAnswer(path, info, false, "IJKL"), session);
    DeliverNodeDataSeg(kind, SegmentAnswer(path, info, false, "EFGH"), session);
    DeliverNodeDataSeg(kind, SegmentAnswer(path, info, false, "ABCD"), session); // 12 bytes: over the limit
    EXPECT_EQ(session->Held(), 0u) << "what the dropped answer held is free again";
    DeliverNodeDataSeg(kind, SegmentAnswer(path, info, true, ""), session);
    EXPECT_EQ(s.ReadAll(path), "");
    EXPECT_EQ(kind.m_nRequestState, 0);
    EXPECT_EQ(kind.Calls("OnReceiveNodeDataSeg").size(), 3u) << "two collected segments and the end mark";

    // The room is free again for the next answer.
    DeliverNodeDataSeg(kind, SegmentAnswer(path, {2, 4, kGrowing, 0, 0}, true, "ABCD"), session);
    EXPECT_EQ(s.ReadAll(path), "ABCD");
    EXPECT_EQ(session->Held(), 0u);

    // Too many answers open at once: the segment of one more path is dropped.
    kind.m_nSegmentPathLimit = 2;
    for (std::uint16_t i = 1; i <= 3; ++i)
        kind.RequestNodeDataSeg(NodePath{513, 7, i}, 0, 0, 0);
    for (std::uint16_t i = 1; i <= 3; ++i)
        DeliverNodeDataSeg(kind, SegmentAnswer(NodePath{513, 7, i}, {1, 2, kGrowing, 0, 0}, false, "b"));
    for (std::uint16_t i = 1; i <= 3; ++i)
        DeliverNodeDataSeg(kind, SegmentAnswer(NodePath{513, 7, i}, {1, 2, kGrowing, 0, 0}, true, "a"));
    EXPECT_EQ(s.ReadAll(NodePath{513, 7, 1}), "ab");
    EXPECT_EQ(s.ReadAll(NodePath{513, 7, 2}), "ab");
    EXPECT_EQ(s.ReadAll(NodePath{513, 7, 3}), "") << "its first segment was dropped";
}

// Mended: each service kept up to 128 MiB of segments, so one server
// answering in segments made the driver hold twice its whole budget through
// one service, and more through each further one. A session's services now
// hold at most the codecs' 16 MiB of segments together: one answer past it,
// or two answers of two services of one session that add up past it, are
// dropped with a line; another session has its own room.
TEST(CBaseService, TheSegmentsOfOneSessionsServicesStayWithinTheCodecsBoundTogether)
{
    CServiceHarness s;
    auto& first = s.Kind(513);
    auto& second = s.Kind(514);
    first.Start();
    second.Start();
    const NodePath one{513, 9, 1}, two{514, 9, 1}, three{514, 9, 2};
    first.RequestNodeDataSeg(one, 0, 0, 0);
    second.RequestNodeDataSeg(two, 0, 0, 0);
    second.RequestNodeDataSeg(three, 0, 0, 0);
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    const std::string piece(kPiece, 'x');
    // A growing node whose answer brings `pieces` pieces and one byte.
    auto growing = [&](int pieces) {
        return NodeInfo{1, static_cast<std::int32_t>(pieces * kPiece + 1), kGrowing, 0, 0};
    };
    const auto session = std::make_shared<SegmentBudget>(SegmentBudget::kSessionLimit);
    const logcheck::CLogLines log;

    // One answer of 17 MiB: dropped at its 17th MiB.
    for (int i = 0; i < 17; ++i)
        DeliverNodeDataSeg(first, SegmentAnswer(one, growing(17), false, piece), session);
    DeliverNodeDataSeg(first, SegmentAnswer(one, growing(17), true, "a"), session);
    EXPECT_EQ(s.ReadAll(one), "");
    EXPECT_EQ(session->Held(), 0u);

    // 9 MiB open on one service and 9 MiB on another of the same session: the
    // second answer is dropped, the first is stored whole.
    for (int i = 0; i < 9; ++i)
        DeliverNodeDataSeg(first, SegmentAnswer(one, growing(9), false, piece), session);
    for (int i = 0; i < 9; ++i)
        DeliverNodeDataSeg(second, SegmentAnswer(two, growing(9), false, piece), session);
    EXPECT_LE(session->Held(), SegmentBudget::kSessionLimit);
    // Another session's answer to the same service has room of its own.
    const auto other = std::make_shared<SegmentBudget>(SegmentBudget::kSessionLimit);
    DeliverNodeDataSeg(second, SegmentAnswer(three, growing(1), false, piece), other);
    DeliverNodeDataSeg(second, SegmentAnswer(three, growing(1), true, "a"), other);
    DeliverNodeDataSeg(first, SegmentAnswer(one, growing(9), true, "a"), session);
    DeliverNodeDataSeg(second, SegmentAnswer(two, growing(9), true, "a"), session);
    EXPECT_EQ(s.ReadAll(one).size(), 9 * kPiece + 1);
    EXPECT_EQ(s.ReadAll(two), "");
    EXPECT_EQ(s.ReadAll(three).size(), kPiece + 1);
    EXPECT_EQ(session->Held(), 0u);
    EXPECT_EQ(other->Held(), 0u);
    const std::string& lines = log.Since();
    EXPECT_NE(lines.find("service 513: segments of 3-513-9-1 overflow the 16777216 bytes its session keeps"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("service 514: segments of 3-514-9-1 overflow"), std::string::npos) << lines;
}

// ---------------------------------------------------------------------------
// Answers on paths never asked for

// Only answers on paths asked for with 102, 103 or 105 are stored: a server
// that floods others fills neither the store nor the node tree, and the
// service hears nothing of them; the dropped answers are counted.
TEST(CBaseService, AnswersOnPathsNeverAskedForAreDroppedAndCounted)
{
    CServiceHarness s;
    auto& kind = s.Kind(513);
    kind.Start();
    const NodePath once{513, 9, 11}, pushed{513, 9, 12}, segmented{513, 9, 13};
    kind.RequestNodeData(once, 0, 0, 0);
    kind.RequestNodeData(pushed, 0, 0, 1);
    kind.RequestNodeDataSeg(segmented, 0, 0, 0);
    constexpr int kFlood = 2000;
    for (int n = 1; n <= kFlood; ++n) {
        const NodePath never{513, 0xFFF0, static_cast<std::uint16_t>(n)};
        DeliverNodeData(kind, NodeAnswer(never, {1, 3, kGrowing, 0, 0}, "abc"));
        DeliverNodeDataSeg(kind, SegmentAnswer(never, {1, 3, kGrowing, 0, 0}, true, "abc"));
        kind.ReceiveInvalidNode(never);
    }
    EXPECT_EQ(kind.UnaskedAnswers(), 3u * kFlood);
    EXPECT_TRUE(kind.Calls("OnReceive").empty());
    EXPECT_EQ(s.ReadAll({513, 0xFFF0, 1}), "");
    EXPECT_EQ(s.Info({513, 0xFFF0, kFlood}).version, 0);
    // A longer or shorter path than the one asked for is another node.
    DeliverNodeData(kind, NodeAnswer({513, 9, 11, 1}, {1, 3, kGrowing, 0, 0}, "abc"));
    DeliverNodeData(kind, NodeAnswer({513, 9}, {1, 3, kGrowing, 0, 0}, "abc"));
    EXPECT_EQ(kind.UnaskedAnswers(), 3u * kFlood + 2);

    DeliverNodeData(kind, NodeAnswer(once, {1, 3, kGrowing, 0, 0}, "abc"));
    DeliverNodeData(kind, NodeAnswer(pushed, {1, 3, kGrowing, 0, 0}, "abc"));
    DeliverNodeData(kind, NodeAnswer(pushed, {1, 6, kGrowing, 0, 0}, "def")); // a later push
    DeliverNodeDataSeg(kind, SegmentAnswer(segmented, {1, 3, kGrowing, 0, 0}, true, "xyz"));
    EXPECT_EQ(s.ReadAll(once), "abc");
    EXPECT_EQ(s.ReadAll(pushed), "abcdef");
    EXPECT_EQ(s.ReadAll(segmented), "xyz");
    EXPECT_EQ(kind.Calls("OnReceiveNodeData").size(), 4u);
    EXPECT_EQ(kind.UnaskedAnswers(), 3u * kFlood + 2);
}

// A companion's answers reach its main service under the main service's id
// (product 61): what the companion asked for is taken there.
TEST(CBaseService, AMainServiceTakesTheAnswersToItsCompanionsRequests)
{
    CServiceHarness s;
    auto& main = s.Kind(3);
    auto& companion = s.Kind(103);
    main.Start();
    companion.Start();
    companion.RequestNodeData({103, 0x7003, 600}, 0, 0, 1);
    DeliverNodeData(main, NodeAnswer({3, 0x7003, 600}, {1, 3, kGrowing, 0, 0}, "abc"));
    DeliverNodeData(main, NodeAnswer({3, 0x7003, 601}, {1, 3, kGrowing, 0, 0}, "abc"));
    EXPECT_EQ(s.ReadAll({3, 0x7003, 600}), "abc");
    EXPECT_EQ(s.ReadAll({3, 0x7003, 601}), "");
    EXPECT_EQ(main.UnaskedAnswers(), 1u);
}
