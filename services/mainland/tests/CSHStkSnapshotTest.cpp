// The mainland quote object: the 112-byte record of the basic node, the XOR
// deltas of the update node, the per-stock chain (sequences, version, gaps)
// and a basic node that cannot be loaded. Nodes live in a real node store;
// node requests reach a loopback quote server; frames are read back with
// hostsim's decoders.
#include "services/mainland/CSHStkSnapshot.h"

#include "foundation/codec/CMyCompress.h"
#include "hostlink/wire/HostPayload.h"
#include "session/tests/MainlandRecordSupport.h"
#include "session/tests/RecordTestSupport.h"

namespace {

constexpr std::int32_t kSnapshotService = 513;
constexpr std::int32_t kCode = 600000; // 0x927C0: components 0x27C0 and 0x0009
constexpr std::uint32_t kSnapshotPieces = NodeFlagInMemory;

NodePath BasicPath()
{
    return NodePath{kSnapshotService, 0x27C0, 0x0009, 0xFFFF};
}
NodePath UpdatePath()
{
    return NodePath{kSnapshotService, 0x27C0, 0x0009, 0xFFFE};
}

// The path of a node request (commands 102 and 103: version at 12, sequence at 16, path at 20).
NodePath RequestedPath(const std::string& packet)
{
    ByteReader reader(std::string_view(packet).substr(20));
    NodePath path;
    for (std::uint16_t n = reader.U16(); n > 0; --n)
        path.push_back(reader.U16());
    return path;
}

struct Mainland
{
    Mainland()
    {
        EXPECT_TRUE(s.Connect());
        service = &s.Kind(kSnapshotService);
        service->SetLabel("SH");
        service->Start();
        object = std::make_unique<CSHStkSnapshot>(*service, kCode);
    }
    void StoreBasic(const std::string& record, std::int32_t version, std::int32_t sequence)
    {
        s.store.SetDataByPath(BasicPath(), version, sequence, kSnapshotPieces, 1,
                              record.empty() ? std::string() : CMyCompress::Compress(record), 0);
    }
    void StoreUpdate(const std::string& delta, std::int32_t version, std::int32_t sequence)
    {
        s.store.SetDataByPath(UpdatePath(), version, sequence, kSnapshotPieces, 0,
                              delta.empty() ? std::string() : CMyCompress::Compress(delta), 0);
    }
    // The owning service's part of the protocol.
    void BasicArrived() { object->LoadBasicSnapshot(); }
    void UpdateArrived()
    {
        object->m_bUpdateSeen = 1;
        if (object->m_bBasicLoaded)
            object->GetUpdateSnapshot();
    }
    std::vector<DecodedFrame> Frames() { return HostFrames(s.h.host); }
    // The node requests the quote server got, as "command path".
    std::vector<std::string> Requests()
    {
        std::vector<std::string> out;
        for (auto command : {CmdNodeData, CmdNodeDataEx})
            for (const auto& packet : s.Sent(command))
                out.push_back(std::to_string(command) + " " + RequestedPath(packet).ToString() + " v" +
                              std::to_string(Int32At(packet, 12)) + " s" +
                              std::to_string(Int32At(packet, 16)));
        return out;
    }

    CServiceHarness s;
    CRecordingKind* service = nullptr;
    std::unique_ptr<CSHStkSnapshot> object;
};

MainlandQuote Moved(std::int32_t last, std::int32_t volume)
{
    MainlandQuote q;
    q.last = last;
    q.high = std::max(q.high, last);
    q.volume = volume;
    q.bid[0][0] = last - 10;
    q.ask[0][0] = last;
    return q;
}

} // namespace

TEST(CSHStkSnapshot, BasicNodeIsConvertedAndSent)
{
    Mainland m;
    MainlandQuote q;
    q.bid[4][1] = -1; // book volumes are unsigned: 4294967295
    q.volume = -5;    // the total volume is signed
    m.StoreBasic(Record(q), 1, 7);
    m.BasicArrived();
    EXPECT_EQ(m.object->m_nLastSeq, 7);
    EXPECT_EQ(m.object->m_snapshot.bidVolume[4], 4294967295.0);
    EXPECT_EQ(m.object->m_snapshot.volume, -5.0);
    EXPECT_EQ(m.object->m_snapshot.tag_J, 0.0f);
    const auto frames = m.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].subType, 2);
    const DecodedRecord& r = frames[0].records.at(0);
    EXPECT_EQ(r.Int("F"), kCode);
    EXPECT_EQ(r.Int("D"), kQuoteDate);
    EXPECT_EQ(r.Int("T"), kQuoteClock);
    EXPECT_EQ(r.Price("Y"), 10.0);
    EXPECT_EQ(r.Price("O"), 10.5);
    EXPECT_EQ(r.Price("H"), 11.0);
    EXPECT_EQ(r.Price("L"), 9.5);
    EXPECT_EQ(r.Price("N"), 10.75);
    EXPECT_EQ(r.Int("V"), -5);
    EXPECT_EQ(r.Int("A"), 1327152); // the IEEE single of word 7, bit for bit
    EXPECT_EQ(r.Prices("b"), (std::vector<double>{10.74, 10.73, 10.72, 10.71, 10.7}));
    EXPECT_EQ(r.Ints("B"), (std::vector<std::int64_t>{100, 200, 300, 400, -1}));
    EXPECT_EQ(r.Prices("s"), (std::vector<double>{10.75, 10.76, 10.77, 10.78, 10.79}));
    EXPECT_EQ(r.Ints("S"), (std::vector<std::int64_t>{110, 210, 310, 410, 510}));
    EXPECT_EQ(r.Int("J"), 0);
}

