/*
 * Checks how tick, bar and chip pages are decoded, asked for and passed to the host. Some tests
 * give encoded bytes straight to the converters; others store an index page and let its handler
 * decide which listed pages are current, which are asked and which wait in a queue. Answers are
 * then stored and handed in one by one, and m_nRequestState shows when the synchronisation is
 * over. A page has to be in the store before its handler is called, because the handler gets a key
 * and page numbers but no data. Times enter as local seconds at +8 and leave as UTC, 28800 less.
 */
#include "services/regional/tests/OlderServiceTestSupport.h"

#include <climits>
#include <cstdint>

using namespace regionaltest;

namespace {

constexpr std::uint16_t kSvc = 7;

// A stock key is spread over two path parts: the high half is added to 0x7000 and the low half
// stands alone. The key 196633 is 3 * 65536 + 25, which gives 0x7003 (28675) and 25.
NodePath Page(std::int32_t type, std::int32_t sub, std::int32_t key = kKey)
{
    return NodePath{kSvc, static_cast<std::uint16_t>(0x7000 + (key >> 16)),
                    static_cast<std::uint16_t>(key & 0xFFFF), static_cast<std::uint16_t>(type),
                    static_cast<std::uint16_t>(sub)};
}

class CPagesFixture : public CRegionalFixture
{
protected:
    CTestOlderService& Service()
    {
        auto& s = Make<CTestOlderService>(kSvc);
        s.SetLocalTimeProvider(&offsetZone);
        // The definition has to be set before ParseMarketDefine reads it. Its mask matches any
        // label that is not empty, so the stock labelled 1101 gets the rule with timezone 8;
        // without a rule ConvertTickPage returns nothing.
        s.m_strMarketDefine = Definition("<block mask=\".+\" timezone=\"8\"/>");
        s.ParseMarketDefine();
        StkInfo info;
        info.code = kKey;
        info.label = "1101";
        s.m_mapStkInfo[kKey] = info;
        return s;
    }
    // A tick page of one record whose time names the page.
    std::string TickPage(std::int32_t page)
    {
        // Of the last two prices the sell price comes first, then the buy price.
        return TickBytes(1'700'000'000 + page, kPd10, 100, 1000, kPd11, kPd9_5);
    }
    // Times of the ticks the host got, frame by frame (minus the base).
    std::vector<std::vector<std::int64_t>> SentTickPages()
    {
        std::vector<std::vector<std::int64_t>> pages;
        for (const auto& frame : Frames(303, 256)) {
            std::vector<std::int64_t> times;
            for (const auto& record : frame.records)
                if (record.Text("item") == "tick")
                    times.push_back(record.Int("clock"));
            pages.push_back(times);
        }
        return pages;
    }
    COffsetZone offsetZone{8};
};

} // namespace

TEST_F(CPagesFixture, ATickRecordBecomesAHostTickInUtcWithItsBuyAndSellPrices)
{
    auto& s = Service();
    const std::int32_t t = 1'700'028'800;
    const auto ticks = s.ConvertTickPage(kKey, DeltaPage({TickBytes(t, kPd10_5, 300, 4000, kPd11, kPd10),
                                                          TickBytes(t + 3, kPd11, 7, 8, kPd12_5, kPd9_5),
                                                          TickBytes(t + 5, kPd11, 1, 1, kPd11, kPd11, 42)}));
    ASSERT_EQ(ticks.size(), 3u);
    EXPECT_EQ(ticks[0].time, t - 28800);
    EXPECT_FLOAT_EQ(ticks[0].price, 10.5f);
    EXPECT_DOUBLE_EQ(ticks[0].volume, 300);
    EXPECT_DOUBLE_EQ(ticks[0].amount, 4000);
    EXPECT_FLOAT_EQ(ticks[0].buyPrice, 10.0f);  // byte 32
    EXPECT_FLOAT_EQ(ticks[0].sellPrice, 11.0f); // byte 28
    EXPECT_EQ(ticks[1].time, t + 3 - 28800);
    EXPECT_FLOAT_EQ(ticks[1].sellPrice, 12.5f);
    // The record built with the extra 42 keeps its place in the result with time 0, so positions
    // still match those in the page.
    EXPECT_EQ(ticks[2].time, 0); // void record
    // 43 bytes do not make up a whole record, and the result is empty, not a partial tick.
    EXPECT_TRUE(s.ConvertTickPage(kKey, std::string(43, '\1')).empty());
    s.m_mapStkInfo[kKey].label = "";
    // The cache goes along with the masks, since the conversions above may have left a rule there
    // for this stock.
    s.m_vecOpenCloseMasks.clear();
    s.m_mapOpenCloseCache.clear();
    EXPECT_TRUE(s.ConvertTickPage(kKey, TickPage(0)).empty()); // no rule
}

// Pages 1 and 2 held in the listed versions, 0 and 3 not; limit 2; a tick request.
class CFourPageTicks : public CPagesFixture
{
protected:
    CTestOlderService& Start()
    {
        auto& s = Service();
        // The index, sub 1000, lists pages 0 to 3 at version 5. Pages 1 and 2 are stored at 5 and
        // are current; 0 and 3 are stored at 4 and are stale.
        Put(Page(8, 1000), 1, 1, TickIndex({{0, 5}, {1, 5}, {2, 5}, {3, 5}}));
        Put(Page(8, 0), 4, 1, TickPage(0));
        Put(Page(8, 1), 5, 1, TickPage(1));
        Put(Page(8, 2), 5, 1, TickPage(2));
        Put(Page(8, 3), 4, 7, TickPage(3));
        // What the handler does with the index depends on the request state, so the state is set
        // before the call.
        s.m_nRequestState = CBaseService::kTickRequest;
        s.OnReceiveStkTick(kKey, 1000, 2);
        return s;
    }
    void Answer(CTestOlderService& s, std::int32_t page)
    {
        // Ten is added so that an answer's tick differs from the stale one stored by Start: page 3
        // gives 1700000013 in place of 1700000003.
        Put(Page(8, page), 5, 1, TickPage(page + 10));
        s.OnReceiveStkTick(kKey, page, 2);
    }
};

TEST_F(CFourPageTicks, OnlyStalePagesAreAskedAndTheCurrentOnesGoOutAtOnce)
{
    auto& s = Start();
    // Page 3, the last one, is asked with its held version 4 and sequence 7. Page 0 is deleted
    // from the store and asked with 0 0.
    EXPECT_EQ(s.requests, (std::vector<std::string>{"5-7-28675-25-8-3 4 7 0", "5-7-28675-25-8-0 0 0 0"}));
    EXPECT_EQ(store.getSizeByPath(Page(8, 0), 0, 0, 0), 0); // asked afresh
    ASSERT_EQ(Frames(303, 256).size(), 1u);
    EXPECT_EQ(Frames(303, 256)[0].count, 3); // identity item, page 1, page 2
    EXPECT_EQ(s.m_nRequestState, CBaseService::kTickRequest);
}

TEST_F(CFourPageTicks, CompletionWaitsForEveryAskedPageInEitherOrder)
{
    for (const auto& order : {std::pair{3, 0}, std::pair{0, 3}}) {
        SCOPED_TRACE(order.first);
        auto& s = Start();
        // Drops the frame with pages 1 and 2 that Start caused, so that the checks below see the
        // answers alone.
        h.host.messages.clear();
        Answer(s, order.first);
        // The first answer is held back, whichever page it is; the frame goes out when the second
        // has come.
        EXPECT_TRUE(Frames(303, 256).empty());
        EXPECT_EQ(s.m_nRequestState, CBaseService::kTickRequest);
        Answer(s, order.second);
        EXPECT_EQ(s.m_nRequestState, CBaseService::kNoRequest);
        const auto frames = Frames(303, 256);
        ASSERT_EQ(frames.size(), 1u);
        const auto& records = frames[0].records;
        ASSERT_EQ(records.size(), 3u);
        // Both answers' data, page 0 first, then page 3.
        EXPECT_LT(records[1].Int("clock"), records[2].Int("clock"));
        // The stock counts as complete only now, and pages 1 and 2, sent from the store at the
        // start, are among the sent pages.
        EXPECT_TRUE(s.m_setTickComplete.count(kKey));
        EXPECT_EQ(s.m_mapTickPagesSent[kKey], (std::set<std::int32_t>{0, 1, 2, 3}));
        // The next pass must not inherit this service's state. The reference s is not used after
        // this line.
        h.Type(1).m_mapService.clear();
        h.host.messages.clear();
    }
}

TEST_F(CPagesFixture, WhileAPushListRunsStalePagesBeyondTheLimitAreDropped)
{
    auto& s = Service();
    Put(Page(8, 1000), 1, 1, TickIndex({{0, 5}, {1, 5}, {2, 5}, {3, 5}}));
    s.m_nRequestState = CBaseService::kTraceRequest;
    s.m_vecTrace = {kKey, kKey + 1};
    // No page is held, so with a limit of 2 the newest two are asked. Pages 1 and 0 are left out
    // and not remembered.
    s.OnReceiveStkTick(kKey, 1000, 2);
    EXPECT_EQ(s.requests.size(), 2u);
    EXPECT_TRUE(s.m_lastTick.queued.empty());
    // The same index under a tick request keeps the pages beyond the limit in the queue, newest
    // first.
    s.m_nRequestState = CBaseService::kTickRequest;
    s.OnReceiveStkTick(kKey, 1000, 2);
    EXPECT_EQ(s.m_lastTick.queued, (std::vector<std::int32_t>{1, 0}));
}

TEST_F(CPagesFixture, ASynchronisationTheDispatcherInterruptsSendsWhatCameAndIsNotComplete)
{
    auto& s = Service();
    Put(Page(8, 1000), 1, 1, TickIndex({{0, 5}, {1, 5}, {2, 5}, {3, 5}}));
    s.m_nRequestState = CBaseService::kTickRequest;
    s.OnReceiveStkTick(kKey, 1000, 2); // asks 3 and 2; queues 1 and 0
    // A waiting push list makes the service leave the tick request when the next page arrives,
    // with page 2 still out and 1 and 0 still queued.
    s.m_vecTraceNew = {kKey + 1};
    Put(Page(8, 3), 5, 1, TickPage(3));
    s.OnReceiveStkTick(kKey, 3, 2);
    EXPECT_EQ(s.m_nRequestState, CBaseService::kTraceRequest); // the new push list took over
    ASSERT_EQ(Frames(303, 256).size(), 1u);
    EXPECT_EQ(Frames(303, 256)[0].count, 2); // page 3 only: page 2 has not come
    // The stock must not be marked complete here: a push list asks no ticks for a complete stock,
    // so the pages still lacking would never be fetched. The set of sent pages records just what
    // went out.
    EXPECT_FALSE(s.m_setTickComplete.count(kKey));
    EXPECT_EQ(s.m_mapTickPagesSent[kKey], (std::set<std::int32_t>{3}));
}

TEST_F(CPagesFixture, ATickPageOfAnotherStockIsLoggedAndNotSent)
{
    auto& s = Service();
    s.m_lastTick.nStkCode = kKey + 1;
    // The page is stored in good order, so the stock, not the data, is what keeps it from the
    // host.
    Put(Page(8, 4), 5, 1, TickPage(4));
    s.OnReceiveStkTick(kKey, 4, 2);
    EXPECT_EQ(log.Count("nStkCode=196633; LastTickInfo.nStkCode=196634"), 1);
    EXPECT_TRUE(Frames(303, 256).empty());
}

TEST_F(CPagesFixture, MinuteTicksOfASingleStockListWithValueZeroFetchItsTicksAnew)
{
    for (const bool single : {true, false}) {
        SCOPED_TRACE(single);
        auto& s = Service();
        Put(Page(8, 1001), 1, 1, TickPage(0));
        s.m_mapTickPagesSent[kKey] = {1, 2};
        // Sub 1001 holds the minute ticks. With one stock in the list and value 0, the record of
        // sent pages 1 and 2 is forgotten and a tick fetch is set up; with two stocks neither
        // happens.
        s.m_nRequestState = CBaseService::kTraceRequest;
        s.m_vecTrace = single ? std::vector<std::int32_t>{kKey} : std::vector<std::int32_t>{kKey, kKey + 1};
        s.m_nTraceValue = 0;
        s.OnReceiveStkTick(kKey, 1001, 2);
        EXPECT_EQ(s.m_mapTickPagesSent.count(kKey) == 0, single);
        // The stock may still wait in m_nTickNew or have moved on to m_nTick, and either one
        // counts as fetching anew.
        EXPECT_EQ(s.m_nTickNew == kKey || s.m_nTick == kKey, single);
        EXPECT_EQ(s.m_nRequestState == CBaseService::kNoRequest ||
                      s.m_nRequestState == CBaseService::kTickRequest,
                  true);
        h.Type(1).m_mapService.clear();
    }
}

TEST_F(CPagesFixture, TheBarIndexChainGivesConsecutivePages)
{
    // The count 3 stands outside the packed part. Inside come one leading word and three entries
    // of 12 bytes. A page word of 0 means the page before plus 1, so 5, 0, 0 reads as 5, 6, 7.
    auto& s = Service();
    // Page words 5, 0, 0 before the chain is undone.
    const std::string raw =
        Le32(3) + NS_COMPRESS::ZeroCompress(Le32(0) + Le32(5) + Le32(0) + Le32(0) + std::string(24, '\0'));
    CTWService::BarIndex index;
    ASSERT_TRUE(s.DecodeBarIndex(raw, index));
    ASSERT_EQ(index.entries.size(), 3u);
    EXPECT_EQ(index.entries[0][0], 5);
    EXPECT_EQ(index.entries[1][0], 6);
    EXPECT_EQ(index.entries[2][0], 7);
    // The writer of the tests agrees with the worked example.
    EXPECT_EQ(BarIndex(0, {{5, 0, 0}, {6, 0, 0}, {7, 0, 0}}), raw);
    // n beyond the decoded entries: refused.
    EXPECT_FALSE(s.DecodeBarIndex(BarIndex(0, {{5, 0, 0}}, 40), index));
    // The count word claimed 40 with a single entry behind it, and the refusal is logged with the
    // claimed number.
    EXPECT_EQ(log.Count("index of 40 entries"), 1);
}

// Mended: a tick's and a bar's time were moved to UTC, and the bar index's
// chain raised each page word by 1, in 32-bit arithmetic that a peer's value
// at the end of its range overflowed. They are worked wide and taken modulo
// 2^32, as the host reads a 32-bit word.
TEST_F(CPagesFixture, TimesAndPagesAtTheEndsOfTheirRangeWrapAsTheHostReadsThem)
{
    auto& s = Service();
    // Adding 2^32 brings a result below the 32-bit range back into it: -2147483648 - 28800 +
    // 4294967296 = 2147454848.
    constexpr std::int64_t kWord = std::int64_t{1} << 32;
    const auto ticks = s.ConvertTickPage(kKey, DeltaPage({TickBytes(INT32_MIN, kPd10, 1, 1, kPd10, kPd10),
                                                          TickBytes(INT32_MAX, kPd10, 1, 1, kPd10, kPd10)}));
    ASSERT_EQ(ticks.size(), 2u);
    EXPECT_EQ(ticks[0].time, static_cast<std::int32_t>(std::int64_t{INT32_MIN} - 28800 + kWord));
    EXPECT_EQ(ticks[1].time, INT32_MAX - 28800);

    const auto bars =
        s.ConvertHistoryPage(kKey, 0xF002, 0, 0, 0,
                             BarBytes(INT32_MIN, kPd10, kPd11, kPd9_5, kPd10_5, 100, 1000) +
                                 BarBytes(INT32_MIN + 28799, kPd10, kPd11, kPd9_5, kPd10_5, 100, 1000));
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[0].time, static_cast<std::int32_t>(std::int64_t{INT32_MIN} - 28800 + kWord));
    // INT32_MIN + 28799 - 28800 lies one below the range and wraps to INT32_MAX.
    EXPECT_EQ(bars[1].time, INT32_MAX);

