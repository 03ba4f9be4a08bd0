// The regional quote objects: the records of the basic node with their level
// XOR chain, the update state machine (version, old pieces, gaps, time check),
// the conversion (base time, sessions over midnight, volume divisors, level
// counts, tag C), single and list mode, and the supplementary quote. Nodes
// live in a real node store; node requests reach a loopback quote server; the
// service's rules come from a fake; frames are read back with hostsim's decoders.
#include "services/regional/CTWStkSnapshot.h"

#include "foundation/codec/ZeroCompress.h"
#include "services/regional/CTWStkSnapshotSync.h"
#include "services/regional/tests/RegionalRecordSupport.h"
#include "testsupport/PeerHoldings.h"

namespace {

constexpr std::int32_t kMarket = 1;
constexpr std::int32_t kStockCode = 2330;
// 1 * 65536 + 2330 = 67866; node paths carry the code alone, while the service's maps and the sent
// records use this whole key.
constexpr std::int32_t kStockKey = kMarket << 16 | kStockCode;
constexpr std::int32_t kDayStart = 1704124800; // 2024-01-02 00:00 in the tests' time zone
constexpr std::uint32_t kPieces = NodeFlagInMemory;

// A PackedDecimal of mantissa x 10^(code - 64).
constexpr std::uint32_t PdOf(std::uint32_t mantissa, std::uint32_t code)
{
    // The code fills the top byte, so the mantissa must stay below 2^24 or it would run into it.
    // PdOf(1075, 62) is 1075 x 10^-2, or 10.75.
    return code << 24 | mantissa;
}

struct Level
{
    std::uint32_t price = wire::kPd0;
    std::int32_t volume = 0;
};

// A regional quote, decoded (plain prices).
struct RegionalQuote
{
    // Clock times are written as HHMMSS, so 93000 is 09:30:00, which is 34200 seconds into the
    // day.
    std::int32_t time = 93000;
    std::uint32_t open = wire::kPd10_5, high = wire::kPd11, low = wire::kPd9_5, last = wire::kPd10_75;
    std::int64_t volume = 123456;
    // 123456 at 10.75 each, so the amount agrees with the volume and the last price.
    std::int64_t amount = 1327152;
    std::int32_t tagC = 77;
    std::uint32_t tagJ = wire::kPd12_5;
    // The number of levels in use, which also bounds the XOR coding. The arrays below have ten
    // entries even for a record of five levels.
    std::int32_t askCount = 5;
    std::int32_t bidCount = 5;
    Level asks[10], bids[10];
    // One value needs more than 32 bits and the other is negative, so a field read at half its
    // width or without its sign would show.
    std::int64_t tag_t = 9876543210, tag_I = -3;
    std::uint32_t tag_w = wire::kPd10, tag_W = wire::kPd11, tag_i = wire::kPd9_5, tag_m = wire::kPd12_5;

