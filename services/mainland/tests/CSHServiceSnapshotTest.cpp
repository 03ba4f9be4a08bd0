// The whole-market snapshots: the basic node's records (chains, the auction
// form, levels, references), the numbered update deliveries applied after it,
// a gap, a basic node that comes before the first update, and the level
// words decoded with the last close they were coded with.
#include "services/mainland/CSHService.h"
#include "services/mainland/tests/MainlandTestSupport.h"

#include <gtest/gtest.h>

using namespace mltest;

namespace {

NodePath Basic(std::uint16_t svc)
{
    return NodePath{svc, 0xFFFF, 0xFFFF};
}
NodePath Update(std::uint16_t svc)
{
    return NodePath{svc, 0xFFFF, 0xFFFE};
}

std::size_t WordsOf(std::int32_t svc)
{
    return svc == 513 || svc == 514 ? 9 : 29;
}

Quote Q(std::int32_t code)
{
    Quote q;
    q.code = code;
    return q;
}

// The basic node (sequence `sequence`) and an update node whose last piece is
// `sequence` too, both arrived: the whole market goes out.
void LoadMarket(Harness& m, const std::vector<Quote>& quotes, std::int32_t sequence)
{
    const auto svc = static_cast<std::uint16_t>(m.service->m_nServiceID);
    m.StorePiece(Basic(svc), 1, sequence, BasicBytes(quotes, WordsOf(svc)));
    m.StorePiece(Update(svc), 1, sequence, "", 0);
    m.Arrived(Update(svc));
    m.Arrived(Basic(svc));
}

void Deliver(Harness& m, std::int32_t sequence, const std::vector<std::pair<Quote, Quote>>& changes,
             bool arrive = true)
{
    const auto svc = static_cast<std::uint16_t>(m.service->m_nServiceID);
    m.StorePiece(Update(svc), 1, sequence, UpdateBytes(changes, WordsOf(svc)), 0);
    if (arrive)
        m.Arrived(Update(svc));
}

const DecodedRecord* StockOf(const DecodedFrame& frame, std::int32_t code)
{
    for (const auto& r : frame.records)
        if (r.Int("F") == code)
            return &r;
    return nullptr;
}

std::vector<std::int64_t> Codes(const DecodedFrame& frame)
{
    std::vector<std::int64_t> codes;
    for (const auto& r : frame.records)
        codes.push_back(r.Int("F"));
    return codes;
}

} // namespace

TEST(CSHServiceSnapshot, BasicRecordsOf513ChainTheirCodeAndTime)
{
    Harness m(513);
    Quote a = Q(600000), b = Q(600000 ^ 4);
    b.time = a.time + 3;
    LoadMarket(m, {a, b}, 5);
    // The second record stores 4 in word 0.
    EXPECT_EQ(mainland::I32At(BasicBytes({a, b}, 9), 36), 4);
    auto frames = m.Frames(302, -1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].head.Int("R"), 1);
    EXPECT_EQ(Codes(frames[0]), (std::vector<std::int64_t>{600000, 600004}));
    const auto* r = StockOf(frames[0], 600004);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Price("Y"), 10.0);
    EXPECT_EQ(r->Price("O"), 10.1);
    EXPECT_EQ(r->Price("H"), 10.5);
    EXPECT_EQ(r->Price("L"), 9.9);
    EXPECT_EQ(r->Price("N"), 10.2);
    EXPECT_EQ(r->Int("V"), 5000);
    EXPECT_EQ(r->Int("A"), 51000);
    // 513 carries no levels.
    EXPECT_EQ(m.service->m_mapSnapshot.at(600004).bidPrice[0], 0.0f);
    EXPECT_EQ(m.service->m_mapSnapshot.at(600004).time, b.time);
    EXPECT_EQ(m.service->m_nSnapshotSeq, 5);
}