    // Page words 2147483646, 0, 0 before the chain is undone.
    const std::string raw = Le32(3) + NS_COMPRESS::ZeroCompress(Le32(0) + Le32(INT32_MAX - 1) + Le32(0) +
                                                                Le32(0) + std::string(24, '\0'));
    CTWService::BarIndex index;
    ASSERT_TRUE(s.DecodeBarIndex(raw, index));
    ASSERT_EQ(index.entries.size(), 3u);
    EXPECT_EQ(index.entries[0][0], INT32_MAX - 1);
    EXPECT_EQ(index.entries[1][0], INT32_MAX);
    // The page before is INT32_MAX, and one more wraps to the lowest value.
    EXPECT_EQ(index.entries[2][0], INT32_MIN);
}

TEST_F(CPagesFixture, BarPagesDecodeInEachStorageForm)
{
    const std::string a = BarBytes(20140828, kPd10, kPd11, kPd9_5, kPd10_5, 100, 1000);
    const std::string b = BarBytes(20140829, kPd10_5, kPd11, kPd10, kPd11, 200, 2000);
    // Form 1, base 1: the date word is raised by 1 after the XOR step.
    EXPECT_EQ(CTWService::DecodeBarPage(DeltaPage({a, b}, 1), 1, 1), a + b);
    // Form 3, base 2: inflated, then chained in place.
    std::string b2 = b;
    // The reader adds the base after undoing the XOR, so the date is lowered from 20140829 to
    // 20140827 before chaining. The first record, a, is stored with its date unchanged.
    const std::uint32_t lowered = 20140829 - 2;
    std::memcpy(b2.data(), &lowered, 4);
    const std::string form3 = Sized(NS_COMPRESS::ZeroCompress(a + XorBytes(b2, a)));
    EXPECT_EQ(CTWService::DecodeBarPage(form3, 3, 2), a + b);
    // Any other form: the records as they stand.
    EXPECT_EQ(CTWService::DecodeBarPage(a + b + "tail", 0, 1), a + b);
    // The size word claims 2147483648 bytes with two bytes behind it, and the page is turned down
    // with an empty result.
    EXPECT_TRUE(CTWService::DecodeBarPage(Le32(1u << 31) + "zz", 3, 0).empty());
}

