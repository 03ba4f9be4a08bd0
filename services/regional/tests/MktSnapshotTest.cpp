/*
 * These tests build quote entries byte by byte, pack them into store nodes and check the
 * snapshots, frames and requests a regional service makes of them. A basic node is a full load: it
 * sets version and sequence and fills `m_mapRawQuote` and `m_mapSnapshot`. Update nodes are then
 * XORed into the raw records, which works only if they are applied once and in sequence; a gap or
 * another version throws both nodes away and asks for them again. Stock labels, references and
 * trading rules must be in place before a node is read, which `Service` sees to. Most tests run on
 * both variants, whose logging, sending and request targets differ in places.
 */
#include "services/regional/tests/RegionalTestSupport.h"

#include <algorithm>

namespace {

using namespace regionaltest;

// The market sits in the upper 16 bits and the code in the lower ones, so kA is 65536 + 2330 =
// 67866. In rising order the keys are kC, kB, kA, which is how a map walks them and what the
// reload cases rely on.
constexpr std::int32_t kA = (1 << 16) | 2330;
constexpr std::int32_t kB = (1 << 16) | 2317;
constexpr std::int32_t kC = (1 << 16) | 1101;
constexpr std::int32_t kZero = 1704124800; // 2024-01-02 00:00 in UTC+8
// The last part of the path tells the full load (1) from its updates (2). 0x710A is 28938 in
// decimal, the form in which it shows up in the request strings.
const NodePath kBasic{1, 0x710A, 1};
const NodePath kUpdate{1, 0x710A, 2};
const NodePath kBasic8{8, 0x710A, 1};
const NodePath kUpdate8{8, 0x710A, 2};

class MktSnapshot : public CRegionalFixture, public ::testing::WithParamInterface<bool>
{
protected:
    bool IsOlderVariant() const { return GetParam(); }
    // Gives the service what a quote needs before it can become a snapshot: a label for its key, a
    // reference with last close and day start, and a rule that matches the label. Tests take one
    // of these away to see the stock dropped.
    CRegionalServiceBase& Service(std::int32_t id = 1, const std::string& rules = "<block mask=\".+\" "
                                                                                  "clearjob=\"8:30\" "
                                                                                  "closejob=\"13:30\" "
                                                                                  "timezone=\"8\"/>")
    {
        // The two variants are different classes, so the conditional needs one side cast to the
        // common base.
        CRegionalServiceBase& s = IsOlderVariant() ? static_cast<CRegionalServiceBase&>(Older(id)) : Sync(id);
        s.m_strMarketDefine = Definition(rules);
        s.ParseMarketDefine();
        const std::pair<std::int32_t, const char*> stocks[] = {{kA, "2330"}, {kB, "2317"}, {kC, "1101"}};
        for (const auto& [key, label] : stocks) {
            s.m_mapStkInfo[key].code = key;
            s.m_mapStkInfo[key].label = label;
            s.m_mapLabelCode[label] = key;
        }
        // All three stocks share a last close of 10.25, a value that is not in the quote bytes, so
        // finding it in a snapshot proves it came from the reference.
        for (std::int32_t key : {kA, kB, kC}) {
            StkRefEntry r;
            r.baseTime = kZero;
            r.openingTime = 830;
            r.lastClose = 10.25f;
            r.decimals = 2;
            s.m_mapStkRef[key] = r;
        }
        return s;
    }
    // The recorded requests are members of the two test classes and not of their base. The pointer
    // cast gives null for the other variant; the reference cast throws if the service is neither.
    static std::vector<std::string>& Requests(CRegionalServiceBase& s)
    {
        if (auto* older = dynamic_cast<CTestOlder*>(&s))
            return older->requests;
        return dynamic_cast<CTestSync&>(s).requests;
    }
    // Keys come back in frame order, so comparing them also checks the order of sending.
    static std::vector<std::int32_t> Keys(const DecodedFrame& frame)
    {
        std::vector<std::int32_t> keys;
        for (const auto& record : frame.records)
            keys.push_back(static_cast<std::int32_t>(record.Int("F")));
        return keys;
    }
};

// One basic entry written out byte by byte from the layout: key 1:2330 XOR 1,
// presence 1, time 093015, open 10, high 11 ^ open, low 9.5 ^ open, last
// 10.5 ^ open, volume 123456, amount 0, C 0, J 0, one ask (10.5, 500), no bids.
const unsigned char kGoldenEntry[140] = {
    0x1B, 0x09, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00,                         // key word, presence
    0x57, 0x6B, 0x01, 0x00, 0x0A, 0x00, 0x00, 0x40, 0x01, 0x00, 0x00, 0x00, // time, open, high
    0x55, 0x00, 0x00, 0x7F, 0x63, 0x00, 0x00, 0x7F,                         // low, last
    0x40, 0xE2, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,                         // volume
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                         // amount
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                         // C, J
    0x01, 0x00, 0x00, 0x00, 0x69, 0x00, 0x00, 0x3F, 0xF4, 0x01, 0x00, 0x00, // ask count, ask 0
};

TEST_P(MktSnapshot, TheGoldenBasicEntryBecomesItsQuote)
{
    auto& s = Service();
    Put(kBasic, 3, 9, MarketNode(std::string(reinterpret_cast<const char*>(kGoldenEntry), 140)));
    s.GetMktBasicSnapshot();
    // Version and sequence are taken from the node's own header values, 3 and 9 in the `Put`
    // above, and not from the entry.
    EXPECT_EQ(s.m_nBasicVersion, 3);
    EXPECT_EQ(s.m_nLastUpdateSeq, 9);
    ASSERT_EQ(s.m_mapSnapshot.count(kA), 1u);
    const MktSnapshotEntry& e = s.m_mapSnapshot[kA];
    // 09:30:15 is 9 x 3600 + 30 x 60 + 15 = 34215 seconds after the day start of the reference.
    EXPECT_EQ(e.time, kZero + 34215);
    EXPECT_FLOAT_EQ(e.lastClose, 10.25f);
    EXPECT_FLOAT_EQ(e.open, 10.0f);
    EXPECT_FLOAT_EQ(e.high, 11.0f);
    EXPECT_FLOAT_EQ(e.low, 9.5f);
    EXPECT_FLOAT_EQ(e.newPrice, 10.5f);
    // 123456 / 100 is 1234.56; the fraction is dropped, not rounded.
    EXPECT_DOUBLE_EQ(e.volume, 1234.0); // service 1: volumes in lots of 100
    EXPECT_FLOAT_EQ(e.askPrice[0], 10.5f);
    EXPECT_DOUBLE_EQ(e.askVolume[0], 5.0);
    // The entry has one ask and no bids, so the levels beyond the counts stay zero.
    EXPECT_FLOAT_EQ(e.askPrice[1], 0.0f);
    EXPECT_FLOAT_EQ(e.bidPrice[0], 0.0f);
    // The raw record is kept beside the converted quote, as later updates are XORed into the bytes
    // and not into the prices.
    EXPECT_EQ(s.m_mapRawQuote.count(kA), 1u);
}

TEST_P(MktSnapshot, TheWholeBasicStreamIsWalkedPastAbsentEntries)
{
    auto& s = Service(8);
    CEntryStream stream;
    Quote q;
    stream.Basic(kA, q);
    stream.Absent(kB);
    q.last = kPd11;
    // An absent entry is 8 bytes long, so the third entry starts at 148. Stepping by a fixed 140
    // would read it from the wrong offset.
    stream.Basic(kC, q); // 140 + 8 + 140 bytes: not a multiple of 140
    // The 13 bytes left over at the end are too short for a full entry and must not add a stock.
    Put(kBasic8, 1, 1, MarketNode(stream.bytes + std::string(13, '\0')));
    s.GetMktBasicSnapshot();
    EXPECT_EQ(s.m_mapSnapshot.size(), 2u);
    EXPECT_FLOAT_EQ(s.m_mapSnapshot[kC].newPrice, 11.0f);
    EXPECT_EQ(s.m_mapSnapshot.count(kB), 0u);
}

// A second basic load keeps exactly its own stocks' raw records (which the
// updates are XORed into), whatever the first load held and in whatever order
// the second lists its stocks: the same records as a load into an empty map.
TEST_P(MktSnapshot, AReloadKeepsTheRawRecordsOfTheNewNodeOnly)
{
    using Stocks = std::vector<std::pair<std::int32_t, std::uint32_t>>; // key, last price
    // `first` is loaded and then `second` on top of it; the lists differ in which keys vanish,
    // appear or change order.
    struct Case
    {
        Stocks first, second;
    } cases[] = {
        {{{kC, kPd10}, {kB, kPd11}, {kA, kPd12_5}}, {{kB, kPd9_5}, {kA, kPd10_5}}}, // the lowest goes
        {{{kC, kPd10}, {kA, kPd11}}, {{kC, kPd11}, {kB, kPd10}, {kA, kPd9_5}}},     // one comes between
        {{{kC, kPd10}, {kB, kPd11}}, {{kA, kPd10_5}, {kC, kPd9_5}}},                // falling order
        {{{kB, kPd10}}, {{kC, kPd10_5}, {kA, kPd11}}},                              // all new
        {{{kB, kPd10}, {kA, kPd11}}, {{kB, kPd11}}},                                // the highest goes
    };
    auto node = [](const Stocks& stocks) {
        CEntryStream stream;
        for (const auto& [key, last] : stocks) {
            Quote q;
            q.last = last;
            stream.Basic(key, q);
        }
        return MarketNode(stream.bytes);
    };
    auto& s = Service(8);
    for (const auto& c : cases) {
        // Keeps records of the previous case out of this one.
        s.m_mapRawQuote.clear();
        Put(kBasic8, 1, 1, node(c.first));
        s.GetMktBasicSnapshot();
        Put(kBasic8, 2, 1, node(c.second));
        s.GetMktBasicSnapshot();
        // This has to be a copy: the map is emptied next, and the same node is loaded again as the
        // yardstick.
        const auto reloaded = s.m_mapRawQuote;
        s.m_mapRawQuote.clear();
        s.GetMktBasicSnapshot();
        std::vector<std::int32_t> keys;
        for (const auto& [key, record] : reloaded) {
            keys.push_back(key);
            ASSERT_EQ(s.m_mapRawQuote.count(key), 1u) << key;
            EXPECT_EQ(record.bytes, s.m_mapRawQuote[key].bytes) << key;
        }
        std::vector<std::int32_t> expected;
        for (const auto& stock : c.second)
            expected.push_back(stock.first);
        // The map yields rising keys while some nodes list them falling, so the expected list is
        // sorted before comparing.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(keys, expected);
    }
}

TEST_P(MktSnapshot, AnEmptyBasicNodeStillSetsVersionAndSequence)
{
    auto& s = Service();
    // A record left from before, to show that an empty load empties the map too and does not
    // return early.
    s.m_mapRawQuote[kA] = {};
    Put(kBasic, 4, 17, "");
    s.GetMktBasicSnapshot();
    // Updates are judged against these two values, so a market without quotes still needs them;
    // otherwise sequence 18 could not follow on.
    EXPECT_EQ(s.m_nBasicVersion, 4);
    EXPECT_EQ(s.m_nLastUpdateSeq, 17);
    EXPECT_TRUE(s.m_mapRawQuote.empty());
}

TEST_P(MktSnapshot, LevelCountsAboveFiveAreCutToFive)
{
    auto& s = Service(8);
    CEntryStream stream;
    Quote q;
    q.asks = {{kPd10, 1}, {kPd11, 2}, {kPd12_5, 3}, {kPd10_5, 4}, {kPd9_5, 5}};
    // An entry has room for five levels a side. Taken at their word, 7 and 70000 would run past
    // them, so the counts are cut while the stock itself is kept.
    q.askCount = 7;
    q.bidCount = 70000;
    stream.Basic(kA, q);
    Put(kBasic8, 1, 1, MarketNode(stream.bytes));
    s.GetMktBasicSnapshot();
    ASSERT_EQ(s.m_mapSnapshot.count(kA), 1u);
    // Index 4 is the fifth level, which shows that the cut keeps five and not fewer.
    EXPECT_FLOAT_EQ(s.m_mapSnapshot[kA].askPrice[4], 9.5f);
    EXPECT_DOUBLE_EQ(s.m_mapSnapshot[kA].askVolume[4], 5.0);
}

TEST_P(MktSnapshot, MissingReferencesAndRulesAreLoggedOncePerStockPerBasicLoad)
{
    // 2317 matches "^23" but loses its reference below, and 1101 has a reference but no rule, so
    // just 2330 can become a snapshot.
    auto& s = Service(8, "<block mask=\"^23\" clearjob=\"8:30\" closejob=\"13:30\" timezone=\"8\"/>");
    s.m_mapStkRef.erase(kB);
    CEntryStream stream;
    stream.Basic(kA, Quote{});
    stream.Basic(kB, Quote{});
    stream.Basic(kC, Quote{}); // no rule for 1101
    Put(kBasic8, 1, 1, MarketNode(stream.bytes));
    s.GetMktBasicSnapshot();
    EXPECT_EQ(s.m_mapSnapshot.size(), 1u);
    // The update meets the same two stocks again with sequence 2. Their absence was already logged
    // for this load, so no further line may appear.
    CEntryStream update;
    update.Update(kB, PlainRecord(Quote{}));
    update.Update(kC, PlainRecord(Quote{}));
    Put(kUpdate8, 1, 2, MarketNode(update.bytes));
    s.GetMktUpdateSnapshot();
    // The older variant drops such stocks without a word.
    const int expected = IsOlderVariant() ? 0 : 1;
    EXPECT_EQ(log.Count("ref not found. market=8; seq=1; label=2317"), expected);
    EXPECT_EQ(log.Count("openclose not found.market=8; seq=1; label=1101"), expected);
    EXPECT_EQ(log.Count("not found"), 2 * expected);
    // Loading the basic node again starts the logging afresh: two more lines, four in total.
    s.GetMktBasicSnapshot();
    EXPECT_EQ(log.Count("not found"), 4 * expected);
}

TEST_P(MktSnapshot, TimesBeforeTheClearTimeOfANightSessionBelongToTheNextDay)
{
    // The session clears at 15:00 and closes at 5:00 the next morning, so a clock time below 15:00
    // falls after midnight.
    auto& s = Service(8, "<block mask=\".+\" clearjob=\"15:00\" closejob=\"5:00\" timezone=\"8\"/>");
    CEntryStream stream;
    Quote q;
    q.time = 13000;
    stream.Basic(kA, q);
    q.time = 163000;
    stream.Basic(kB, q);
    q.time = 96115; // minute 61: logged, converted as it stands
    stream.Basic(kC, q);
    Put(kBasic8, 1, 1, MarketNode(stream.bytes));
    s.GetMktBasicSnapshot();
    // 01:30:00 is before 15:00, so a day (86400) is added to 5400 seconds; 16:30:00 below stays on
    // the reference day.
    EXPECT_EQ(s.m_mapSnapshot[kA].time, kZero + 86400 + 5400);
    EXPECT_EQ(s.m_mapSnapshot[kB].time, kZero + 16 * 3600 + 1800);
    // 09:61:15 is not corrected: 61 minutes count as 3660 seconds, and the next-day rule applies
    // as usual.
    EXPECT_EQ(s.m_mapSnapshot[kC].time, kZero + 86400 + 9 * 3600 + 61 * 60 + 15);
    EXPECT_EQ(log.Count("96115"), 1);
}

TEST_P(MktSnapshot, ServicesTwentyToThirtyTwoRaiseTheReferenceDecimals)
{
    for (std::int32_t id : {25, 40}) {
        auto& s = Service(id);
        CEntryStream stream;
        Quote q;
        // 10.125 does not fit the two decimals of the reference. Service 25 lies in the range and
        // goes up to 3; service 40 lies outside and keeps 2.
        q.last = kPd10_125;
        stream.Basic(kA, q);
        Put(NodePath{static_cast<std::uint16_t>(id), 0x710A, 1}, 1, 1, MarketNode(stream.bytes));
        s.GetMktBasicSnapshot();
        EXPECT_EQ(s.m_mapStkRef[kA].decimals, id == 25 ? 3 : 2) << id;
    }
}

TEST_P(MktSnapshot, UpdatesApplyInSequenceAndAGapOrANewVersionResynchronises)
{
    auto& s = Service(8);
    s.m_bRunning = 1;
    CEntryStream basic;
    Quote q0;
    basic.Basic(kA, q0);
    Put(kBasic8, 2, 10, MarketNode(basic.bytes));
    // An empty update at the same version and sequence as the basic node: nothing to apply, and
    // the next delivery expected is 11.
    Put(kUpdate8, 2, 10, "");
    // Set by hand because the service holds back the basic load until an update has been seen.
    s.m_bUpdateSeen = 1;
    s.SendAllMktSnapshot();
    ASSERT_EQ(s.m_nLastUpdateSeq, 10);

    // Delivery 11: stock A as an XOR delta, stock B new (its own chain);
    // delivery 12: A again. Both are read in one call.
    Quote q1 = q0;
    q1.last = kPd11;
    q1.volume = 200000;
    Quote qb;
    qb.last = kPd12_5;
    CEntryStream d11;
    // The delta is the new plain record XOR the old one, so fields that did not change are zero.
    d11.Update(kA, XorBytes(PlainRecord(q1), PlainRecord(q0)));
    d11.Update(kB, ChainedRecord(qb));
    Put(kUpdate8, 2, 11, MarketNode(d11.bytes));
    Quote q2 = q1;
    q2.last = kPd10_75;
    CEntryStream d12;
    // This delta is built on q1, so it gives 10.75 only if delivery 11 went in first.
    d12.Update(kA, XorBytes(PlainRecord(q2), PlainRecord(q1)));
    Put(kUpdate8, 2, 12, MarketNode(d12.bytes));
    // Drops the frame of the full load, so that the frames counted below come from the updates.
    h.host.messages.clear();
    s.OnReceiveMktSnapshot(2);
    EXPECT_EQ(s.m_nLastUpdateSeq, 12);
    EXPECT_FLOAT_EQ(s.m_mapSnapshot[kA].newPrice, 10.75f);
    EXPECT_DOUBLE_EQ(s.m_mapSnapshot[kA].volume, 200000.0);
    EXPECT_FLOAT_EQ(s.m_mapSnapshot[kB].newPrice, 12.5f);
    // Stock B was not in the basic node; its last close still comes from the reference.
    EXPECT_FLOAT_EQ(s.m_mapSnapshot[kB].lastClose, 10.25f);
    // The synchronising service sends once per call, each stock once; the
    // older one once per delivery, with that delivery's stocks.
    auto frames = Frames(302, -1);
    if (IsOlderVariant()) {
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(Keys(frames[0]), (std::vector<std::int32_t>{kA, kB}));
        EXPECT_EQ(Keys(frames[1]), (std::vector<std::int32_t>{kA}));
        EXPECT_FALSE(frames[1].head.Has("R"));
    } else {
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(Keys(frames[0]), (std::vector<std::int32_t>{kA, kB}));
    }
    // The mark "R" belongs to a full load; update frames go without it.
    EXPECT_FALSE(frames[0].head.Has("R"));

    // The same delivery read again changes nothing.
    h.host.messages.clear();
    // XORing the same delta in a second time would undo it, so deliveries up to the last sequence
    // must be skipped.
    s.GetMktUpdateSnapshot();
    EXPECT_TRUE(h.host.messages.empty());
    EXPECT_TRUE(Requests(s).empty());

    // Sequence 14 after 12: both nodes deleted and asked for again from nothing.
    Put(kUpdate8, 2, 14, MarketNode(d11.bytes));
    s.GetMktUpdateSnapshot();
    EXPECT_TRUE(h.host.messages.empty());
    // The update node is asked for before the basic node.
    EXPECT_EQ(Requests(s), (std::vector<std::string>{"3-8-28938-2 0 0 1", "3-8-28938-1 0 0 0"}));
    EXPECT_EQ(s.m_bBasicLoaded, 0);
    EXPECT_EQ(s.m_bUpdateSeen, 0);
    // Size 0 shows that the old basic node is gone from the store and cannot be loaded again by
    // mistake.
    EXPECT_EQ(store.getSizeByPath(NodePath{8, 0x710A, 1}, 0, 0, 0), 0);
}

TEST_P(MktSnapshot, AnotherVersionResynchronisesUnderTheRealService)
{
    auto& s = Service(8);
    s.m_nRealMarket = 7;
    Put(kBasic8, 2, 10, "");
    Put(NodePath{8, 0x710A, 1}, 2, 10, "");
    s.GetMktBasicSnapshot();
    // Sequence 11 would follow on from 10, so it is the change from version 2 to 3 alone that
    // starts the resynchronising.
    Put(NodePath{8, 0x710A, 2}, 3, 11, MarketNode(std::string(136, '\0')));
    s.GetMktUpdateSnapshot();
    // The synchronising variant asks under its `Real` service; the older under its own id.
    const std::string target = IsOlderVariant() ? "8" : "7";
    EXPECT_EQ(Requests(s),
              (std::vector<std::string>{"3-" + target + "-28938-2 0 0 1", "3-" + target + "-28938-1 0 0 0"}));
}

TEST_P(MktSnapshot, ABasicNodeBeforeAnyUpdateIsLoadedWithTheFirstUpdate)
{
    auto& s = Service(8);
    s.m_bRunning = 1;
    CEntryStream basic;
    basic.Basic(kA, Quote{});
    Put(NodePath{8, 0x710A, 1}, 2, 10, MarketNode(basic.bytes));
    s.OnReceiveMktSnapshot(1);
    // The basic node waits in the store, as no update has been seen yet.
    EXPECT_EQ(s.m_bBasicLoaded, 0);
    // Even an empty update is enough to release the load.
    Put(NodePath{8, 0x710A, 2}, 2, 10, "");
    s.OnReceiveMktSnapshot(2);
    EXPECT_EQ(s.m_bBasicLoaded, 1);
    auto frames = Frames(302, -1);
    // Load and first update lead to one frame, marked with "R" as a full one.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].head.Int("R"), 1);
}

TEST_P(MktSnapshot, BadUpdateDataIsLoggedAndKeepsWhatIsStored)
{
    auto& s = Service(8);
    s.m_bRunning = 1;
    CEntryStream basic;
    basic.Basic(kA, Quote{});
    Put(NodePath{8, 0x710A, 1}, 2, 10, MarketNode(basic.bytes));
    Put(kUpdate8, 2, 10, "");
    s.m_bUpdateSeen = 1;
    s.SendAllMktSnapshot();
    h.host.messages.clear();
    const std::string good = MarketNode(std::string(136, '\0'));
    for (const std::string& bad :
         {Le32(0x7FFFFFFF) + good.substr(4), good.substr(0, good.size() / 2), std::string("\x01\x00", 2)}) {
        const std::int32_t next = s.m_nLastUpdateSeq + 1;
        Put(NodePath{8, 0x710A, 2}, 2, next, bad);
        s.GetMktUpdateSnapshot();
        // A delivery that cannot be read still uses up its number; otherwise the following one
        // would look like a gap and force a new load.
        EXPECT_EQ(s.m_nLastUpdateSeq, next);
    }
    EXPECT_TRUE(h.host.messages.empty());
    EXPECT_EQ(s.m_mapSnapshot.size(), 1u);
    // The older variant keeps the stored quotes just the same but does not write this line.
    EXPECT_EQ(log.Count("UnZipData failed"), IsOlderVariant() ? 0 : 3);
}

INSTANTIATE_TEST_SUITE_P(BothVariants, MktSnapshot, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Older" : "Sync"; });

// One row of the table: the divisor expected for the total volume and the one for the volumes of
// the price levels.
struct UnitCase
{
    std::int32_t service;
    std::string label;
    bool older;
    std::int32_t total;
    std::int32_t level;
};

TEST_F(CRegionalFixture, VolumeUnitsFollowTheServiceAndTheLabel)
{
    // The rows sit on the edges of the label ranges: 580999 against 581000 for service 1, and
    // 149999 against 150000 for service 2. Service 101 counts like service 1 in the newer variant,
    // while the older one gives it units of 1.
    const UnitCase cases[] = {
        {1, "2330", false, 100, 100}, {1, "580123", false, 1, 100},   {1, "1A23", false, 1, 100},
        {1, "1B23", false, 1, 100},   {1, "581000", false, 100, 100}, {101, "2330", false, 100, 100},
        {2, "123456", false, 10, 1},  {2, "150000", false, 100, 100}, {102, "100000", false, 10, 1},
        {5, "2330", false, 1, 1},     {101, "2330", true, 1, 1},      {1, "580999", true, 1, 100},
        {2, "149999", true, 10, 1},   {1, "", false, 100, 100},
    };
    int i = 0;
    for (const auto& c : cases) {
        // A separate id for each row keeps the services apart; the id that decides the units is
        // set afterwards.
        CRegionalServiceBase& s =
            c.older ? static_cast<CRegionalServiceBase&>(Older(1000 + i)) : Sync(1000 + i);
        ++i;
        s.m_nServiceID = c.service;
        // Key 7 is arbitrary: the units follow from the service and the label, and an empty label
        // falls back to 100 and 100 under service 1.
        s.m_mapStkInfo[7].label = c.label;
        std::int32_t total = 0, level = 0;
        s.GetVolumeUnit(7, total, level);
        EXPECT_EQ(total, c.total) << c.service << " " << c.label;
        EXPECT_EQ(level, c.level) << c.service << " " << c.label;
    }
}

} // namespace