TEST(CSHServiceSnapshot, BasicNodeEdgeCases)
{
    {
        // A 513 node of 37 bytes holds one record; the byte after it is ignored.
        Harness m(513);
        const auto svc = std::uint16_t{513};
        m.StorePiece(Basic(svc), 1, 1, BasicBytes({Q(600000)}, 9) + "x");
        m.StorePiece(Update(svc), 1, 1, "", 0);
        m.Arrived(Update(svc));
        m.Arrived(Basic(svc));
        EXPECT_EQ(m.service->m_mapSnapshot.size(), 1u);
    }
    {
        // A code that decodes to 0 is skipped; the rest of the node is used.
        Harness m(515);
        LoadMarket(m, {Q(7), Q(0), Q(9)}, 1);
        EXPECT_EQ(m.service->m_mapSnapshot.size(), 2u);
        EXPECT_TRUE(m.service->m_mapSnapshot.contains(9));
    }
    {
        // A basic node that does not unpack: an empty market, nothing sent.
        Harness m(515);
        m.s.store.SetDataByPath(Basic(515), 1, 1, kPieces, 1, "garbage", 0);
        m.StorePiece(Update(515), 1, 1, "", 0);
        m.Arrived(Update(515));
        m.Arrived(Basic(515));
        EXPECT_TRUE(m.service->m_mapSnapshot.empty());
        EXPECT_TRUE(m.Frames(302, -1).empty());
    }
}

TEST(CSHServiceSnapshot, AuctionRecordAndUnsignedLevelVolumes)
{
    Harness m(769);
    Quote auction = Q(600000);
    auction.open = -1; // coded as -1 XOR the last close
    auction.high = 10150;
    auction.low = 10160;
    auction.last = 30000;
    auction.volume = 1200;
    auction.amount = 800.0f;
    Quote levels = Q(600036);
    levels.bid[0][1] = 0xFFFFFFFFu;
    LoadMarket(m, {auction, levels}, 1);
    const MktSnapshotEntry& e = m.service->m_mapSnapshot.at(600000);
    EXPECT_EQ(e.open, 0.0f);
    EXPECT_EQ(e.high, 0.0f);
    EXPECT_EQ(e.low, 0.0f);
    EXPECT_EQ(e.newPrice, 0.0f);
    EXPECT_EQ(e.volume, 0.0);
    EXPECT_EQ(e.bidPrice[0], 10.15f);
    EXPECT_EQ(e.askPrice[0], 10.16f);
    EXPECT_EQ(e.bidVolume[0], 30000.0);
    EXPECT_EQ(e.askVolume[0], 30000.0);
    EXPECT_EQ(e.bidVolume[1], 1200.0);
    EXPECT_EQ(e.askVolume[1], 800.0);
    EXPECT_EQ(e.bidPrice[1], 0.0f);

    const MktSnapshotEntry& l = m.service->m_mapSnapshot.at(600036);
    EXPECT_EQ(l.bidVolume[0], 4294967295.0);
    EXPECT_EQ(l.bidPrice[3], 10.16f);
    EXPECT_EQ(l.askPrice[4], 10.24f);
    EXPECT_EQ(l.askVolume[4], 51.0);
}