    RegionalQuote()
    {
        // Every level gets its own price and volume: asks rise from 10.75, bids fall from 10.74,
        // and volumes grow by 100. A level put in the wrong place therefore changes the result.
        for (std::uint32_t i = 0; i < 10; ++i) {
            asks[i] = {PdOf(1075 + i, 62), static_cast<std::int32_t>(1000 + 100 * i)};
            bids[i] = {PdOf(1074 - i, 62), static_cast<std::int32_t>(2000 + 100 * i)};
        }
    }
};

RegionalQuote At(std::int32_t time, std::uint32_t last, std::int64_t volume)
{
    RegionalQuote q;
    q.time = time;
    q.last = last;
    q.volume = volume;
    return q;
}

// The record bytes from the layout tables; `chained` applies the level XOR coding.
std::string RecordBytes(const RegionalQuote& q, int depth, bool chained)
{
    // A level takes 8 bytes, so five asks from 48 end at 88, where the bid count stands, and five
    // bids from 92 end at 132. With ten levels the bids end at 212 and 32 bytes of further tags
    // make 244.
    const std::size_t askCountAt = 44, asksAt = 48;
    const std::size_t bidCountAt = depth == 5 ? 88 : 128, bidsAt = depth == 5 ? 92 : 132;
    std::string out(depth == 5 ? 132 : 244, '\0');
    auto put = [&](std::size_t at, std::uint64_t value, int bytes) {
        out.replace(at, bytes, wire::Le(value, bytes));
    };
    // High, low and last are coded against the open price, which itself stays plain because the
    // decoder needs it first. A key of 0 leaves all three as they are.
    const std::uint32_t key = chained ? q.open : 0;
    put(0, static_cast<std::uint32_t>(q.time), 4);
    put(4, q.open, 4);
    put(8, q.high ^ key, 4);
    put(12, q.low ^ key, 4);
    put(16, q.last ^ key, 4);
    put(20, static_cast<std::uint64_t>(q.volume), 8);
    put(28, static_cast<std::uint64_t>(q.amount), 8);
    put(36, static_cast<std::uint32_t>(q.tagC), 4);
    put(40, q.tagJ, 4);
    // The counts are never coded, since the decoder must know them before it can walk the levels.
    put(askCountAt, static_cast<std::uint32_t>(q.askCount), 4);
    put(bidCountAt, static_cast<std::uint32_t>(q.bidCount), 4);
    for (int i = 0; i < depth; ++i) {
        // Neighbours are taken from the plain quote and not from the coded output. Decoding
        // therefore runs from the first ask upwards and from the last bid downwards, each step
        // using a price already made plain. A ten-level record needs a bidCount of at most 10, as
        // level 9 would otherwise look for a neighbour beyond the array.
        std::uint32_t ask = q.asks[i].price, bid = q.bids[i].price;
        if (chained && i >= 1 && i < q.askCount)
            ask ^= q.asks[i - 1].price; // each ask level after the first against the one before
        if (chained && i <= q.bidCount - 2)
            bid ^= q.bids[i + 1].price; // each bid level but the last against the one after
        put(asksAt + 8 * i, ask, 4);
        put(asksAt + 8 * i + 4, static_cast<std::uint32_t>(q.asks[i].volume), 4);
        put(bidsAt + 8 * i, bid, 4);
        put(bidsAt + 8 * i + 4, static_cast<std::uint32_t>(q.bids[i].volume), 4);
    }
    if (depth == 10) {
        put(212, static_cast<std::uint64_t>(q.tag_t), 8);
        put(220, q.tag_w, 4);
        put(224, static_cast<std::uint64_t>(q.tag_I), 8);
        put(232, q.tag_W, 4);
        put(236, q.tag_i, 4);
        put(240, q.tag_m, 4);
    }
    return out;
}

// XOR of two records gives the update piece between them, and the same operation applied to the
// older record gives the newer one. The result has the length of a, and b must be at least as
// long. Pieces are built from plain records, because the object keeps its record with the level
// chain already undone.
std::string Xor(std::string a, const std::string& b)
{
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = static_cast<char>(a[i] ^ b[i]);
    return a;
}

// The path of a node request (commands 102 and 103).
NodePath RequestedPath(const std::string& packet)
{
    // The packet has a header of 20 bytes, then the number of path components and the components
    // themselves, 16 bits each. A packet shorter than the header makes substr throw.
    ByteReader reader(std::string_view(packet).substr(20));
    NodePath path;
    for (std::uint16_t n = reader.U16(); n > 0; --n)
        path.push_back(reader.U16());
    return path;
}

// A regional service (label "TW") with a stock labelled "2330", its
// reference entry and session rule, and a quote object of the given kind.
template <class Object> struct Regional
{
    explicit Regional(std::int32_t serviceId = 1, std::int32_t levels = 5, bool connect = false)
        : id(serviceId), depth(levels)
    {
        // Only tests that look at node requests need the loopback server, so the others run
        // without a connection.
        if (connect) {
            EXPECT_TRUE(s.Connect());
        }
        service = &s.Add<CRegionalKind>(serviceId, serviceId);
        service->SetLabel("TW");
        service->Start();
        service->m_mapStkInfo[kStockKey] = StkInfo{kStockKey, "name", "2330", ""};
        // The entry supplies the day to which a quote's clock time is added and the last close,
        // which comes out as tag Y with 10.0.
        service->m_mapStkRef[kStockKey] = StkRefEntry{kDayStart, 900, 10.0f, 0, 0, 0, 0, 2};
        // Session open and close are written as HHMM, here 09:00 to 13:30. Without this rule a
        // quote is not converted, so nothing would be sent.
        service->rules["2330"] = OpenCloseRule{8, 0, 900, 1330};
        // The two kinds are constructed differently: the synchronising one takes its depth, while
        // the plain one is made without it and is used with five levels only.
        if constexpr (std::is_same_v<Object, CTWStkSnapshot>)
            object = std::make_unique<Object>(*service, kStockKey);
        else
            object = std::make_unique<Object>(*service, kStockKey, levels, 0.0f);
    }
    std::uint16_t Type() const { return depth == 10 ? 10 : 1; }
    // Sub 1 is the basic node with a whole record and sub 2 the update node with the pieces. The
    // type selects the family: 1 for five levels, 10 for ten and 12 for the supplement.
    NodePath Path(std::uint16_t type, std::uint16_t sub) const
    {
        return NodePath{static_cast<std::uint16_t>(id), 0x7001, kStockCode, type, sub};
    }
    void StoreBasic(const std::string& record, std::int32_t version, std::int32_t sequence)
    {
        // An empty record is stored as no data at all rather than as a compressed empty string,
        // which is the case of a node that exists without content.
        s.store.SetDataByPath(Path(Type(), 1), version, sequence, kPieces, 1,
                              record.empty() ? std::string() : NS_COMPRESS::ZeroCompress(record), 0);
    }
    void StorePiece(const std::string& piece, std::int32_t version, std::int32_t sequence)
    {
        // Passes 0 where StoreBasic passes 1, and pieces stored one after another stay readable
        // side by side: several tests store 11 and 12 and then have both applied by a single call.
        s.store.SetDataByPath(Path(Type(), 2), version, sequence, kPieces, 0,
                              piece.empty() ? std::string() : NS_COMPRESS::ZeroCompress(piece), 0);
    }
    void Load(const RegionalQuote& q, std::int32_t version = 1, std::int32_t sequence = 10)
    {
        // The basic record is stored with the level chain coded, unlike the pieces. The node has
        // to be in the store first, because LoadBasicSnapshot takes no data and fetches it by
        // path.
        StoreBasic(RecordBytes(q, depth, true), version, sequence);
        object->LoadBasicSnapshot();
    }
    void UpdateArrived()
    {
        // Plays the arrival of an update node. The flag is set even when no basic record is
        // loaded, so that a later LoadBasicSnapshot knows that pieces are waiting and applies them
        // itself.
        object->m_bUpdateSeen = 1;
        if (object->m_bBasicLoaded)
            object->GetUpdateSnapshot();
    }
    std::vector<DecodedFrame> Frames() { return HostFrames(s.h.host); }
    std::vector<std::string> Requests()
    {
        std::vector<std::string> out;
        // Packets are grouped by command, 102 before 103, so the list does not show the order in
        // which the two were sent.
        for (auto command : {CmdNodeData, CmdNodeDataEx})
            for (const auto& packet : s.Sent(command))
                out.push_back(std::to_string(command) + " " + RequestedPath(packet).ToString());
        return out;
    }

    std::int32_t id;
    int depth;
    CServiceHarness s;
    CRegionalKind* service = nullptr;
    // Declared after the harness so that it is destroyed before it: the object was constructed
    // with a reference to a service that lives there.
    std::unique_ptr<Object> object;
};

} // namespace

TEST(CTWStkSnapshot, BasicNodeIsDecodedConvertedAndSent)
{
    Regional<CTWStkSnapshot> r;
    // Divisors are set before Load, because loading converts and sends at once. The quotients are
    // cut, not rounded: 123456 / 100 gives 1234, and the first ask volume 1000 / 10 gives 100.
    r.service->totalDivisor = 100;
    r.service->levelDivisor = 10;
    r.Load(RegionalQuote{});
    EXPECT_EQ(r.object->m_nSequence, 10);
    EXPECT_EQ(r.object->m_nOldVersion, 1);
    const auto frames = r.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].subType, 2);
    const DecodedRecord& q = frames[0].records.at(0);
    // The label travels as two bytes in one number, first letter in the low byte: 84 + 87 * 256 =
    // 22356.
    EXPECT_EQ(frames[0].head.Int("M"), 'T' | 'W' << 8);
    EXPECT_EQ(q.Int("F"), kStockKey);
    EXPECT_EQ(q.Int("D"), kQuoteDate);
    EXPECT_EQ(q.Int("T"), kQuoteClock);
    EXPECT_EQ(q.Price("Y"), 10.0);
    EXPECT_EQ(q.Price("O"), 10.5);
    EXPECT_EQ(q.Price("H"), 11.0);
    EXPECT_EQ(q.Price("L"), 9.5);
    EXPECT_EQ(q.Price("N"), 10.75);
    EXPECT_EQ(q.Int("V"), 1234);
    EXPECT_EQ(q.Int("A"), 1327152);
    EXPECT_EQ(q.Prices("s"), (std::vector<double>{10.75, 10.76, 10.77, 10.78, 10.79}));
    EXPECT_EQ(q.Ints("S"), (std::vector<std::int64_t>{100, 110, 120, 130, 140}));
    EXPECT_EQ(q.Prices("b"), (std::vector<double>{10.74, 10.73, 10.72, 10.71, 10.7}));
    EXPECT_EQ(q.Ints("B"), (std::vector<std::int64_t>{200, 210, 220, 230, 240}));
    EXPECT_EQ(q.Int("C"), 0) << "the older service leaves tag C 0";
    EXPECT_EQ(q.Price("f"), 12.5);
}

