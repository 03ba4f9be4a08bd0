// The mainland service core: the start requests with their push flags, the
// node dispatch, the code table (the main index, the notices, bounded texts,
// the download resume), the market-level lists, clearing stored data,
// segmented history and stop. A real node store; requests reach a loopback
// quote server; frames are read back with hostsim's decoders.
#include "foundation/codec/XorBlock.h"
#include "services/mainland/CSHService.h"
#include "services/mainland/MainlandServices.h"
#include "services/mainland/tests/MainlandTestSupport.h"
#include "session/ContentRequests.h"
#include "session/tests/FakeDownloadResume.h"
#include "settings/CServiceFactory.h"
#include "testsupport/CodecTestUtil.h"
#include "testsupport/LogLineCheck.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace mltest;

namespace {

// Keeps the frame's own order and skips records of other items, so a caller can check both which
// stocks a frame names and how they are sorted.
std::vector<std::int32_t> IdentityCodes(const DecodedFrame& frame)
{
    std::vector<std::int32_t> codes;
    for (const auto& r : frame.records)
        if (r.Text("item") == "identity")
            codes.push_back(static_cast<std::int32_t>(r.Int("code")));
    return codes;
}

// Only puts the rows in the store, under version 1; the service sees nothing until the test calls
// Arrived for the same path. A last part of 0xFFFF is the whole table and 0xFFFE its update. A
// later piece of the same node takes the next sequence, as the tests do with 2.
void StoreCodeTable(Harness& m, std::uint16_t last, const std::vector<CodeRow>& rows,
                    std::int32_t sequence = 1)
{
    m.StorePiece(NodePath{static_cast<std::uint16_t>(m.service->m_nServiceID), last}, 1, sequence,
                 CodeTableBytes(rows));
}

// Stands in for the history service: it derives from CBaseService so that the session can hold it
// under a service id, and it keeps repeated ids, so a test can count the notices as well as see
// them.
class CFakeMarketHistory : public CBaseService, public IMarketHistoryRequests
{
public:
    using CBaseService::CBaseService;
    void AddMarketRequest(std::int32_t serviceId) override { markets.push_back(serviceId); }
    std::vector<std::int32_t> markets;
};

} // namespace

TEST(CSHService, StartRequestsInOrderWithTheirPushFlags)
{
    {
        Harness m(513);
        // Each entry reads as command, path, version and sequence. The first number of a path is
        // its count of parts: 3-513-65535-61446 has three, the last being 0xF006.
        EXPECT_EQ(m.Requests(7), (std::vector<std::string>{
                                     "103 2-513-65534 v0 s0",
                                     "103 2-513-65535 v0 s0",
                                     "103 3-513-65535-65534 v0 s0",
                                     "102 3-513-65535-65535 v0 s0",
                                     "103 3-513-65535-61446 v0 s0",
                                     "103 4-513-65535-61445-65534 v0 s0",
                                     "103 4-513-65535-61445-65535 v0 s0",
                                 }));
        // One less than the seven requests: the node asked for with command 102 is not kept as a
        // push path, so Stop has no cancel to send for it.
        EXPECT_EQ(m.service->m_vecPushPaths.size(), 6u);
    }
    {
        // 515 has no market lists; code tables resume from what is stored.
        CServiceHarness s;
        ASSERT_TRUE(s.Connect());
        // Version 4 and sequence 9 must come back in the request for this node as v4 s9. The basic
        // snapshot on the next line is stored with the same numbers, yet is asked for with v0 s0.
        s.store.SetDataByPath(NodePath{515, 0xFFFF}, 4, 9, kPieces, 1, "x", 0);
        s.store.SetDataByPath(NodePath{515, 0xFFFF, 0xFFFF}, 4, 9, kPieces, 1, "x", 0);
        auto& service = s.Add<CSHService>(515);
        service.Start();
        // Both waits are needed before the packets are read: the requests travel over a real
        // loopback connection, and one 102 and three 103 make up the four expected.
        ASSERT_TRUE(s.WaitFor(CmdNodeData, 1));
        ASSERT_TRUE(s.WaitFor(CmdNodeDataEx, 3));
        std::vector<std::string> seen;
        for (const auto& packet : s.peer.packets) {
            // The packet holds the command at byte 8, the version at 12 and the sequence at 16.
            // Packets with other commands are passed over, so they cannot disturb the expected
            // order.
            const auto command = Int32At(packet, 8);
            if (command == CmdNodeData || command == CmdNodeDataEx)
                seen.push_back(std::to_string(command) + " " + RequestedPath(packet).ToString() + " v" +
                               std::to_string(Int32At(packet, 12)) + " s" +
                               std::to_string(Int32At(packet, 16)));
        }
        EXPECT_EQ(seen,
                  (std::vector<std::string>{"103 2-515-65534 v0 s0", "103 2-515-65535 v4 s9",
                                            "103 3-515-65535-65534 v0 s0", "102 3-515-65535-65535 v0 s0"}));
        // The stored basic snapshot was deleted before it was asked for again.
        EXPECT_EQ(s.ReadAll(NodePath{515, 0xFFFF, 0xFFFF}), "");
    }
}