TEST(CSHServiceSnapshot, UpdatesApplyInSequenceAndSendTheChangedStocksOnce)
{
    Harness m(515);
    const Quote a = Q(1), b = Q(2);
    LoadMarket(m, {a, b}, 10);
    m.ClearHost();
    Quote b1 = b, a1 = a, a2 = a;
    b1.last = 10300;
    a1.last = 10400;
    a2.last = 10450;
    a2.volume = 9000;
    // 11 (b, a), then 12 (a) stored before the call: one frame, b before a, a's latest values.
    Deliver(m, 11, {{b, b1}, {a, a1}}, false);
    Deliver(m, 12, {{a1, a2}});
    auto frames = m.Frames(302, -1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_FALSE(frames[0].head.Has("R"));
    EXPECT_EQ(Codes(frames[0]), (std::vector<std::int64_t>{2, 1}));
    EXPECT_EQ(StockOf(frames[0], 1)->Price("N"), 10.45);
    EXPECT_EQ(StockOf(frames[0], 1)->Int("V"), 9000);
    EXPECT_EQ(StockOf(frames[0], 2)->Price("N"), 10.3);
    EXPECT_EQ(m.service->m_nSnapshotSeq, 12);

    // A delivery already applied changes nothing.
    m.ClearHost();
    m.Arrived(Update(515));
    EXPECT_TRUE(m.Frames().empty());

    // A stock without a reference takes the record as its values.
    Quote c = Q(3);
    c.last = 9990;
    Deliver(m, 13, {{Quote{}, c}});
    frames = m.Frames(302, -1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(StockOf(frames[0], 3)->Price("N"), 9.99);
    EXPECT_EQ(StockOf(frames[0], 3)->Price("Y"), 10.0);
}

// Each update call lists the stocks it changed afresh: a stock sent by one
// call goes out again when the next call changes it, once per call and in
// the order the call first saw the stocks.
TEST(CSHServiceSnapshot, EachUpdateCallSendsItsChangedStocksAgain)
{
    Harness m(515);
    const Quote a = Q(1), b = Q(2), c = Q(3);
    LoadMarket(m, {a, b, c}, 10);
    Quote a1 = a, a2 = a, b1 = b, c1 = c;
    a1.last = 10100;
    a2.last = 10200;
    b1.last = 10300;
    c1.last = 10400;
    m.ClearHost();
    Deliver(m, 11, {{c, c1}, {a, a1}});
    Deliver(m, 12, {{a1, a2}, {b, b1}});
    auto frames = m.Frames(302, -1);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(Codes(frames[0]), (std::vector<std::int64_t>{3, 1}));
    EXPECT_EQ(Codes(frames[1]), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(StockOf(frames[1], 1)->Price("N"), 10.2);
}

// A quote taken out of the snapshot map after it was loaded (as a sender that
// holds quotes back does) is stored again by the next update of the stock.
TEST(CSHServiceSnapshot, AnUpdateStoresAQuoteTakenOutOfTheMapAgain)
{
    Harness m(515);
    const Quote a = Q(1), b = Q(2);
    LoadMarket(m, {a, b}, 10);
    Quote a1 = a, b1 = b;
    a1.last = 10100;
    b1.last = 10300;
    m.service->m_mapSnapshot.erase(m.service->m_mapSnapshot.find(1));
    m.ClearHost();
    Deliver(m, 11, {{a, a1}, {b, b1}});
    ASSERT_EQ(m.service->m_mapSnapshot.size(), 2u);
    EXPECT_EQ(m.service->m_mapSnapshot.at(1).newPrice, 10.1f);
    EXPECT_EQ(m.service->m_mapSnapshot.at(2).newPrice, 10.3f);
    const auto frames = m.Frames(302, -1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(Codes(frames[0]), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(StockOf(frames[0], 1)->Price("N"), 10.1);
}

// The update node holds only the deliveries not yet applied: a market pushing
// all day must not keep every delivery it ever sent.
TEST(CSHServiceSnapshot, AppliedDeliveriesLeaveTheStore)
{
    Harness m(515);
    const Quote a = Q(1);
    LoadMarket(m, {a}, 10);
    Quote last = a;
    for (std::int32_t sequence = 11; sequence <= 20; ++sequence) {
        Quote next = last;
        next.last += 10;
        Deliver(m, sequence, {{last, next}});
        last = next;
    }
    EXPECT_EQ(m.service->m_nSnapshotSeq, 20);
    NodeInfo reader{1, 0, 0, 0, 0};
    std::string data;
    EXPECT_EQ(m.s.store.getDataByPath(Update(515), reader, data, -1, 0), CBaseNode::kComplete);
    EXPECT_EQ(data, "") << "no applied delivery is still held";
}

TEST(CSHServiceSnapshot, DeliveriesBeforeTheBasicAreKeptUntilApplied)
{
    Harness m(515);
    const Quote a = Q(1);
    Quote a1 = a;
    a1.last = 10400;
    Deliver(m, 11, {{a, a1}});
    NodeInfo reader{1, 0, 0, 0, 0};
    std::string data;
    m.s.store.getDataByPath(Update(515), reader, data, -1, 0);
    EXPECT_EQ(reader.sequence, 11) << "not applied yet: kept";
    m.StorePiece(Basic(515), 1, 10, BasicBytes({a}, WordsOf(515)));
    m.Arrived(Basic(515));
    EXPECT_EQ(m.service->m_nSnapshotSeq, 11);
    reader = NodeInfo{1, 0, 0, 0, 0};
    m.s.store.getDataByPath(Update(515), reader, data, -1, 0);
    EXPECT_EQ(data, "") << "applied with the basic: dropped";
}

TEST(CSHServiceSnapshot, AGapAsksForBothNodesAgainFromNothingAndSendsNothing)
{
    Harness m(515);
    const Quote a = Q(1);
    LoadMarket(m, {a}, 10);
    const auto before = m.Requests(4).size();
    m.ClearHost();
    Quote a1 = a;
    a1.last = 10900;
    Deliver(m, 12, {{a, a1}});
    EXPECT_TRUE(m.Frames().empty());
    EXPECT_EQ(m.service->m_bBasicLoaded, 0);
    EXPECT_EQ(m.service->m_bUpdateSeen, 0);
    auto requests = m.Requests(before + 2);
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before], "103 3-515-65535-65534 v0 s0");
    EXPECT_EQ(requests[before + 1], "102 3-515-65535-65535 v0 s0");
    EXPECT_EQ(m.s.ReadAll(Basic(515)), "");

    // The new basic node alone does nothing; with the next update it loads.
    m.StorePiece(Basic(515), 2, 12, BasicBytes({a1}, 29));
    m.Arrived(Basic(515));
    EXPECT_TRUE(m.Frames().empty());
    m.StorePiece(Update(515), 2, 12, "", 0);
    m.Arrived(Update(515));
    auto frames = m.Frames(302, -1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].head.Int("R"), 1);
    EXPECT_EQ(StockOf(frames[0], 1)->Price("N"), 10.9);
}

// A new basic node replaces the stocks' references: a stock it leaves out is
// new again to the next update, which carries its whole record.
TEST(CSHServiceSnapshot, AStockLeftOutOfANewBasicNodeIsNewToTheNextUpdate)
{
    Harness m(515);
    const Quote a = Q(1), b = Q(2);
    LoadMarket(m, {a, b}, 10);
    Quote a1 = a;
    a1.last = 10900;
    Deliver(m, 12, {{a, a1}}); // a gap: both nodes are asked for again
    m.StorePiece(Basic(515), 2, 12, BasicBytes({a1}, 29));
    m.Arrived(Basic(515));
    m.StorePiece(Update(515), 2, 12, "", 0);
    m.Arrived(Update(515));
    m.ClearHost();
    Quote b1 = b;
    b1.last = 9950;
    Deliver(m, 13, {{Quote{}, b1}});
    const auto frames = m.Frames(302, -1);
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_NE(StockOf(frames[0], 2), nullptr);
    EXPECT_EQ(StockOf(frames[0], 2)->Price("N"), 9.95);
    EXPECT_EQ(StockOf(frames[0], 2)->Price("Y"), 10.0);
}

TEST(CSHServiceSnapshot, ABasicNodeBeforeTheFirstUpdateIsLoadedWhenTheUpdateComes)
{
    Harness m(515);
    const Quote a = Q(1);
    Quote a1 = a;
    a1.last = 10800;
    m.StorePiece(Basic(515), 1, 20, BasicBytes({a}, 29));
    m.Arrived(Basic(515));
    EXPECT_TRUE(m.Frames().empty());
    // The first update node holds delivery 21: the basic is loaded, 21 applied after it.
    Deliver(m, 21, {{a, a1}});
    auto frames = m.Frames(302, -1);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].head.Int("R"), 1);
    EXPECT_EQ(StockOf(frames[0], 1)->Price("N"), 10.2);
    EXPECT_EQ(StockOf(frames[1], 1)->Price("N"), 10.8);
    EXPECT_EQ(m.service->m_nSnapshotSeq, 21);
}