TEST(CTWStkSnapshot, TimeCheckAsksForTheNodesAgain)
{
    struct Case
    {
        std::int32_t time;
        bool passes;
    };
    // Hour 24, minute 60 and second 60 are each refused, while 235959 is the last time that
    // passes. A negative time passes too, so the check bounds these parts from above.
    for (const Case c : {Case{235959, true}, Case{0, true}, Case{-5, true}, Case{240000, false},
                         Case{236000, false}, Case{235960, false}}) {
        Regional<CTWStkSnapshot> r(1, 5, true);
        r.Load(At(c.time, wire::kPd10_75, 100));
        EXPECT_EQ(r.Frames().size(), c.passes ? 1u : 0u) << c.time;
        EXPECT_EQ(r.object->m_bBasicLoaded, c.passes ? 1 : 0) << c.time;
        if (c.passes)
            continue;
        // A failed check drops the loaded state and asks for both nodes anew, the basic one and
        // the update one. The wait is needed because the packet reaches the loopback server after
        // the call has returned.
        ASSERT_TRUE(r.s.WaitFor(CmdNodeData, 1)) << c.time;
        EXPECT_EQ(r.Requests(),
                  (std::vector<std::string>{"102 5-1-28673-2330-1-1", "103 5-1-28673-2330-1-2"}))
            << c.time;
    }
}

// The update state machine after a basic node of sequence m = 10.
TEST(CTWStkSnapshot, UpdatePiecesFollowTheChain)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::int32_t, std::int32_t>> pieces; // (version, sequence)
        std::vector<double> sent; // newPrice of each frame after the basic one
        bool restarted;
        std::int32_t sequence; // m_nSequence afterwards (when not restarted)
    };
    // With sequence 10 held, only 11 of the same version may follow. A piece at 10 is passed over
    // without a frame, while 12, or 11 under version 2, means that the chain is broken and both
    // nodes are asked for again.
    const std::vector<Case> cases = {
        {"m is old", {{1, 10}}, {}, false, 10},
        {"m+1 then m+2", {{1, 11}, {1, 12}}, {10.76, 10.77}, false, 12},
        {"m+2 is a gap", {{1, 12}}, {}, true, 0},
        {"another version at m+1", {{2, 11}}, {}, true, 0},
    };
    for (const auto& c : cases) {
        Regional<CTWStkSnapshot> r(1, 5, true);
        RegionalQuote previous;
        r.Load(previous);
        std::uint32_t mantissa = 1076;
        for (const auto& [version, sequence] : c.pieces) {
            // Prices run 10.76, 10.77 and so on, one for each piece, which makes it visible in
            // which frame a piece ended up.
            RegionalQuote next = At(93001, PdOf(mantissa++, 62), 200);
            r.StorePiece(Xor(RecordBytes(previous, 5, false), RecordBytes(next, 5, false)), version,
                         sequence);
            // The next piece is taken against this quote and not against the basic one, as the
            // object applies each piece to the result of the one before.
            previous = next;
        }
        r.UpdateArrived();
        const auto frames = r.Frames();
        ASSERT_EQ(frames.size(), 1 + c.sent.size()) << c.name;
        for (std::size_t i = 0; i < c.sent.size(); ++i)
            EXPECT_EQ(frames[1 + i].records.at(0).Price("N"), c.sent[i]) << c.name;
        EXPECT_EQ(r.object->m_bBasicLoaded, c.restarted ? 0 : 1) << c.name;
        if (!c.restarted) {
            EXPECT_EQ(r.object->m_nSequence, c.sequence) << c.name;
            continue;
        }
        ASSERT_TRUE(r.s.WaitFor(CmdNodeData, 1)) << c.name;
        EXPECT_EQ(r.Requests(),
                  (std::vector<std::string>{"102 5-1-28673-2330-1-1", "103 5-1-28673-2330-1-2"}))
            << c.name;
        // Further update nodes do nothing until a basic node arrives.
        r.UpdateArrived();
        EXPECT_EQ(r.Frames().size(), 1u) << c.name;
    }
}

TEST(CTWStkSnapshot, PieceWithoutDataAdvancesTheSequenceOnly)
{
    Regional<CTWStkSnapshot> r;
    r.Load(RegionalQuote{});
    // An empty piece still counts in the chain: if the sequence stayed at 10, the next piece at 12
    // would look like a gap.
    r.StorePiece("", 1, 11);
    r.UpdateArrived();
    EXPECT_EQ(r.object->m_nSequence, 11);
    EXPECT_EQ(r.Frames().size(), 1u);
}

TEST(CTWStkSnapshot, SessionOverMidnightMovesEarlyQuotesToTheNextDay)
{
    struct Case
    {
        std::int32_t open, close, time;
        std::int32_t expected; // seconds after kDayStart
    };
    // An opening time later than the closing one marks a session over midnight. With 2100 to 500,
    // a quote at 01:30:00 is 5400 + 86400 seconds after the day start, and one at 21:30:00 stays
    // at 77400. With 900 to 1330 the same 01:30:00 is not moved.
    for (const Case c : {Case{2100, 500, 13000, 5400 + 86400}, Case{2100, 500, 213000, 77400},
                         Case{900, 1330, 13000, 5400}, Case{900, 1330, 93000, 34200}}) {
        Regional<CTWStkSnapshot> r;
        r.service->rules["2330"] = OpenCloseRule{8, 0, c.open, c.close};
        r.Load(At(c.time, wire::kPd10_75, 100));
        ASSERT_EQ(r.Frames().size(), 1u);
        EXPECT_EQ(r.object->m_snapshot.time, kDayStart + c.expected) << c.open << " " << c.time;
    }
}

