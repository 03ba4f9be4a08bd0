/*
 * Checks how a regional service turns reference records into stored references, trading hours,
 * change marks and host frames. Each test starts from a service that Prepared has given a market
 * definition and a code table, because a record is kept only for a stock the table knows. Records
 * are then parsed directly from a string, or stored as nodes and announced through
 * OnReceiveStkRef. The results are read from the service's maps and sets, from its node requests,
 * from the log, or from the messages the host recorded.
 */
#include "services/regional/tests/RegionalTestSupport.h"

namespace {

using namespace regionaltest;

// A key holds the market in the high 16 bits and the stock number in the low 16: market 1 and
// stock 2330 give 65536 + 2330 = 67866.
constexpr std::int32_t kRefKey = (1 << 16) | 2330;
constexpr std::int32_t kRefOther = (1 << 16) | 1101;

class StkRef : public CRegionalFixture
{
protected:
    // A template, so that the services returned by both Sync and Older can pass through; it hands
    // back the same object it was given.
    template <class T> T& Prepared(T& s)
    {
        // Three rules for three stocks: 2330 has its own at UTC+8, 1101 matches ^11 and gets New
        // York hours, and 9 falls to the catch-all, which has no trading hours.
        s.m_strMarketDefine = Definition(
            "<stock code=\"2330\" tradetime=\"9:00-13:30\" clearjob=\"8:30\" closejob=\"13:30\" "
            "timezone=\"8\"/><block mask=\"^11\" tradetime=\"17:00-23:59;0:00-5:00\" clearjob=\"15:00\" "
            "closejob=\"5:00\" timezone=\"-5\" dst=\"USA\"/><block mask=\".+\" timezone=\"8\"/>",
            "2330");
        s.ParseMarketDefine();
        // The digits carry market and stock: 0012330 is market 1, stock 2330, which is the pair in
        // kRefKey.
        s.ParseCodeTable("A001233048=2330\r\nA001110148=1101\r\nA001000948=9\r\n", 1);
        return s;
    }
};

TEST_F(StkRef, ReferencesOfTheCodeTablesStocksAreStoredWithTheirMarketsMidnight)
{
    auto& s = Prepared(Sync(1));
    // Only the first two records may be stored: 4444 is not in the code table, 9 has date 0, and
    // the 39 trailing bytes must not become an entry.
    s.ParseStkRef(RefRecord(1, 2330, 20240102, kPd10_75, kPd11, kPd9_5, 5000000000LL, 77) +
                  RefRecord(1, 1101, 20240701, kPd10_125) + RefRecord(1, 4444, 20240102, kPd10) +
                  RefRecord(1, 9, 0, kPd10) + std::string(39, '\x01'));
    ASSERT_EQ(s.m_mapStkRef.count(kRefKey), 1u);
    const StkRefEntry& r = s.m_mapStkRef[kRefKey];
    EXPECT_EQ(r.baseTime, 1704124800); // 2024-01-02 00:00 UTC+8
    // The clearjob time 8:30 is kept as hours times 100 plus minutes.
    EXPECT_EQ(r.openingTime, 830);
    EXPECT_FLOAT_EQ(r.lastClose, 10.75f);
    EXPECT_FLOAT_EQ(r.high, 11.0f);
    EXPECT_FLOAT_EQ(r.low, 9.5f);
    EXPECT_DOUBLE_EQ(r.volume, 5000000000.0);
    EXPECT_DOUBLE_EQ(r.amount, 77.0);
    EXPECT_EQ(r.decimals, 2);
    // New York in July (daylight saving): 04:00 UTC.
    EXPECT_EQ(s.m_mapStkRef[kRefOther].baseTime, 1719806400);
    // The decimals follow the price: 10.125 needs three, while 10.75 above needs two.
    EXPECT_EQ(s.m_mapStkRef[kRefOther].decimals, 3);
    EXPECT_EQ(s.m_mapStkRef.size(), 2u);
    EXPECT_EQ(log.Count("codetable not found. market=1; id=" + std::to_string((1 << 16) | 4444)), 1);
    EXPECT_EQ(s.m_setChangedRef, (std::set<std::int32_t>{kRefKey, kRefOther}));
}

TEST_F(StkRef, OnlyARealChangeMarksAReferenceChanged)
{
    auto& s = Prepared(Sync(1));
    s.ParseStkRef(RefRecord(1, 2330, 20240102, kPd10_75));
    // The first record of a stock counts as a change, so its mark is removed before the repeat is
    // tried.
    s.m_setChangedRef.clear();
    s.ParseStkRef(RefRecord(1, 2330, 20240102, kPd10_75));
    EXPECT_TRUE(s.m_setChangedRef.empty());
    // Near 10.75 neighbouring floats lie about 9.54e-7 apart, so adding 5e-7 rounds up to the next
    // one; the stored difference is still under 1e-6.
    s.m_mapStkRef[kRefKey].lastClose += 5e-7f; // below 1e-6: no change
    s.ParseStkRef(RefRecord(1, 2330, 20240102, kPd10_75));
    EXPECT_TRUE(s.m_setChangedRef.empty());
    s.ParseStkRef(RefRecord(1, 2330, 20240102, kPd11));
    EXPECT_EQ(s.m_setChangedRef, std::set<std::int32_t>{kRefKey});
}

TEST_F(StkRef, ANewTradingDateForgetsTheStocksTicksAndVolumes)
{
    auto& s = Prepared(Sync(1));
    s.m_nMainIndex = kRefKey;
    s.m_mapStkSnapshot[kRefOther] = std::make_unique<CTWStkSnapshotSync>(s, kRefOther, 5, 3.0f);
    s.m_mapStkSnapshot[kRefOther]->m_fLastVolume = 40;
    s.ParseStkRef(RefRecord(1, 1101, 20240102, kPd10));
    // Filled after the first date is in place, so that only the step from 2 to 3 January can
    // remove an entry; 2330 got no record and must stay.
    s.m_setTickRequested = {kRefOther, kRefKey};
    s.ParseStkRef(RefRecord(1, 1101, 20240103, kPd10));
    EXPECT_EQ(s.m_setTickRequested, std::set<std::int32_t>{kRefKey});
    // Reading a missing key would give 0, so -1 proves that the service wrote this entry.
    EXPECT_FLOAT_EQ(s.m_mapLastVolume[kRefOther], -1.0f);
    EXPECT_FLOAT_EQ(s.m_mapStkSnapshot[kRefOther]->m_fLastVolume, 0.0f);
}

TEST_F(StkRef, TradingHoursFollowTheRuleAndItsDaylightSaving)
{
    auto& s = Prepared(Sync(1));
    s.ParseStkRef(RefRecord(1, 2330, 20240102, kPd10_75) + RefRecord(1, 1101, 20240701, kPd10) +
                  RefRecord(1, 9, 20240102, kPd10));
    // The references must be parsed first: the date of 1101, 1 July, moves its zone from -5 to -4.
    s.BuildTradeTimes();
    ASSERT_EQ(s.m_mapStkTradeTime.count(kRefKey), 1u);
    const auto& t = s.m_mapStkTradeTime[kRefKey];
    EXPECT_EQ(t.tradeTimeFlag, -1);
    EXPECT_EQ(t.decimals, 2);
    EXPECT_EQ(t.timeZone, 8);
    EXPECT_EQ(t.periodCount, 1);
    EXPECT_EQ(t.periods[0].start, 900);
    EXPECT_EQ(t.periods[0].end, 1330);
    const auto& ny = s.m_mapStkTradeTime[kRefOther];
    EXPECT_EQ(ny.timeZone, -4); // the local date of its zero time is in summer
    EXPECT_EQ(ny.periodCount, 2);
    // The second range of 17:00-23:59;0:00-5:00 stays a period of its own, so hours past midnight
    // start again at 0.
    EXPECT_EQ(ny.periods[1].start, 0);
    EXPECT_EQ(ny.periods[1].end, 500);
    // The catch-all mask without daylight saving gives no entry (except on service 18).
    EXPECT_EQ(s.m_mapStkTradeTime.count(9), 0u);
}

TEST_F(StkRef, KindTwoSendsTheStockListTheCodeTableTheReferencesAndTheDeletedStocks)
{
    auto& s = Prepared(Sync(1));
    s.ParseCodeTable("D000777748=7777\r\n", 2);
    Put(NodePath{1, 0x7103, 1}, 1, 1, RefRecord(1, 2330, 20240102, kPd10_75));
    Put(NodePath{1, 0x7103, 2}, 1, 1, RefRecord(1, 1101, 20240102, kPd10));
    // Kind 1 settles the main index; the frames checked below are looked for after kind 2.
    s.OnReceiveStkRef(1, {}, {});
    EXPECT_EQ(s.m_nMainIndex, kRefKey);
    EXPECT_EQ(log.Count(Gbk("主指数Code: ") + std::to_string(kRefKey)), 1);
    s.OnReceiveStkRef(2, {}, {});
    auto frames = Frames(303, -1);
    ASSERT_GE(frames.size(), 4u);
    EXPECT_EQ(frames[0].subType, 520);
    EXPECT_EQ(frames[0].count, 1);
    // The stocks come in ascending order, although the record of 2330 was in the first node.
    EXPECT_EQ(frames[0].records[0].Text("xml"),
              "<Market Label=\"TW\"><Stock>1101</Stock><Stock>2330</Stock></Market>");
    EXPECT_EQ(frames[1].subType, 1);
    EXPECT_EQ(frames.back().subType, 771);
    EXPECT_EQ(frames.back().records[0].Text("xml"), "<Market nam =\"TW\"><item>7777</item></Market>");
    // Sending uses up the change marks.
    EXPECT_TRUE(s.m_setChangedRef.empty());
}

TEST_F(StkRef, TheRefStockListFrameIsByteExact)
{
    auto& s = Prepared(Sync(1));
    s.ParseStkRef(RefRecord(1, 2330, 20240102, kPd10_75));
    s.SendRefStockList();
    ASSERT_EQ(h.host.messages.size(), 1u);
    const std::string text = "<Market Label=\"TW\"><Stock>2330</Stock></Market>";
    // The header is 72 bytes: the kind, eight words for the sub-type, eight for the count and a
    // zero word. Each of the eight keeps one hex digit in its place, so 520 (0x208) becomes 8, 0,
    // 512 and five zeros.
    std::string expected = Le32(303);
    for (int k = 0; k < 8; ++k)
        expected += Le32(520u & (0xFu << (4 * k)));
    for (int k = 0; k < 8; ++k)
        expected += Le32(1u & (0xFu << (4 * k)));
    expected += Le32(0) + text;
    EXPECT_EQ(h.host.messages[0].first, expected);
}

TEST_F(StkRef, TheMainIndexGetsItsQuoteObjectAndFreshNodes)
{
    auto& s = Prepared(Sync(1));
    s.m_nLevels = 5;
    Put(NodePath{1, 0x7103, 1}, 1, 1, RefRecord(1, 2330, 20240102, kPd10_75));
    s.OnReceiveStkRef(1, {}, {});
    EXPECT_EQ(s.m_mapStkSnapshot.count(kRefKey), 1u);
    // The leading 5 is the number of path parts that follow, and 28673 is 0x7001, that is 0x7000
    // plus market 1.
    EXPECT_EQ(s.requests, (std::vector<std::string>{"5-1-28673-2330-1-2 0 0 1", "5-1-28673-2330-1-1 0 0 0"}));
    s.OnReceiveStkRef(1, {}, {});
    EXPECT_EQ(s.requests.size(), 2u);
}

TEST_F(StkRef, TheOlderVariantOverwritesAndSkipsZeroCloses)
{
    // The older variant reads six digits: "0012330" is stock 1233 of no market.
    auto& s = Prepared(Older(5));
    s.ParseCodeTable("A001233048=2330\r\nA001110148=1101\r\n", 1);
    // Read with six digits the table knows 1233 and 1110; 1110 is dropped for its zero close and
    // 4444 because it is unknown, here without a log line.
    s.ParseStkRef(RefRecord(0, 1233, 20240102, kPd10_75) + RefRecord(0, 1110, 20240102, kPd0) +
                  RefRecord(0, 4444, 20240102, kPd10));
    EXPECT_EQ(s.m_mapStkRef.size(), 1u);
    EXPECT_EQ(s.m_mapStkRef[1233].decimals, 2);
    EXPECT_EQ(log.lines.size(), 0u);
    s.BuildTradeTimes();
    EXPECT_EQ(s.m_mapStkTradeTime.size(), 1u);
}

} // namespace