TEST(CSHServiceSnapshot, LevelsKeepTheirBasicValuesAndAChangedLastCloseDoesNotMoveThem)
{
    Harness m(769);
    const Quote a = Q(600000);
    LoadMarket(m, {a}, 1);
    Quote a1 = a;
    a1.close = 10100; // the last close moves
    a1.last = 10300;
    a1.bid[0] = {10290, 99}; // updates carry no levels
    Deliver(m, 2, {{a, a1}});
    const MktSnapshotEntry& e = m.service->m_mapSnapshot.at(600000);
    EXPECT_EQ(e.lastClose, 10.1f);
    EXPECT_EQ(e.newPrice, 10.3f);
    EXPECT_EQ(e.bidPrice[0], 10.19f);
    EXPECT_EQ(e.bidVolume[0], 10.0);
    EXPECT_EQ(e.askPrice[4], 10.24f);

    // A stock first seen in an update takes the levels its record carries.
    Quote b = Q(600036);
    b.close = 20000;
    b.bid[0] = {19990, 7};
    Deliver(m, 3, {{Quote{}, b}});
    EXPECT_EQ(m.service->m_mapSnapshot.at(600036).bidPrice[0], 19.99f);
    EXPECT_EQ(m.service->m_mapSnapshot.at(600036).bidVolume[0], 7.0);
}