TEST(CTWStkSnapshot, VolumesAreDividedByTheServicesUnits)
{
    struct Case
    {
        std::int32_t total, level;
        double volume, bookVolume;
    };
    // Total volume 123456, first ask volume 1000; a divisor of 0 reads as 1.
    for (const Case c : {Case{100, 100, 1234, 10}, Case{1, 100, 123456, 10}, Case{10, 1, 12345, 1000},
                         Case{0, 0, 123456, 1000}}) {
        Regional<CTWStkSnapshot> r;
        r.service->totalDivisor = c.total;
        r.service->levelDivisor = c.level;
        r.Load(RegionalQuote{});
        EXPECT_EQ(r.object->m_snapshot.volume, c.volume) << c.total;
        EXPECT_EQ(r.object->m_snapshot.askVolume[0], c.bookVolume) << c.level;
    }
}

// Counts within 0..5 fill that many levels; counts outside are cut to the
// depth, and neither the chain nor the conversion reads or writes beyond it.
TEST(CTWStkSnapshot, LevelCountsFillLevelsAndAreBounded)
{
    struct Case
    {
        std::int32_t count;
        std::size_t filled;
    };
    for (const Case c : {Case{0, 0}, Case{3, 3}, Case{5, 5}, Case{-1, 0}, Case{6, 5}, Case{1000000, 5}}) {
        Regional<CTWStkSnapshot> r;
        RegionalQuote q;
        // Both sides get the same count, so the forward chain of the asks and the backward chain
        // of the bids are tried with each bound.
        q.bidCount = c.count;
        q.askCount = c.count;
        r.Load(q);
        ASSERT_EQ(r.Frames().size(), 1u) << c.count;
        for (std::size_t i = 0; i < 5; ++i) {
            const bool filled = i < c.filled;
            // Levels above the count must stay 0, although the record bytes hold prices there for
            // all five.
            EXPECT_EQ(r.object->m_snapshot.bidPrice[i] != 0, filled) << c.count << " level " << i;
            EXPECT_EQ(r.object->m_snapshot.askVolume[i] != 0, filled) << c.count << " level " << i;
        }
        if (c.filled == 3) {
            EXPECT_EQ(r.Frames()[0].records.at(0).Prices("b"),
                      (std::vector<double>{10.74, 10.73, 10.72, 0, 0}));
        }
    }
}

TEST(CTWStkSnapshot, WithoutASessionRuleNothingIsSentButTheRecordStaysLoaded)
{
    Regional<CTWStkSnapshot> r;
    // The time check has passed by the time the missing rule is found, so this is not treated as a
    // broken record: no nodes are asked for, and the object can go on from here.
    r.service->rules.clear();
    r.Load(RegionalQuote{});
    EXPECT_TRUE(r.Frames().empty());
    EXPECT_EQ(r.object->m_bBasicLoaded, 1);
    EXPECT_EQ(r.object->m_snapshot.time, kQuoteTime) << "only the time is filled";
    EXPECT_EQ(r.object->m_snapshot.newPrice, 0.0f);
    // Later pieces apply to the record as it stands.
    r.StorePiece(
        Xor(RecordBytes(RegionalQuote{}, 5, false), RecordBytes(At(93001, wire::kPd11, 1), 5, false)), 1, 11);
    r.UpdateArrived();
    EXPECT_EQ(r.object->m_nSequence, 11);
    // The kept record has taken the new price although nothing was sent. If the piece had been
    // skipped, later ones would be applied to outdated bytes.
    EXPECT_EQ(RegionalRecord::Price(r.object->m_twRecord.bytes, RegionalRecord::kNewPrice), 11.0f);
}

TEST(CTWStkSnapshot, AStockWithoutReferenceCountsItsTimeFrom1970)
{
    Regional<CTWStkSnapshot> r;
    r.service->m_mapStkRef.clear();
    r.Load(RegionalQuote{});
    // With no entry the day counts as 0 and only the clock time is left: 9 * 3600 + 30 * 60 =
    // 34200.
    EXPECT_EQ(r.object->m_snapshot.time, 34200);
    EXPECT_EQ(r.object->m_snapshot.lastClose, 0.0f);
    EXPECT_TRUE(r.service->m_mapStkRef.empty()) << "the lookup makes no entry";
}

// Mended: a basic node without data (or unpacking short) left the object
// loaded, and later pieces were XORed onto a zero record and sent.
TEST(CTWStkSnapshot, BasicNodeWithoutAWholeRecordLeavesTheObjectUnloaded)
{
    // One basic node has no data, and the other unpacks to 40 bytes where a record of five levels
    // needs 132.
    for (const std::string& basic : {std::string(), std::string(40, '\x01')}) {
        Regional<CTWStkSnapshot> r;
        r.StoreBasic(basic, 1, 10);
        r.StorePiece(
            Xor(RecordBytes(RegionalQuote{}, 5, false), RecordBytes(At(93001, wire::kPd11, 1), 5, false)), 1,
            11);
        r.object->LoadBasicSnapshot();
        EXPECT_EQ(r.object->m_bBasicLoaded, 0) << basic.size();
        // The first call marks the update as seen without applying it, and the second goes past
        // that check straight into GetUpdateSnapshot, which must itself refuse to work without a
        // loaded record.
        r.UpdateArrived();
        r.object->GetUpdateSnapshot();
        EXPECT_TRUE(r.Frames().empty()) << basic.size();
        // The next basic node loads afresh, then the piece seen meanwhile.
        r.Load(RegionalQuote{});
        // The good node carries the same version and sequence as the refused one and loads all the
        // same. The second frame needs no further UpdateArrived, as the flag set earlier makes the
        // load apply piece 11.
        const auto frames = r.Frames();
        ASSERT_EQ(frames.size(), 2u) << basic.size();
        EXPECT_EQ(frames[1].records.at(0).Price("N"), 11.0);
    }
}

TEST(CTWStkSnapshot, RequestsUseTheRealMarketIdAndDeletesTheOwnOne)
{
    Regional<CTWStkSnapshot> r(1, 5, true);
    r.service->m_nRealMarket = 41;
    r.Load(RegionalQuote{});
    // The content is never unpacked here; it only gives the update node something to lose. The
    // local copies stand under the service's own id 1, while the requests go out under 41.
    r.StorePiece("x", 1, 11);
    r.object->m_bUpdateSeen = 1;
    r.object->RequestSnapshotNodes();
    // Both flags hold 0 or 1, so a sum of 0 means that both are cleared.
    EXPECT_EQ(r.object->m_bBasicLoaded + r.object->m_bUpdateSeen, 0);
    EXPECT_EQ(r.s.ReadAll(r.Path(1, 1)), "");
    EXPECT_EQ(r.s.ReadAll(r.Path(1, 2)), "");
    ASSERT_TRUE(r.s.WaitFor(CmdNodeData, 1));
    EXPECT_EQ(r.Requests(), (std::vector<std::string>{"102 5-41-28673-2330-1-1", "103 5-41-28673-2330-1-2"}));
}