TEST(CSHService, CodeTableUpdateBeforeTheWholeNodeChangesNothingAfterItEachUpdateResendsTheMap)
{
    Harness m(515);
    // The update arrives first here. Its row is not lost: it stays in the store and joins the map
    // once the whole node is there.
    StoreCodeTable(m, 0xFFFE, {{7, "U", "000007"}});
    m.Arrived(NodePath{515, 0xFFFE});
    EXPECT_TRUE(m.service->m_mapStkInfo.empty());
    EXPECT_TRUE(m.Frames(303, 1).empty());
    EXPECT_EQ(m.s.h.downloads.listFills, 0);

    StoreCodeTable(m, 0xFFFF, {{1, "A", "000001"}, {5, "B", "000005"}});
    m.Arrived(NodePath{515, 0xFFFF});
    // Codes 1 and 5 come from the whole node and 7 from the update stored earlier, although only
    // the whole node was announced this time.
    EXPECT_EQ(m.service->m_mapStkInfo.size(), 3u);
    EXPECT_EQ(m.service->m_bCodeTableLoaded, 1);
    EXPECT_EQ(m.s.h.downloads.listFills, 1);
    EXPECT_EQ(m.s.h.downloads.marketAdds, (std::vector<int>{515}));
    auto tables = m.Frames(303, 1);
    ASSERT_EQ(tables.size(), 1u);
    ASSERT_EQ(tables[0].records.size(), 3u);
    // Code 7 was stored first but comes last, after 1 and 5.
    EXPECT_EQ(tables[0].records[2].Text("L"), "000007");

    // A later update: the whole map again; codes no longer listed stay.
    StoreCodeTable(m, 0xFFFF, {{1, "A2", "000001"}}, 2);
    StoreCodeTable(m, 0xFFFE, {{9, "N", "000009"}}, 2);
    // Only the update is announced, yet the new name A2 from the whole node must show too: a merge
    // reads both nodes again. Codes 5 and 7 stay and 9 is added, which makes four.
    m.Arrived(NodePath{515, 0xFFFE});
    EXPECT_EQ(m.service->m_mapStkInfo.size(), 4u);
    EXPECT_EQ(m.service->GetStkInfo(1).name, "A2");
    EXPECT_EQ(m.service->GetStkInfoByLabel("000009").code, 9);
    // The host was not cleared in between, so the count of 2 is the first table plus this one.
    EXPECT_EQ(m.Frames(303, 1).size(), 2u);
    EXPECT_EQ(m.s.h.downloads.listFills, 2);
}

TEST(CSHService, NamesAndLabelsAreCopiedBounded)
{
    Harness m(515);
    // Fields without a terminating zero: 32 name bytes, 10 label bytes.
    StoreCodeTable(m, 0xFFFF, {{3, std::string(32, 'N'), std::string(10, 'L')}});
    m.Arrived(NodePath{515, 0xFFFF});
    const StkInfo info = m.service->GetStkInfo(3);
    // The last byte of each field is kept for the terminating zero, so 32 name bytes give 31
    // characters and 10 label bytes give 9. Reading on to a zero would run into the next field.
    EXPECT_EQ(info.name, std::string(31, 'N'));
    EXPECT_EQ(info.label, std::string(9, 'L'));
}