TEST(CSHServiceSnapshot, ReferencesOf775)
{
    Harness m(775);
    m.service->m_mapStkInfo[1] = StkInfo{1, "F", "IF2401", ""};
    Quote a = Q(1);
    // ask 5 previous close, ask 4 and bid 4 the further prices, ask volume 5 the quantity, bid 5 the tail.
    a.ask[4] = {9800, 123};
    a.ask[3] = {11000, 0};
    a.bid[3] = {9000, 0};
    a.bid[4] = {10050, 0};
    LoadMarket(m, {a}, 1);
    const StkRefEntry& r = m.service->m_mapStkRef.at(1);
    EXPECT_EQ(r.lastClose, 9.8f);
    EXPECT_EQ(r.high, 11.0f);
    EXPECT_EQ(r.low, 9.0f);
    EXPECT_EQ(r.amount, 123.0);
    EXPECT_EQ(r.baseTime, a.time);
    const MktSnapshotEntry& e = m.service->m_mapSnapshot.at(1);
    EXPECT_EQ(e.lastClose, 9.8f);
    EXPECT_EQ(e.tag_J, 10.05f);
    EXPECT_EQ(e.bidPrice[4], 0.0f);
    EXPECT_EQ(e.askPrice[4], 0.0f);
    EXPECT_EQ(e.askPrice[3], 0.0f);
    EXPECT_EQ(e.bidPrice[3], 0.0f);
    // The references went out before the quotes: 302 frames of the reference form, then the market.
    const auto frames = m.Frames(302, -1);
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0].records.at(0).Price("Y"), 9.8);
    EXPECT_EQ(frames.back().head.Int("R"), 1);

    // An update moves the quote, not the references (its levels are not used):
    // no references resent, the quote keeps the reference's close.
    m.ClearHost();
    Quote a1 = a;
    a1.close = 10500;
    a1.last = 10600;
    Deliver(m, 2, {{a, a1}});
    auto after = m.Frames(302, -1);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(StockOf(after[0], 1)->Price("Y"), 9.8);
    EXPECT_EQ(StockOf(after[0], 1)->Price("N"), 10.6);

    // A stock first seen in an update: its reference is made and sent.
    m.ClearHost();
    Quote b = Q(2);
    b.ask[4] = {7700, 5};
    Deliver(m, 3, {{Quote{}, b}});
    after = m.Frames(302, -1);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].records.at(0).Int("F"), 2);
    EXPECT_EQ(after[0].records.at(0).Price("Y"), 7.7);
}

TEST(CSHServiceSnapshot, ABasicLoadEmptiesTheReferences)
{
    Harness m(776);
    m.service->m_mapStkRef[5] = StkRefEntry{};
    m.StorePiece(Basic(776), 1, 1, "");
    m.StorePiece(Update(776), 1, 1, "", 0);
    m.Arrived(Update(776));
    m.Arrived(Basic(776));
    EXPECT_TRUE(m.service->m_mapStkRef.empty()); // emptied by the load
}

TEST(CSHServiceSnapshot, RemovingAStocksPushesNamesItsUpdateNode)
{
    Harness m(513);
    std::vector<NodePath> paths;
    m.service->OnRemoveStkPush(600000, paths);
    EXPECT_EQ(paths, (std::vector<NodePath>{NodePath{513, 0x27C0, 0x0009, 0xFFFE}}));
}

namespace {

// The node store, except that the update snapshot node always answers "more
// follows" without moving past the sequence asked for.
class CStuckUpdateStore final : public CNodeManager
{
public:
    explicit CStuckUpdateStore(CNodeManager& inner) : m_inner(inner) {}