// While the host link is congested the stock's quotes wait as its newest one;
// once the link clears and the timer runs, that one goes, every field as the
// last update made it.
TEST(CTWStkSnapshot, ACongestedLinkSendsOnlyTheNewestQuoteOnceItClears)
{
    Regional<CTWStkSnapshot> r;
    RegionalQuote previous;
    r.Load(previous);
    ASSERT_EQ(r.Frames().size(), 1u);
    r.s.h.host.congested = true;
    for (std::int32_t k = 1; k <= 5; ++k) {
        RegionalQuote next = At(93000 + k, PdOf(1075 + static_cast<std::uint32_t>(k), 62), 200 + k);
        next.bids[0].volume = 3000 + k;
        r.StorePiece(Xor(RecordBytes(previous, 5, false), RecordBytes(next, 5, false)), 1, 10 + k);
        // Each piece is applied at once even though its frame has to wait; otherwise the next
        // piece would find the wrong record and sequence.
        r.UpdateArrived();
        previous = next;
    }
    EXPECT_EQ(r.Frames().size(), 1u) << "nothing while congested";

    r.s.h.host.congested = false;
    // Stands in for the timer: clearing the link alone sends nothing. The fifth update gives time
    // 93005, price 1080 x 10^-2 = 10.8, volume 205 and first bid volume 3005.
    r.service->m_waitingQuotes.Drain();
    const auto frames = r.Frames();
    ASSERT_EQ(frames.size(), 2u);
    const DecodedRecord& q = frames[1].records.at(0);
    EXPECT_EQ(q.Int("T"), 93005);
    EXPECT_EQ(q.Price("N"), 10.8);
    EXPECT_EQ(q.Int("V"), 205);
    EXPECT_EQ(q.Ints("B").at(0), 3005);
    EXPECT_EQ(r.object->m_nSequence, 15);
}

// The synchronising form's lists: the newest record of the last list waits
// and goes alone once the link clears.
TEST(CTWStkSnapshotSync, ACongestedLinkSendsTheNewestRecordOfItsListsOnceItClears)
{
    Regional<CTWStkSnapshotSync> r;
    RegionalQuote previous;
    r.Load(previous);
    ASSERT_EQ(r.Frames().size(), 1u);
    r.s.h.host.congested = true;
    std::int32_t sequence = 10;
    // Two calls with two pieces each make two lists, with sequences 11 to 14. Only the record of
    // sequence 14 may remain: time 93014, price (1065 + 14) x 10^-2 = 10.79 and volume 114.
    for (int call = 0; call < 2; ++call) {
        for (int piece = 0; piece < 2; ++piece) {
            ++sequence;
            RegionalQuote next =
                At(93000 + sequence, PdOf(1065 + static_cast<std::uint32_t>(sequence), 62), 100 + sequence);
            r.StorePiece(Xor(RecordBytes(previous, 5, false), RecordBytes(next, 5, false)), 1, sequence);
            previous = next;
        }
        r.UpdateArrived();
    }
    EXPECT_EQ(r.Frames().size(), 1u) << "nothing while congested";

    r.s.h.host.congested = false;
    r.service->m_waitingQuotes.Drain();
    const auto frames = r.Frames();
    ASSERT_EQ(frames.size(), 2u);
    ASSERT_EQ(frames[1].records.size(), 1u);
    EXPECT_EQ(frames[1].records[0].Int("T"), 93014);
    EXPECT_EQ(frames[1].records[0].Price("N"), 10.79);
    EXPECT_EQ(frames[1].records[0].Int("V"), 114);
    EXPECT_EQ(frames[1].records[0].Int("C"), 77);
}

TEST(CTWStkSnapshotSync, FillsTagCAndSendsEachCallsUpdatesAsOneList)
{
    Regional<CTWStkSnapshotSync> r;
    r.Load(RegionalQuote{});
    ASSERT_EQ(r.Frames().size(), 1u);
    EXPECT_EQ(r.Frames()[0].records.at(0).Int("C"), 77);

    // Only pieces already applied: one empty list frame all the same.
    r.StorePiece(Xor(RecordBytes(RegionalQuote{}, 5, false), RecordBytes(RegionalQuote{}, 5, false)), 1, 10);
    // A piece at the sequence already held adds no record, and the frame then consists of its
    // 72-byte head alone.
    r.UpdateArrived();
    auto frames = r.Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(r.s.h.host.messages[1].first.size(), 72u);
    EXPECT_TRUE(frames[1].records.empty());

    // Two pieces in one call: one frame with both records.
    const RegionalQuote q11 = At(93001, wire::kPd11, 200), q12 = At(93002, wire::kPd12_5, 300);
    r.StorePiece(Xor(RecordBytes(RegionalQuote{}, 5, false), RecordBytes(q11, 5, false)), 1, 11);
    r.StorePiece(Xor(RecordBytes(q11, 5, false), RecordBytes(q12, 5, false)), 1, 12);
    r.UpdateArrived();
    frames = r.Frames();
    ASSERT_EQ(frames.size(), 3u);
    // The count stays 1 for a list of two records, so a reader cannot take the number of records
    // from it.
    EXPECT_EQ(frames[2].count, 1);
    ASSERT_EQ(frames[2].records.size(), 2u);
    EXPECT_EQ(frames[2].records[0].Price("N"), 11.0);
    EXPECT_EQ(frames[2].records[1].Price("N"), 12.5);
    EXPECT_EQ(frames[2].records[1].Int("T"), 93002);
}

TEST(CTWStkSnapshotSync, Service5SendsEachUpdateThroughTheHold)
{
    Regional<CTWStkSnapshotSync> r(5);
    r.Load(RegionalQuote{});
    EXPECT_TRUE(r.Frames().empty()) << "the first record is held";
    const RegionalQuote q11 = At(93001, wire::kPd11, 200);
    r.StorePiece(Xor(RecordBytes(RegionalQuote{}, 5, false), RecordBytes(q11, 5, false)), 1, 11);
    // The hold keeps one quote until one with another time arrives. The update of 09:30:01 pushes
    // out the basic quote of 09:30:00 and is then held itself.
    r.UpdateArrived();
    auto frames = r.Frames();
    ASSERT_EQ(frames.size(), 1u) << "another time: the held basic quote goes out";
    EXPECT_EQ(frames[0].records.at(0).Price("N"), 10.75);
    // With no further quote to push it out, the held one leaves through the timer, after the clock
    // has moved on.
    r.s.h.clock.Advance(1000);
    r.object->OnCutTimer();
    frames = r.Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].records.at(0).Price("N"), 11.0);
}