TEST(CSHService, Service514TakesItsMainIndexOnceAndAsksForItsSnapshotNodes)
{
    Harness m(514);
    // With no main index set, the service has to take it from the code table, which is the case
    // under test.
    m.service->m_nMainIndex = 0;
    const auto before = m.Requests(7).size();
    StoreCodeTable(m, 0xFFFF, {{399001, "I", "399001"}});
    m.Arrived(NodePath{514, 0xFFFF});
    auto requests = m.Requests(before + 2);
    ASSERT_EQ(requests.size(), before + 2);
    // A code is split into two 16-bit path parts, the low one first: 399001 = 6 * 65536 + 5785,
    // hence 5785-6.
    EXPECT_EQ(requests[before], "103 4-514-5785-6-65534 v0 s0");
    EXPECT_EQ(requests[before + 1], "102 4-514-5785-6-65535 v0 s0");
    EXPECT_EQ(m.service->m_nMainIndex, 399001);
    EXPECT_EQ(m.service->m_mapStkSnapshot.size(), 1u);

    m.Arrived(NodePath{514, 0xFFFF});
    // Lets pending events run before the count, so that a request sent by the second arrival would
    // have a chance to show.
    QCoreApplication::processEvents();
    EXPECT_EQ(m.Requests().size(), before + 2);
}

TEST(CSHService, TheMarketHistoryServiceIsToldOfEachCodeTable)
{
    Harness m(513);
    auto& history = m.s.Add<CFakeMarketHistory>(3073);
    StoreCodeTable(m, 0xFFFF, {{600000, "A", "600000"}});
    m.Arrived(NodePath{513, 0xFFFF});
    // The same table arrives again without a change and is still reported, so the notice follows
    // the arrival and not a difference in the rows.
    m.Arrived(NodePath{513, 0xFFFF});
    EXPECT_EQ(history.markets, (std::vector<std::int32_t>{513, 513}));
}

TEST(CSHService, ARestoredServiceResumesTheDownloadOnceAndOnlyToStartOrContinue)
{
    for (const auto& c : DownloadResumeCases()) {
        // Declared before the harness, which holds a pointer to it, so that it is destroyed after
        // the service. Each case gets a new pair, because the resume happens once in a service's
        // life.
        CFakeDownloadResume resume;
        c.Prepare(resume);
        Harness m(515, MainlandServiceSetup{&resume});
        m.service->m_restore = c.restore;
        StoreCodeTable(m, 0xFFFF, {{1, "A", "1"}});
        // Three arrivals, so that a resume repeated with each code table would show up as extra
        // actions.
        for (int i = 0; i < 3; ++i)
            m.Arrived(NodePath{515, 0xFFFF});
        EXPECT_EQ(resume.actions, c.actions) << c.what;
    }
}

TEST(CSHService, ClearLocalDataDeletesTheNodesOfTheKind)
{
    struct Case
    {
        std::int32_t kind;
        std::vector<std::uint16_t> deleted;
    };
    // Kind 0xF000 also takes 0xF007 and 0xF008 with it, while 0xF007 given as the kind deletes
    // nothing. The last three cases hold kinds that must leave the store untouched.
    const std::vector<Case> cases = {
        {0xF000, {0xF000, 0xF007, 0xF008}},
        {0xF001, {0xF001}},
        {0xF003, {0xF003}},
        {0xF004, {0xF004}},
        {0xF005, {0xF005}},
        {0xF006, {}},
        {0xFFFF, {}},
        {0xF007, {}},
    };
    const std::vector<std::uint16_t> all = {0xF000, 0xF001, 0xF002, 0xF003, 0xF004,
                                            0xF005, 0xF006, 0xF007, 0xF008, 0xFFFF};
    for (const auto& c : cases) {
        Harness m(515);
        // Path parts 1 and 0 are the low and high half of code 1, the stock passed to
        // ClearLocalData below. One 8-byte record is enough to make the node read as not empty.
        for (auto k : all)
            m.StoreRecords(NodePath{515, 1, 0, k}, 3, 10, 8, std::string(8, '\x01'));
        m.service->ClearLocalData(1, c.kind);
        // Goes through all ten nodes and not just the deleted ones, so a kind that removes too
        // much fails as well.
        for (auto k : all) {
            const bool gone = std::find(c.deleted.begin(), c.deleted.end(), k) != c.deleted.end();
            EXPECT_EQ(m.s.ReadAll(NodePath{515, 1, 0, k}).empty(), gone) << c.kind << " " << k;
        }
    }
}