    NodePtr CreateChildNode(NodePtr parent, std::uint16_t id) override
    {
        return m_inner.CreateChildNode(parent, id);
    }
    NodePtr GetChildNode(const NodePath& path, std::uint16_t id) override
    {
        return m_inner.GetChildNode(path, id);
    }
    void SetData(NodePtr node, const NodeInfo& info, std::string_view data, int packed) override
    {
        m_inner.SetData(node, info, data, packed);
    }
    void SetData(NodePtr node, std::int32_t version, std::int32_t sequence, std::uint32_t flags,
                 std::uint32_t limits, std::string_view data, int packed) override
    {
        m_inner.SetData(node, version, sequence, flags, limits, data, packed);
    }
    void SetDataByPath(const NodePath& path, std::int32_t version, std::int32_t sequence, std::uint32_t flags,
                       std::uint32_t limits, std::string_view data, int packed) override
    {
        m_inner.SetDataByPath(path, version, sequence, flags, limits, data, packed);
    }
    void setSyncData(NodePtr node, const NodeInfo& info, std::string_view data, int packed) override
    {
        m_inner.setSyncData(node, info, data, packed);
    }
    void setSyncData(NodePtr node, std::int32_t version, std::int32_t sequence, std::uint32_t flags,
                     std::uint32_t limits, std::string_view data, int packed) override
    {
        m_inner.setSyncData(node, version, sequence, flags, limits, data, packed);
    }
    void setSyncDataByPath(const NodePath& path, std::int32_t version, std::int32_t sequence,
                           std::uint32_t flags, std::uint32_t limits, std::string_view data,
                           int packed) override
    {
        m_inner.setSyncDataByPath(path, version, sequence, flags, limits, data, packed);
    }
    void SetSyncWatch(NodePtr node, const std::atomic<std::int32_t>* counter) override
    {
        m_inner.SetSyncWatch(node, counter);
    }
    void SetSyncWatchByPath(const NodePath& path, const std::atomic<std::int32_t>* counter) override
    {
        m_inner.SetSyncWatchByPath(path, counter);
    }
    int getData(const NodePtr& node, NodeInfo& reader, std::string& out, int unused, int packed) override
    {
        return m_inner.getData(node, reader, out, unused, packed);
    }
    int getDataByPath(const NodePath& path, NodeInfo& reader, std::string& out, int unused,
                      int packed) override
    {
        if (path == NodePath{515, 0xFFFF, 0xFFFE}) {
            ++stuckReads;
            out.clear();
            return 1; // "more follows", the reader's sequence unchanged
        }
        return m_inner.getDataByPath(path, reader, out, unused, packed);
    }
    int getSize(NodePtr node, std::int32_t version, std::int32_t sequence, std::uint16_t datasize) override
    {
        return m_inner.getSize(node, version, sequence, datasize);
    }
    int getSizeByPath(const NodePath& path, std::int32_t version, std::int32_t sequence,
                      std::uint16_t datasize) override
    {
        return m_inner.getSizeByPath(path, version, sequence, datasize);
    }
    NodePtr GetNode(const NodePath& path) override { return m_inner.GetNode(path); }
    void delData(const NodePath& path) override { m_inner.delData(path); }
    int getSequence(const NodePtr& node, NodeInfo& info) override { return m_inner.getSequence(node, info); }
    void CreateNode(const NodePath& path) override { m_inner.CreateNode(path); }
    void ClearSyncWatch(const NodePath& path) override { m_inner.ClearSyncWatch(path); }

    int stuckReads = 0;

private:
    CNodeManager& m_inner;
};

} // namespace

TEST(CSHServiceSnapshot, TheUpdateLoopEndsWhenTheStoreSaysMoreFollowsButNothingNewer)
{
    Harness m(515);
    LoadMarket(m, {Q(1)}, 10);
    CStuckUpdateStore stuck(m.s.store);
    m.s.h.context.store = &stuck;
    m.ClearHost();
    m.service->GetMktUpdateSnapshot();
    m.s.h.context.store = &m.s.store;
    EXPECT_EQ(stuck.stuckReads, 1);
    EXPECT_TRUE(m.Frames().empty());
}

TEST(CSHServiceSnapshot, ADeliveryThatDoesNotUnpackIsSkippedAndTheNextApplies)
{
    Harness m(515);
    const Quote a = Q(1);
    LoadMarket(m, {a}, 10);
    m.ClearHost();
    m.s.store.SetDataByPath(Update(515), 1, 11, kPieces, 0, "not a block", 0);
    m.Arrived(Update(515));
    EXPECT_EQ(m.service->m_nSnapshotSeq, 11);
    EXPECT_TRUE(m.Frames().empty());
    Quote a1 = a;
    a1.last = 10700;
    Deliver(m, 12, {{a, a1}});
    auto frames = m.Frames(302, -1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(StockOf(frames[0], 1)->Price("N"), 10.7);
}