TEST_F(CPagesFixture, DayBarsBecomeLocalMidnightsAndImpossibleDatesStayZero)
{
    auto& s = Service();
    // The four prices of BarBytes are open, high, low and close, so this bar opens at a packed
    // zero and closes at 10.5.
    const std::string page = BarBytes(20140829, kPd0, kPd11, kPd9_5, kPd10_5, 100, 1000) +
                             BarBytes(18991231, kPd10, kPd11, kPd9_5, kPd10_5, 1, 1);
    const auto bars = s.ConvertHistoryPage(kKey, 0xF003, 0, 1, 1, page);
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[0].time, 1409270400 - 28800); // 2014-08-29 00:00 at +8
    EXPECT_FLOAT_EQ(bars[0].open, 10.5f);        // packed zero open: open = high = low = close
    EXPECT_FLOAT_EQ(bars[0].high, 10.5f);
    EXPECT_FLOAT_EQ(bars[0].low, 10.5f);
    // The bar with the unusable date stays in the list and is marked by its time of 0.
    EXPECT_EQ(bars[1].time, 0);
}

TEST_F(CPagesFixture, BarsUpToTheStartAreDropped)
{
    auto& s = Service();
    // Minute bars in local seconds; bias -28800 at +8.
    std::string page;
    for (std::int32_t i = 0; i < 4; ++i)
        page += BarBytes(1'700'000'000 + 300 * i, kPd10, kPd11, kPd9_5, kPd10_5, 100, 1000);
    // The start is a UTC time and is compared with bars already moved to UTC. Counted from the
    // first bar it lies at 310 seconds, so the bars at 0 and 300 go and those at 600 and 900 stay.
    const std::int32_t start = 1'700'000'000 + 300 - 28800 + 10; // between the second and third bar
    const auto bars = s.ConvertHistoryPage(kKey, 0xF002, 0, 0, start, page);
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[0].time, 1'700'000'600 - 28800);
    EXPECT_FLOAT_EQ(bars[0].open, 10.0f);
}

TEST_F(CPagesFixture, SegmentDayBarsAfter2020AreConverted)
{
    auto& s = Service();
    const std::string records = BarBytes(20210104, kPd10, kPd11, kPd9_5, kPd10_5, 100, 1000) +
                                BarBytes(19001231, kPd10, kPd11, kPd9_5, kPd10_5, 100, 1000) +
                                BarBytes(20230229, kPd10, kPd11, kPd9_5, kPd10_5, 100, 1000) +
                                BarBytes(20400101, kPd10, kPd11, kPd9_5, kPd10_5, 100, 1000);
    // A date that cannot be converted does not shorten the list: four records give four bars,
    // three of them with time 0.
    const auto bars = s.ConvertHistoryForSeg(kKey, 24, records, 0);
    ASSERT_EQ(bars.size(), 4u);
    EXPECT_EQ(bars[0].time, 1609718400 - 28800);
    EXPECT_EQ(bars[1].time, 0); // before 1901
    EXPECT_EQ(bars[2].time, 0); // no such day
    EXPECT_EQ(bars[3].time, 0); // beyond the host's 32-bit time
}

TEST_F(CPagesFixture, AFivePageDayIndexAsksOnlyStalePagesAndSendsEveryPage)
{
    auto& s = Service();
    // An entry starts with page and version. Pages 4, 5 and 6 are stored below at the listed
    // version 1 and are not asked again.
    Put(Page(24, 1), 1, 1, BarIndex(0, {{3, 1, 0}, {4, 1, 0}, {5, 1, 0}, {6, 1, 0}, {7, 1, 0}}));
    auto day = [](std::int32_t date) { return BarBytes(date, kPd10, kPd11, kPd9_5, kPd10_5, 100, 1000); };
    Put(Page(24, 4), 1, 1, day(20240104));
    Put(Page(24, 5), 1, 1, day(20240105));
    Put(Page(24, 6), 1, 1, day(20240106));
    s.m_hist = {0, kKey, 0xF003, 0};
    s.m_nRequestState = CBaseService::kHistRequest;
    s.OnReceiveStkHis(kKey, 24, 1, 2);
    // The newest page is asked first. Page 2 is asked as well, although the index begins at page
    // 3.
    EXPECT_EQ(s.requests, (std::vector<std::string>{"5-7-28675-25-24-7 0 0 0", "5-7-28675-25-24-2 0 0 0",
                                                    "5-7-28675-25-24-3 0 0 0"}));
    Put(Page(24, 2), 1, 1, day(20240102));
    s.OnReceiveStkHis(kKey, 24, 2, 2);
    Put(Page(24, 7), 1, 1, day(20240107));
    s.OnReceiveStkHis(kKey, 24, 7, 2);
    // The last page has come but page 3 is still out, so the request has to stay open.
    EXPECT_EQ(s.m_nRequestState, CBaseService::kHistRequest);
    Put(Page(24, 3), 1, 1, day(20240103));
    s.OnReceiveStkHis(kKey, 24, 3, 2);
    EXPECT_EQ(s.m_nRequestState, CBaseService::kNoRequest);
    std::int32_t bars = 0;
    // The count of a frame includes its identity item, which is not a bar.
    for (const auto& frame : Frames(303, 259))
        bars += frame.count - 1;
    EXPECT_EQ(bars, 6); // pages 2 to 7, one bar each
}

TEST_F(CPagesFixture, ABarPageOfAnotherTypeIsLogged)
{
    auto& s = Service();
    s.m_lastHis.nStkCode = kKey;
    s.m_lastHis.nType = 16;
    // The stock agrees, but the page is of type 17 while the running synchronisation is of type
    // 16. The log line names both sides.
    s.OnReceiveStkHis(kKey, 17, 4, 2);
    EXPECT_EQ(log.Count("nStkCode=196633; nType=17; LastHisInfo.nStkCode=196633; LastHisInfo.nType=16"), 1);
}

TEST_F(CPagesFixture, AnEmptyChipIndexMovesTheChipQueueOn)
{
    auto& s = Service();
    s.m_chip.busy = 1;
    s.m_chip.inFlight = {0, kKey, 0xF00B, 0};
    s.m_chip.types = {33};
    // Nothing is stored for type 32, so its index is empty and the next type, 33, is asked.
    // Without this step a stock that lacks one chip type would block the queue.
    s.OnReceiveStkHisEx(kKey, 32, 1);
    EXPECT_EQ(s.requests, (std::vector<std::string>{"5-7-28675-25-33-1 0 0 0"}));
    // No type is left after 33, so busy is released for the next chip request.
    s.OnReceiveStkHisEx(kKey, 33, 1);
    EXPECT_EQ(s.m_chip.busy, 0);
}

TEST_F(CPagesFixture, ChipPagesGoToTheirSenderAsTheyCome)
{
    auto& s = Service();
    Put(Page(31, 1), 1, 1, BarIndex(3, {{4, 1, 1}, {5, 1, 3}}));
    Put(Page(31, 4), 1, 1, "chip page 4");
    s.OnReceiveStkHisEx(kKey, 31, 1);
    // The text holds type, key, the entry's third word, the data length (11 for "chip page 4") and
    // the leading word of the index, 3.
    EXPECT_EQ(s.chips, (std::vector<std::string>{"31 196633 1 11 3"}));
    EXPECT_EQ(s.requests, (std::vector<std::string>{"5-7-28675-25-31-5 0 0 0", "5-7-28675-25-31-2 0 0 0"}));
    Put(Page(31, 5), 1, 1, "page 5");
    // Page 5 is passed on while page 2 is still out, unlike the asked tick pages, which wait for
    // one another.
    s.OnReceiveStkHisEx(kKey, 31, 5);
    EXPECT_EQ(s.chips.back(), "31 196633 3 6 3");
}