TEST(CSHService, TheOutstandingRequestIsFinishedByItsNodeOrItsInvalidAnswer)
{
    Harness m(515);
    const NodePath tick{515, 1, 0, 0xF000};
    const NodePath other{515, 2, 0, 0xF000};
    // Sets by hand what a sent request leaves behind. State and path belong together: the answer
    // is matched by path, and a match resets the state and, as checked below, empties the path.
    auto outstanding = [&](const NodePath& path) {
        m.service->m_nRequestState = CBaseService::kTickRequest;
        m.service->SetRequestPath(path);
    };
    outstanding(tick);
    m.Arrived(other);
    EXPECT_EQ(m.service->m_nRequestState, CBaseService::kTickRequest);
    m.Arrived(tick);
    EXPECT_EQ(m.service->m_nRequestState, CBaseService::kNoRequest);
    EXPECT_TRUE(m.service->m_requestPath.empty());

    outstanding(tick);
    m.service->OnReceiveInvalidNode(other);
    EXPECT_EQ(m.service->m_nRequestState, CBaseService::kTickRequest);
    m.service->OnReceiveInvalidNode(tick);
    EXPECT_EQ(m.service->m_nRequestState, CBaseService::kNoRequest);

    // The market finance node is never a request's path.
    const NodePath finance{515, 0xFFFF, 0xF005, 0xFFFE};
    // The path matches the outstanding one exactly and the state must still not change, which
    // shows that this node is left out before the paths are compared.
    outstanding(finance);
    m.service->OnReceiveInvalidNode(finance);
    EXPECT_EQ(m.service->m_nRequestState, CBaseService::kTickRequest);
    EXPECT_TRUE(m.Frames().empty());
}

TEST(CSHService, ShortAndUnknownPathsAreIgnored)
{
    Harness m(515);
    // The paths have one, three, three, four and five parts: too short, an unknown list of the
    // market, an unknown kind of a stock, and a known kind with one part too many.
    for (const NodePath& path : {NodePath{515}, NodePath{515, 1, 0}, NodePath{515, 0xFFFF, 0x1234},
                                 NodePath{515, 1, 0, 0x1234}, NodePath{515, 1, 0, 0xF000, 9}})
        m.service->OnReceiveNodeData(path, {}, {});
    m.service->OnReceiveNodeDataSeg(NodePath{515, 1, 0}, NodeInfo{1, 1, 0, 0, 28}, "x");
    EXPECT_TRUE(m.Frames().empty());
}

TEST(CSHService, SegmentedHistoryDecodesItsChainWithTheSegmentsRecordSize)
{
    Harness m(515);
    m.service->m_hist.from = 0;
    // Nine int32: three 12-byte records. The bar reads the first 28 bytes.
    const std::int32_t plain[9] = {1704159000, 10100, 10500, 9900, 10200, 7000, 1, 2, 3};
    std::string records;
    for (auto v : plain)
        records += Le32(static_cast<std::uint32_t>(v));
    std::string chained = records;
    // Each block after the first is XORed with the plain block before it, so decoding must run
    // forward, using each block just restored. The source is the untouched copy, so the direction
    // of this loop does not matter.
    for (int i = 2; i >= 1; --i)
        XorBlock(12, records.data() + (i - 1) * 12, chained.data() + i * 12);
    const NodePath path{515, 1, 0, 0xF003};
    // The last field of NodeInfo is the record size, 12 here. Undoing the chain in steps of 28,
    // the size of a bar, would give wrong numbers from the fourth int32 on.
    m.service->OnReceiveNodeDataSeg(path, NodeInfo{1, 1, 0, 0, 12}, Packed(chained));
    auto bars = m.Frames(303, 259);
    ASSERT_EQ(bars.size(), 1u);
    // The 36 bytes hold one full bar of 28, and the 8 left over make none. The other record comes
    // before the bar, which is why the bar is read at index 1.
    ASSERT_EQ(bars[0].records.size(), 2u);
    const auto& bar = bars[0].records[1];
    // Prices are stored as thousandths: 10100 is 10.1.
    EXPECT_EQ(bar.Price("open"), 10.1);
    EXPECT_EQ(bar.Price("high"), 10.5);
    EXPECT_EQ(bar.Price("low"), 9.9);
    EXPECT_EQ(bar.Price("close"), 10.2);
    EXPECT_EQ(bar.Int("volume"), 7000);

    // An empty segment: the stored records, as they are.
    m.ClearHost();
    std::string stored;
    // Each stored record is 28 bytes: six int32 and a float, written by its bit pattern. They
    // carry no XOR chain, so running the chain decoder over them would spoil the second bar.
    for (std::int32_t t : {1704159000, 1704245400}) {
        for (std::int32_t v : {t, 10000, 11000, 9000, 10500, 100})
            stored += Le32(static_cast<std::uint32_t>(v));
        stored += Le32(std::bit_cast<std::uint32_t>(1000.0f));
    }
    m.StoreRecords(path, 1, 1704245400, 28, stored);
    m.service->OnReceiveNodeDataSeg(path, NodeInfo{1, 1704245400, 0, 0, 28}, "");
    bars = m.Frames(303, 259);
    ASSERT_EQ(bars.size(), 1u);
    // Two stored bars and the leading record.
    EXPECT_EQ(bars[0].records.size(), 3u);

    // A record size of 0, one above the data, a block that does not unpack: dropped.
    m.ClearHost();
    // The data unpacks to 36 bytes, so a record size of 40 does not fit even once, and 0 could not
    // step through it at all.
    m.service->OnReceiveNodeDataSeg(path, NodeInfo{1, 1, 0, 0, 0}, Packed(chained));
    m.service->OnReceiveNodeDataSeg(path, NodeInfo{1, 1, 0, 0, 40}, Packed(chained));
    m.service->OnReceiveNodeDataSeg(path, NodeInfo{1, 1, 0, 0, 12}, "not a block");
    EXPECT_TRUE(m.Frames().empty());
}