// Making the host whole of its code tables: the list of stocks with
// references, the code table and the references go again at once, as the
// references' change sent them, while the link is congested too.
TEST_F(StkRef, MakeWholeSendsTheStockListTheCodeTableAndTheReferencesAgainAtOnce)
{
    auto& s = Prepared(Sync(1));
    Put(NodePath{1, 0x7103, 1}, 1, 1, RefRecord(1, 2330, 20240102, kPd10_75));
    Put(NodePath{1, 0x7103, 2}, 1, 1, RefRecord(1, 1101, 20240102, kPd10));
    s.OnReceiveStkRef(1, {}, {});
    h.host.messages.clear();
    s.OnReceiveStkRef(2, {}, {});
    // A copy, because the recorder is cleared before the second sending is compared with this one.
    const auto sent = h.host.messages;
    const auto frames = Frames();
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames[0].subType, 520);
    EXPECT_EQ(frames[1].subType, 1);
    EXPECT_EQ(frames[2].kind, 302);

    h.host.messages.clear();
    h.host.congested = true;
    s.MakeWhole(kEveryPeer, link_loss::kLostStates);
    ASSERT_GE(h.host.messages.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(h.host.messages[i].first, sent[i].first) << i;
    EXPECT_FALSE(s.m_waitingQuotes.WaitsForLink());
}