TEST(CTWStkSnapshotSync, TenLevelsUseTheirOwnNodesRecordAndTags)
{
    Regional<CTWStkSnapshotSync> r(101, 10, true);
    r.service->levelDivisor = 100;
    RegionalQuote q;
    // The sides differ so that a full one and a partly filled one are both seen. Levels six to ten
    // go out under tags of their own: bids six to eight are 10.69, 10.68 and 10.67, followed by
    // zeros, and the volume 2500 / 100 becomes 25.
    q.askCount = 10;
    q.bidCount = 8;
    r.Load(q);
    auto frames = r.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].subType, 276);
    const DecodedRecord& d = frames[0].records.at(0);
    EXPECT_EQ(d.Prices("u"), (std::vector<double>{10.8, 10.81, 10.82, 10.83, 10.84}));
    EXPECT_EQ(d.Prices("v"), (std::vector<double>{10.69, 10.68, 10.67, 0, 0}));
    EXPECT_EQ(d.Ints("x"), (std::vector<std::int64_t>{25, 26, 27, 0, 0}));
    EXPECT_EQ(d.Int("t"), 9876543210);
    EXPECT_EQ(d.Int("I"), -3);
    EXPECT_EQ(d.Price("w"), 10.0);
    EXPECT_EQ(d.Price("W"), 11.0);
    EXPECT_EQ(d.Price("i"), 9.5);
    EXPECT_EQ(d.Price("m"), 12.5);
    EXPECT_EQ(d.Int("C"), 77);

    // List mode at 10 levels; a gap asks for the 10-level nodes again.
    RegionalQuote q11 = q;
    q11.last = wire::kPd11;
    r.StorePiece(Xor(RecordBytes(q, 10, false), RecordBytes(q11, 10, false)), 1, 11);
    r.UpdateArrived();
    frames = r.Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].subType, 276);
    EXPECT_EQ(frames[1].records.at(0).Price("N"), 11.0);
    // Sequence 13 after 11 is a gap, which is noticed from the number, so the content need not be
    // a real piece. The new requests must name type 10 and not the five-level type 1.
    r.StorePiece("x", 1, 13);
    r.UpdateArrived();
    ASSERT_TRUE(r.s.WaitFor(CmdNodeData, 1));
    EXPECT_EQ(r.Requests(),
              (std::vector<std::string>{"102 5-101-28673-2330-10-1", "103 5-101-28673-2330-10-2"}));
}

TEST(CTWStkSnapshotSync, ConvertToListAppendsOnlyOnSuccess)
{
    Regional<CTWStkSnapshotSync> r;
    r.Load(RegionalQuote{});
    std::vector<SnapshotRecord> list;
    std::vector<SnapshotRecord10> list10;
    EXPECT_EQ(r.object->ConvertToList(list), 1);
    EXPECT_EQ(r.object->ConvertToList10(list10), 0) << "not the object's depth";
    // Takes away what the conversion needs, so the second call fails and returns 0. The list must
    // keep its one record, without a half-filled one behind it.
    r.service->rules.clear();
    EXPECT_EQ(r.object->ConvertToList(list), 0);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].newPrice, 10.75f);
    EXPECT_TRUE(list10.empty());
}

TEST(DecodeLevelXorChain, UndoesTheCodingOfBothDepths)
{
    // Counts 0 and 1 have no pair of levels to decode, yet high, low and last are still coded
    // against the open price. The whole record is compared, so a change outside the chain would
    // show as well.
    for (int count : {0, 1, 2, 5}) {
        RegionalQuote q;
        q.askCount = count;
        q.bidCount = count;
        RegionalStkSnapshotRecord five;
        RegionalRecord::Assign(five.bytes, RecordBytes(q, 5, true));
        DecodeLevelXorChain(five);
        EXPECT_EQ(std::string(five.bytes.begin(), five.bytes.end()), RecordBytes(q, 5, false)) << count;
    }
    for (int count : {0, 3, 10}) {
        RegionalQuote q;
        q.askCount = count;
        q.bidCount = count;
        RegionalStkSnapshotRecord10 ten;
        RegionalRecord::Assign(ten.bytes, RecordBytes(q, 10, true));
        DecodeLevelXorChain10(ten);
        EXPECT_EQ(std::string(ten.bytes.begin(), ten.bytes.end()), RecordBytes(q, 10, false)) << count;
    }
    // Counts outside the depth are cut to it: nothing beyond the record changes.
    RegionalStkSnapshotRecord10 wild;
    // The largest positive and the most negative 32-bit count, at the ask and bid count positions
    // of the ten-level layout. The decoder cuts its loop limits only and leaves the stored counts
    // as they are.
    RegionalRecord::SetU32(wild.bytes, 44, 0x7FFFFFFF);
    RegionalRecord::SetU32(wild.bytes, 128, 0x80000000);
    DecodeLevelXorChain10(wild);
    EXPECT_EQ(RegionalRecord::I32(wild.bytes, 44), 0x7FFFFFFF);
}

// ---------------------------------------------------------------------------
// The supplementary quote

namespace {

std::string Supplement(char fill)
{
    // The length is the sum of four blocks, 60 + 60 + 84 + 84. The bytes repeat with a period of
    // 7, so a shift by fewer than 7 bytes changes the content.
    std::string record(288, '\0');
    for (std::size_t i = 0; i < record.size(); ++i)
        record[i] = static_cast<char>(fill + i % 7);
    return record;
}

std::string Piece(std::uint16_t tag, const std::string& rest)
{
    // A piece begins with a 16-bit tag that holds a single letter and selects the block to be
    // replaced.
    return wire::Le(tag, 2) + rest;
}

struct SupplementSetup : Regional<CTWStkSnapshot>
{
    explicit SupplementSetup(bool connect = false) : Regional<CTWStkSnapshot>(1, 5, connect) {}
    void StoreSupplement(const std::string& record, std::int32_t sequence)
    {
        s.store.SetDataByPath(Path(12, 1), 1, sequence, kPieces, 1, NS_COMPRESS::ZeroCompress(record), 0);
    }
    void StoreSupplementPiece(const std::string& piece, std::int32_t sequence)
    {
        // Stored as given, unlike the quote pieces: the tag must be readable without unpacking,
        // and only the contents of A and B are compressed.
        s.store.SetDataByPath(Path(12, 2), 1, sequence, kPieces, 0, piece, 0);
    }
    std::string Sent(std::size_t i) const { return s.h.host.messages.at(i).first; }
};

} // namespace