TEST(CSHService, MarketFinanceMergesTheUpdateByCodeInAscendingOrder)
{
    Harness m(513);
    // Builds a record of 232 bytes, the code and the time first and the rest zero. The codes are
    // stored out of order on purpose, 3 before 2 and 3 before 1, so the ascending result must come
    // from the merge.
    auto record = [](std::int32_t code, std::int32_t time) {
        std::string r = Le32(static_cast<std::uint32_t>(code)) + Le32(static_cast<std::uint32_t>(time));
        r.resize(232, '\0');
        return r;
    };
    m.StorePiece(NodePath{513, 0xFFFF, 0xF005, 0xFFFE}, 1, 1, record(3, 1704067200) + record(2, 1704067200));
    m.Arrived(NodePath{513, 0xFFFF, 0xF005, 0xFFFE});
    EXPECT_TRUE(m.Frames().empty()); // before the whole node

    m.StorePiece(NodePath{513, 0xFFFF, 0xF005, 0xFFFF}, 1, 1, record(3, 1672531200) + record(1, 1672531200));
    m.Arrived(NodePath{513, 0xFFFF, 0xF005, 0xFFFF});
    auto frames = m.Frames(303, 261);
    ASSERT_EQ(frames.size(), 1u);
    // Stock 3 is in both nodes but appears once.
    EXPECT_EQ(IdentityCodes(frames[0]), (std::vector<std::int32_t>{1, 2, 3}));
    // Stock 3 carries the update's record (2024-01-01).
    EXPECT_EQ(frames[0].records.back().Int("date"), 20240101);
}