// After the basic node of sequence 7: pieces 6 and 7 are not applied, 8 is,
// 10 (after 8) deletes and asks for both nodes and clears both flags.
TEST(CSHStkSnapshot, SequencesSixAndSevenSkippedEightAppliedTenRestarts)
{
    Mainland m;
    const MainlandQuote q0;
    const MainlandQuote q8 = Moved(10800, 130000);
    m.StoreBasic(Record(q0), 1, 7);
    m.StoreUpdate(Delta(MainlandQuote{}, q0), 1, 6);
    m.StoreUpdate(Delta(MainlandQuote{}, q0), 1, 7);
    m.BasicArrived();
    m.UpdateArrived();
    EXPECT_EQ(m.Frames().size(), 1u) << "the basic quote only";
    EXPECT_EQ(m.object->m_nLastSeq, 7);

    m.StoreUpdate(Delta(q0, q8), 1, 8);
    m.UpdateArrived();
    auto frames = m.Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].records.at(0).Price("N"), 10.8);
    EXPECT_EQ(frames[1].records.at(0).Int("V"), 130000);
    EXPECT_EQ(frames[1].records.at(0).Prices("b").at(0), 10.79);
    EXPECT_EQ(frames[1].records.at(0).Price("Y"), 10.0);
    EXPECT_EQ(m.object->m_nLastSeq, 8);

    m.StoreUpdate(Delta(q8, Moved(10900, 140000)), 1, 10);
    m.UpdateArrived();
    EXPECT_EQ(m.Frames().size(), 2u) << "nothing after a gap";
    EXPECT_EQ(m.object->m_bBasicLoaded, 0);
    EXPECT_EQ(m.object->m_bUpdateSeen, 0);
    EXPECT_EQ(m.s.ReadAll(BasicPath()), "") << "stored data deleted";
    EXPECT_EQ(m.s.ReadAll(UpdatePath()), "");
    ASSERT_TRUE(m.s.WaitFor(CmdNodeData, 1));
    EXPECT_EQ(m.Requests(),
              (std::vector<std::string>{"102 4-513-10176-9-65535 v0 s0", "103 4-513-10176-9-65534 v0 s0"}));

    // Until the next basic node, update nodes apply nothing.
    m.UpdateArrived();
    EXPECT_EQ(m.Frames().size(), 2u);
    const MainlandQuote q10 = Moved(10900, 140000);
    m.StoreBasic(Record(q10), 1, 10);
    m.BasicArrived();
    frames = m.Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[2].records.at(0).Price("N"), 10.9);
}

// Mended: the update node of another version than the basic node's restarts
// the chain (it was read as old pieces and the stock went stale).
TEST(CSHStkSnapshot, UpdateOfAnotherVersionRestartsTheChain)
{
    Mainland m;
    const MainlandQuote q0;
    m.StoreBasic(Record(q0), 1, 7);
    m.BasicArrived();
    EXPECT_EQ(m.object->m_nBasicVersion, 1);
    // The server started version 2 at sequence 2: the pieces' deltas are of another base.
    m.StoreUpdate(Delta(q0, Moved(12000, 1)), 2, 2);
    m.UpdateArrived();
    EXPECT_EQ(m.Frames().size(), 1u);
    EXPECT_EQ(m.object->m_bBasicLoaded, 0);
    EXPECT_EQ(m.object->m_bUpdateSeen, 0);
    ASSERT_TRUE(m.s.WaitFor(CmdNodeData, 1));
    EXPECT_EQ(m.Requests(),
              (std::vector<std::string>{"102 4-513-10176-9-65535 v0 s0", "103 4-513-10176-9-65534 v0 s0"}));
    // A piece of the same version and the next sequence still applies after a reload.
    m.StoreBasic(Record(Moved(12000, 1)), 2, 2);
    m.StoreUpdate(Delta(Moved(12000, 1), Moved(12100, 2)), 2, 3);
    m.object->m_bUpdateSeen = 1;
    m.BasicArrived();
    const auto frames = m.Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1].records.at(0).Price("N"), 12.0);
    EXPECT_EQ(frames[2].records.at(0).Price("N"), 12.1);
}