TEST(CTWStkSnapshot, SupplementGoesOutAsThe372ByteFrame)
{
    SupplementSetup r;
    r.service->m_mapStkInfo[kStockKey].label = "23301234567"; // cut to 9 characters
    r.StoreSupplement(Supplement('a'), 5);
    r.object->LoadSupplement();
    EXPECT_EQ(r.object->m_nSupplementSeq, 5);
    ASSERT_EQ(r.s.h.host.messages.size(), 1u);
    // 72 bytes of head, 2 of service label, 10 of stock label and 288 of record make 372. The
    // explicit length 10 takes in the zero after the nine characters.
    const std::string expected = wire::Head(303, 768, 1) + wire::Le('T' | 'W' << 8, 2) +
                                 std::string("233012345\0", 10) + Supplement('a');
    ASSERT_EQ(expected.size(), 372u);
    EXPECT_EQ(r.Sent(0), expected);
    const auto frame = r.Frames().at(0);
    EXPECT_EQ(frame.records.at(0).Text("label"), "233012345");
}

TEST(CTWStkSnapshot, SupplementPiecesPatchTheirBlocks)
{
    struct Case
    {
        const char* name;
        std::string piece;
        bool sent;
        std::size_t at;       // where the record changed
        std::string expected; // the bytes there afterwards
    };
    const std::string block(60, '\x5A');
    // A and B overwrite 60 bytes each, at 0 and 60. Blocks a and b, at 120 and 204, carry a length
    // first, and what the text does not fill is zeroed: 3 bytes leave 81 zeros, and a length of 0
    // clears all 84. The length is read as signed, so 0xFFFF is -1.
    const std::vector<Case> cases = {
        {"A", Piece('A', NS_COMPRESS::ZeroCompress(block)), true, 0, block},
        {"B", Piece('B', NS_COMPRESS::ZeroCompress(block)), true, 60, block},
        {"a of 3", Piece('a', wire::Le(3, 2) + "xyz"), true, 120, "xyz" + std::string(81, '\0')},
        {"b of 0", Piece('b', wire::Le(0, 2)), true, 204, std::string(84, '\0')},
        {"a of 84", Piece('a', wire::Le(84, 2) + std::string(84, 'q')), true, 120, std::string(84, 'q')},
        {"unknown tag 67", Piece('C', "whatever"), false, 0, Supplement('a').substr(0, 60)},
        // Mended bounds: lengths outside 0..84, or beyond the piece, are not copied.
        {"a of 85", Piece('a', wire::Le(85, 2) + std::string(85, 'q')), false, 120,
         Supplement('a').substr(120, 84)},
        {"a of -1", Piece('a', wire::Le(0xFFFF, 2) + "q"), false, 120, Supplement('a').substr(120, 84)},
        {"a of 10 with 3", Piece('a', wire::Le(10, 2) + "xyz"), false, 120, Supplement('a').substr(120, 84)},
        {"one byte", std::string("a"), false, 120, Supplement('a').substr(120, 84)},
    };
    for (const auto& c : cases) {
        SupplementSetup r;
        r.StoreSupplement(Supplement('a'), 5);
        r.object->LoadSupplement();
        r.StoreSupplementPiece(c.piece, 6);
        r.object->ApplySupplement();
        // The sequence moves on even for a piece that changed nothing; otherwise the next one
        // would be taken for a gap.
        EXPECT_EQ(r.object->m_nSupplementSeq, 6) << c.name;
        EXPECT_EQ(r.s.h.host.messages.size(), c.sent ? 2u : 1u) << c.name;
        const std::string now(r.object->m_twSupplement.bytes.begin(), r.object->m_twSupplement.bytes.end());
        EXPECT_EQ(now.substr(c.at, c.expected.size()), c.expected) << c.name;
        if (c.sent) {
            // The record follows 72 bytes of head and 12 of labels and is sent whole, not just the
            // block that changed.
            EXPECT_EQ(r.Sent(1).substr(72 + 12), now) << c.name;
        }
    }
}

// Mended: a supplementary basic node that is not newer zeroed the kept
// supplement (and the next piece sent a mostly zero record).
TEST(CTWStkSnapshot, SupplementNodeNotNewerLeavesTheSupplementAsItIs)
{
    SupplementSetup r;
    r.StoreSupplement(Supplement('a'), 5);
    r.object->LoadSupplement();
    // Same sequence with other content, so any effect of this second load would be visible in the
    // kept bytes.
    r.StoreSupplement(Supplement('k'), 5);
    r.object->LoadSupplement();
    EXPECT_EQ(r.s.h.host.messages.size(), 1u);
    EXPECT_EQ(std::string(r.object->m_twSupplement.bytes.begin(), r.object->m_twSupplement.bytes.end()),
              Supplement('a'));
    // A newer one replaces it.
    r.StoreSupplement(Supplement('k'), 6);
    r.object->LoadSupplement();
    EXPECT_EQ(r.s.h.host.messages.size(), 2u);
    EXPECT_EQ(r.Sent(1).substr(84), Supplement('k'));
    // A short one does not.
    r.StoreSupplement(std::string(100, 'z'), 7);
    r.object->LoadSupplement();
    // Staying at 6 means that the refused node leaves no trace, neither in the sequence nor as a
    // frame.
    EXPECT_EQ(r.object->m_nSupplementSeq, 6);
    EXPECT_EQ(r.s.h.host.messages.size(), 2u);
}

TEST(CTWStkSnapshot, SupplementGapAsksForBothSupplementNodes)
{
    SupplementSetup r(true);
    r.service->m_nRealMarket = 41;
    r.StoreSupplement(Supplement('a'), 5);
    r.object->LoadSupplement();
    // The piece itself is well formed, so only the jump from 5 to 7 can stop it from being
    // applied.
    r.StoreSupplementPiece(Piece('a', wire::Le(1, 2) + "x"), 7);
    // Set by hand to show that a gap in the supplement restarts the supplement alone and leaves
    // the quote loaded.
    r.object->m_bBasicLoaded = 1;
    r.object->ApplySupplement();
    EXPECT_EQ(r.object->m_nSupplementSeq, 0);
    EXPECT_EQ(r.object->m_bBasicLoaded, 1) << "the quote's flags stay";
    ASSERT_TRUE(r.s.WaitFor(CmdNodeData, 1));
    EXPECT_EQ(r.Requests(),
              (std::vector<std::string>{"102 5-41-28673-2330-12-1", "103 5-41-28673-2330-12-2"}));
    // Nothing applies until a supplementary basic node is loaded again.
    r.object->ApplySupplement();
    EXPECT_EQ(r.s.h.host.messages.size(), 1u);
}