// The finance of a market too large to unpack within the codecs' budget: the
// market is named once, with its stocks and that the host gets no finance of
// it, not only as a block and a node refused; reading it again says no more.
TEST(CSHService, AMarketWhoseFinancePassesTheBudgetIsNamedOnce)
{
    Harness m(513);
    // Filled directly, without a code table: the message counts the stocks of this map, and three
    // entries give the "3 stocks" expected below.
    for (std::int32_t code : {600000, 600036, 600050})
        m.service->m_mapStkInfo[code] = StkInfo{code, "", std::to_string(code), ""};
    std::string record = Le32(600000) + Le32(1704067200);
    record.resize(232, 'f');
    // 20 MiB is 20971520 bytes, past the budget of 16777216, while the compressed stream itself
    // stays small.
    const std::size_t declared = std::size_t{20} << 20;
    const std::string stream = codec_test::DeflateRepeated(record, declared);
    // The block is laid out by hand: compressed size, unpacked size, the stream and one closing
    // zero byte. It is stored below as it is, since it has to be refused for its size and not for
    // a broken layout.
    const std::string block = Le32(static_cast<std::uint32_t>(stream.size())) +
                              Le32(static_cast<std::uint32_t>(declared)) + stream + std::string(1, '\0');
    const NodePath whole{513, 0xFFFF, 0xF005, 0xFFFF};
    m.s.store.SetDataByPath(whole, 1, 1, kPieces, 1, block, 0);
    logcheck::CLogLines lines;
    m.Arrived(whole);
    // The update node triggers a read of the whole node too, so the three arrivals give three
    // chances to log the line again.
    m.Arrived(NodePath{513, 0xFFFF, 0xF005, 0xFFFE});
    m.Arrived(whole);
    EXPECT_TRUE(m.Frames(303, 261).empty());
    const std::string& text = lines.Since();
    const std::string line =
        "its finance node " + whole.ToString() + " of " + std::to_string(block.size()) +
        " bytes would unpack past the budget of 16777216 bytes; the host will not get the "
        "finance of its 3 stocks";
    const auto at = text.find(line);
    EXPECT_NE(at, std::string::npos) << text;
    // Searches backwards from the found line, so the market's name has to stand before it in the
    // log.
    EXPECT_NE(text.rfind("market 513 (", at), std::string::npos) << text;
    EXPECT_EQ(text.find("its finance node", at + 1), std::string::npos) << "once:\n" << text;
    EXPECT_EQ(text.find("does not unpack"), std::string::npos) << text;
}

TEST(CSHService, CodeValueListGoesOutAsSubType512)
{
    Harness m(769);
    // Three pairs of code and value, 8 bytes each, and four stray bytes at the end that must not
    // become a fourth record.
    m.StorePiece(NodePath{769, 0xFFFF, 0xF006}, 1, 1,
                 Le32(600000) + Le32(70000) + Le32(600036) + Le32(5) + Le32(600050) + Le32(16777217) +
                     "abcd");
    m.Arrived(NodePath{769, 0xFFFF, 0xF006});
    auto frames = m.Frames(303, 512);
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(frames[0].records.size(), 3u);
    EXPECT_EQ(frames[0].records[0].Int("code"), 600000);
    EXPECT_EQ(frames[0].records[0].Int("value"), 70000);
    EXPECT_EQ(frames[0].records[1].Int("value"), 5);
    // Each value passes through a 32-bit float: 2^24 + 1 has no float of its own.
    EXPECT_EQ(frames[0].records[2].Int("value"), 16777216);

    // Nothing stored (or nothing that unpacks): nothing sent.
    m.ClearHost();
    // Written straight to the store, so the bytes stay a block that cannot be unpacked.
    m.s.store.SetDataByPath(NodePath{769, 0xFFFF, 0xF006}, 2, 1, kPieces, 1, "bad block", 0);
    m.Arrived(NodePath{769, 0xFFFF, 0xF006});
    EXPECT_TRUE(m.Frames().empty());
}

TEST(CSHService, StopCancelsThePushedPathsAndSendsTheNameMessage)
{
    Harness m(513);
    StoreCodeTable(m, 0xFFFF, {{1, "Index", "000001"}});
    m.Arrived(NodePath{513, 0xFFFF});
    // Nine requests so far: seven from the start and two for the snapshot of the main index, sent
    // when the code table arrived.
    const auto before = m.Requests(9).size();
    // Puts an entry in the set, so that finding it empty after Stop means something.
    m.service->m_setTickDelivered.insert(1);
    m.ClearHost();
    m.service->Stop();
    // Seven cancels: the six push paths of the start and the pushed snapshot node of the main
    // index, 1, as 4-513-1-0-65534. Its partner ending in 65535 gets no cancel.
    auto requests = m.Requests(before + 7);
    std::vector<std::string> removed(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end());
    // Sorted on both sides, so the test does not depend on the order in which the paths are
    // cancelled.
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed,
              (std::vector<std::string>{"104 2-513-65534", "104 2-513-65535", "104 3-513-65535-61446",
                                        "104 3-513-65535-65534", "104 4-513-1-0-65534",
                                        "104 4-513-65535-61445-65534", "104 4-513-65535-61445-65535"}));
    EXPECT_TRUE(m.service->m_setTickDelivered.empty());
    // After a stop, an update node must again wait for the whole code table before it counts.
    EXPECT_EQ(m.service->m_bCodeTableWholeSeen, 0);
    auto names = m.Frames(303, 1042);
    ASSERT_EQ(names.size(), 1u);
}