// Mended: a basic node without a whole record left the object loaded, and the
// next deltas were applied to a zero base and sent as prices.
TEST(CSHStkSnapshot, BasicNodeWithoutAWholeRecordLeavesTheObjectUnloaded)
{
    struct Case
    {
        const char* name;
        std::string basic;
    };
    const MainlandQuote q0;
    // A minute later: on a zero base the delta's time word alone would be a
    // positive time, so a wrongly applied delta would be sent.
    MainlandQuote q8 = Moved(10800, 130000);
    q8.time += 60;
    for (const Case& c : {Case{"no data", ""}, Case{"56 bytes", Record(q0).substr(0, 56)}}) {
        Mainland m;
        m.StoreBasic(c.basic, 1, 7);
        m.StoreUpdate(Delta(q0, q8), 1, 8);
        m.BasicArrived();
        EXPECT_EQ(m.object->m_bBasicLoaded, 0) << c.name;
        m.UpdateArrived();
        m.object->GetUpdateSnapshot(); // even when called directly
        EXPECT_TRUE(m.Frames().empty()) << c.name;

        // The next basic node loads afresh and the update seen meanwhile follows.
        m.StoreBasic(Record(q0), 1, 7);
        m.BasicArrived();
        const auto frames = m.Frames();
        ASSERT_EQ(frames.size(), 2u) << c.name;
        EXPECT_EQ(frames[0].records.at(0).Price("N"), 10.75) << c.name;
        EXPECT_EQ(frames[1].records.at(0).Price("N"), 10.8) << c.name;
    }
}

TEST(CSHStkSnapshot, UpdateWithoutDataAdvancesTheSequenceAndSendsNothing)
{
    Mainland m;
    m.StoreBasic(Record(MainlandQuote{}), 1, 7);
    m.BasicArrived();
    m.s.store.SetDataByPath(UpdatePath(), 1, 8, kSnapshotPieces, 0, "", 0);
    m.UpdateArrived();
    EXPECT_EQ(m.object->m_nLastSeq, 8);
    EXPECT_EQ(m.Frames().size(), 1u);
}

// A stock updated all day must not keep every piece it was sent: once applied,
// a piece leaves the update node, which holds only what is still to come.
TEST(CSHStkSnapshot, AppliedPiecesLeaveTheUpdateNode)
{
    Mainland m;
    MainlandQuote last;
    m.StoreBasic(Record(last), 1, 7);
    m.BasicArrived();
    for (std::int32_t sequence = 8; sequence < 208; ++sequence) {
        const MainlandQuote next = Moved(last.last + 1, last.volume + 100);
        m.StoreUpdate(Delta(last, next), 1, sequence);
        m.UpdateArrived();
        last = next;
    }
    ASSERT_EQ(m.object->m_nLastSeq, 207);
    m.StoreUpdate(Delta(last, Moved(last.last + 1, last.volume + 100)), 1, 209); // waits for 208
    int held = 0;
    NodeInfo reader{1, 0, 0, 0, 0};
    for (int result = CBaseNode::kMoreRemains; result == CBaseNode::kMoreRemains && held < 1000;) {
        std::string data;
        result = m.s.store.getDataByPath(UpdatePath(), reader, data, -1, 0);
        held += data.empty() ? 0 : 1;
    }
    EXPECT_EQ(held, 1) << "only the piece not yet applied is held";
    EXPECT_NEAR(m.Frames().back().records.at(0).Price("N"), last.last / 1000.0, 0.0005);
}

// The records of one read go to the host link together, a burst at a time,
// in order; those read before a gap still go.
TEST(CSHStkSnapshot, UpdatesOfOneReadReachTheHostTogetherInOrder)
{
    constexpr std::int32_t kUpdates = static_cast<std::int32_t>(HostPayload::CFrameBurst::kFrames) + 6;
    Mainland m;
    MainlandQuote last;
    m.StoreBasic(Record(last), 1, 7);
    m.BasicArrived();
    std::vector<std::int32_t> prices;
    for (std::int32_t sequence = 8; sequence < 8 + kUpdates; ++sequence) {
        const MainlandQuote next = Moved(last.last + 10, last.volume + 100);
        m.StoreUpdate(Delta(last, next), 1, sequence);
        prices.push_back(next.last);
        last = next;
    }
    m.StoreUpdate(Delta(last, Moved(last.last + 10, last.volume + 100)), 1, 9 + kUpdates); // a gap
    m.UpdateArrived();

    EXPECT_EQ(m.s.h.host.handedOverTogether,
              (std::vector<std::size_t>{HostPayload::CFrameBurst::kFrames, 6}));
    const auto frames = m.Frames();
    ASSERT_EQ(frames.size(), 1u + static_cast<std::size_t>(kUpdates)) << "the basic quote and every update";
    for (std::size_t i = 0; i < prices.size(); ++i)
        EXPECT_NEAR(frames[i + 1].records.at(0).Price("N"), prices[i] / 1000.0, 0.0005) << i;
    EXPECT_EQ(m.object->m_bBasicLoaded, 0) << "the gap restarted the chain";
}