// While the host link is congested the supplementary frames wait with the
// stock's quote records, the stock keeping its newest supplement: once the
// link clears, the drain sends the stock's waiting quote record, then its
// newest supplement, each once; until the drain reaches the stock, a change
// of its supplement does not overtake its waiting quote.
TEST(CTWStkSnapshot, SupplementWaitsWithTheQuoteAndGoesAfterItOnceTheLinkClears)
{
    SupplementSetup r;
    const RegionalQuote previous;
    r.Load(previous);
    r.StoreSupplement(Supplement('a'), 5);
    r.object->LoadSupplement();
    ASSERT_EQ(r.s.h.host.messages.size(), 2u);

    r.s.h.host.congested = true;
    const RegionalQuote next = At(93001, wire::kPd11, 200);
    r.StorePiece(Xor(RecordBytes(previous, 5, false), RecordBytes(next, 5, false)), 1, 11);
    r.UpdateArrived();
    r.StoreSupplementPiece(Piece('a', wire::Le(3, 2) + "xyz"), 6);
    r.object->ApplySupplement();
    r.StoreSupplementPiece(Piece('b', wire::Le(2, 2) + "uv"), 7);
    r.object->ApplySupplement();
    EXPECT_EQ(r.s.h.host.messages.size(), 2u) << "no supplementary frame while congested";

    r.s.h.host.congested = false;
    r.StoreSupplementPiece(Piece('a', wire::Le(1, 2) + "w"), 8);
    // The link is clear again but not yet drained. Sending this change directly would put the
    // supplement ahead of the older quote that still waits, so it joins the wait.
    r.object->ApplySupplement();
    EXPECT_EQ(r.s.h.host.messages.size(), 2u) << "nothing ahead of the waiting quote";

    r.service->m_waitingQuotes.Drain();
    std::string newest = Supplement('a');
    // The piece with w rewrites block a as a whole, so nothing of the earlier xyz remains, while
    // uv in block b comes from a separate piece and has to survive.
    newest.replace(120, 84, "w" + std::string(83, '\0'));
    newest.replace(204, 84, "uv" + std::string(82, '\0'));
    const auto frames = r.Frames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[2].kind, 302);
    EXPECT_EQ(frames[2].records.at(0).Price("N"), 11.0) << "the waiting quote first";
    EXPECT_EQ(frames[3].kind, 303);
    EXPECT_EQ(frames[3].subType, 768);
    EXPECT_EQ(r.Sent(3).substr(84), newest) << "then the newest supplement";

    // A supplement alone waits as well, and goes once.
    r.s.h.host.congested = true;
    r.StoreSupplementPiece(Piece('a', wire::Le(1, 2) + "q"), 9);
    r.object->ApplySupplement();
    r.StoreSupplementPiece(Piece('a', wire::Le(1, 2) + "r"), 10);
    r.object->ApplySupplement();
    EXPECT_EQ(r.s.h.host.messages.size(), 4u);
    r.s.h.host.congested = false;
    r.service->m_waitingQuotes.Drain();
    ASSERT_EQ(r.s.h.host.messages.size(), 5u);
    // Byte 204 of the frame is the first byte of block a, after 84 bytes of head and labels. Only
    // r arrives, and q, which it replaced while waiting, is never sent.
    EXPECT_EQ(r.Sent(4).substr(84 + 120, 1), "r");
    EXPECT_FALSE(r.service->m_waitingQuotes.WaitsForLink());
}

// A traced stock's quote record or supplement lost by one peer that stood
// still (both posted as quote records): once the quotes are made whole for
// that peer and the waiting quotes drained, it holds the same last frame of
// each kind and stock as a peer that took it.
TEST(CTWStkSnapshot, AQuoteOrSupplementLostByOnePeerIsMadeWhole)
{
    constexpr int kSteadyPeer = 0;
    constexpr int kStillPeer = 2;
    for (const std::int32_t subType : {kHostSubTypeSnapshot, kHostSubTypeSupplementQuote}) {
        SCOPED_TRACE(subType);
        SupplementSetup r;
        r.Load(RegionalQuote{});
        r.StoreSupplement(Supplement('a'), 5);
        r.object->LoadSupplement();
        // The service can only restore stocks it finds in this map, so the object has to be handed
        // over before MakeWhole; r.object is empty from here on.
        r.service->m_mapStkSnapshot[kStockKey] = std::move(r.object); // the service traces it
        const auto& host = r.s.h.host;
        // Everything from this index on was sent to make up for the loss, which separates it from
        // the frames of the first sending.
        const std::size_t started = host.messages.size();
        const std::int32_t kind = subType == kHostSubTypeSnapshot ? kHostFrameSnapshot : kHostFrameRecords;
        const std::size_t lost = FirstMessageOf(host, kind, subType);
        ASSERT_LT(lost, started) << "not sent";
        EXPECT_EQ(host.posts[lost].kind, HostPostKind::kQuote);
        // The call only marks what the peer lacks as waiting; draining the queue and clearing the
        // link then bring the frames out, so the three steps must keep this order.
        r.service->MakeWhole(kStillPeer, link_loss::kLostQuotes);
        r.service->m_waitingQuotes.Drain();
        r.s.h.host.ClearLink(); // its make-good sends the pieces as the link tells it the peer takes them
        ASSERT_GT(host.messages.size(), started) << "nothing made whole";
        ExpectMadeWhole(host, lost, started, started, kSteadyPeer, kStillPeer);
    }
}

TEST(CTWStkSnapshotSync, SupplementOperationsServeTheSyncObjectsToo)
{
    Regional<CTWStkSnapshotSync> r;
    r.s.store.SetDataByPath(r.Path(12, 1), 1, 3, kPieces, 1, NS_COMPRESS::ZeroCompress(Supplement('s')), 0);
    // The call goes through the base class, to show that the supplement works the same on an
    // object of the synchronising kind.
    CTWStkSnapshot& asBase = *r.object;
    asBase.LoadSupplement();
    ASSERT_EQ(r.s.h.host.messages.size(), 1u);
    EXPECT_EQ(r.Frames()[0].subType, 768);
}