TEST(CSHService, TheFactoryMakesTheMainlandClassesByServiceId)
{
    CServiceFactory factory;
    RegisterMainlandServices(factory);
    CSessionHarness h;
    for (std::int32_t id : {513, 514, 515, 769, 770, 775, 776, 777}) {
        auto service = factory.Create(id, h.context);
        ASSERT_TRUE(service) << id;
        EXPECT_NE(dynamic_cast<CSHService*>(service.get()), nullptr) << id;
        EXPECT_EQ(service->m_nServiceID, id);
    }
    // The main index depends on the service id: 770 starts with 399001, while 514 is shown above
    // taking the same code from its table.
    EXPECT_EQ(factory.Create(513, h.context)->m_nMainIndex, 1);
    EXPECT_EQ(factory.Create(770, h.context)->m_nMainIndex, 399001);
}

TEST(CSHService, ACodeTableThatFailsToMergeLeavesTheStockMapAsItWas)
{
    Harness m(515);
    StoreCodeTable(m, 0xFFFF, {{1, "A", "1"}, {2, "B", "2"}});
    m.Arrived(NodePath{515, 0xFFFF});
    ASSERT_EQ(m.service->m_mapStkInfo.size(), 2u);
    m.ClearHost();
    // The whole node and the update hold two records each, so either fits the limit of 3 and only
    // the four together pass it. The merge must fail before the live map is touched.
    m.service->m_nMaxCodeTableRecords = 3;
    StoreCodeTable(m, 0xFFFE, {{3, "C", "3"}, {4, "D", "4"}});
    m.Arrived(NodePath{515, 0xFFFE});
    EXPECT_EQ(m.service->m_mapStkInfo.size(), 2u);
    EXPECT_TRUE(m.Frames().empty());
}

// Making the host whole of its code tables: the code table, the code-value
// list and the market finance go again at once, as they went, while the link
// is congested too; nothing before the code table came, and no quote waits.
TEST(CSHService, MakeWholeSendsTheCodeTableAndItsListsAgainAtOnce)
{
    Harness m(513);
    m.service->MakeWhole(kEveryPeer, link_loss::kLostStates);
    EXPECT_TRUE(m.Frames().empty()) << "no code table yet";

    StoreCodeTable(m, 0xFFFF, {{1, "A", "000001"}, {5, "B", "000005"}});
    m.Arrived(NodePath{513, 0xFFFF});
    m.StorePiece(NodePath{513, 0xFFFF, 0xF006}, 1, 1, Le32(600000) + Le32(70000));
    m.Arrived(NodePath{513, 0xFFFF, 0xF006});
    std::string finance = Le32(3) + Le32(1672531200);
    finance.resize(232, '\0');
    m.StorePiece(NodePath{513, 0xFFFF, 0xF005, 0xFFFF}, 1, 1, finance);
    m.Arrived(NodePath{513, 0xFFFF, 0xF005, 0xFFFF});
    // Reduces each frame to its kind and sub-type in the order sent, so one comparison covers what
    // was sent, how often and in which order.
    auto kinds = [&] {
        std::vector<std::pair<std::int32_t, std::int32_t>> out;
        for (const auto& frame : m.Frames())
            out.emplace_back(frame.kind, frame.subType);
        return out;
    };
    const std::vector<std::pair<std::int32_t, std::int32_t>> lists = {{303, 1}, {303, 512}, {303, 261}};
    ASSERT_EQ(kinds(), lists);
    // A copy, because ClearHost empties the host's messages before the second round is compared
    // with them.
    const auto first = m.s.h.host.messages;

    m.ClearHost();
    // Congestion is what would make quotes wait; the lists must pass it by, and the empty waiting
    // queue at the end shows that nothing was put off.
    m.s.h.host.congested = true;
    m.service->MakeWhole(kEveryPeer, link_loss::kLostStates);
    EXPECT_EQ(kinds(), lists);
    ASSERT_EQ(m.s.h.host.messages.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(m.s.h.host.messages[i].first, first[i].first) << i;
    EXPECT_EQ(m.service->m_waitingQuotes.Size(), 0u);
    EXPECT_FALSE(m.service->m_waitingQuotes.WaitsForLink());
}
