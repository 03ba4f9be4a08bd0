// Ticks, bars and chips of the synchronising subtree into host records.
#include "services/regional/tests/SyncTestSupport.h"

namespace {

using namespace regionaltest;
using Requests = std::vector<std::string>;

// An 84-byte sync tick record: set B at 32, set A at 56, mark at 80.
std::string TickRecord(std::int32_t time, std::uint32_t price, std::int64_t volume, std::int64_t amount,
                       std::int32_t extra, std::int32_t levelVolume, std::int32_t mark = 0)
{
    std::string r = Le32(0) + Le32(static_cast<std::uint32_t>(time)) + Le32(price) +
                    Le64(static_cast<std::uint64_t>(volume)) + Le64(static_cast<std::uint64_t>(amount)) +
                    Le32(static_cast<std::uint32_t>(extra));
    for (std::int32_t j = 0; j < 3; ++j) // set B
        r += Le32(kPd10) + Le32(static_cast<std::uint32_t>(levelVolume + j));
    for (std::int32_t j = 0; j < 3; ++j) // set A
        r += Le32(kPd11) + Le32(static_cast<std::uint32_t>(2 * levelVolume + j));
    return r + Le32(static_cast<std::uint32_t>(mark));
}

// A 40-byte sync history record.
std::string Bar(std::int32_t time, std::uint32_t open, std::uint32_t close, std::int64_t volume,
                std::int32_t extra)
{
    return Le32(static_cast<std::uint32_t>(time)) + Le32(open) + Le32(kPd11) + Le32(kPd9_5) + Le32(close) +
           Le64(static_cast<std::uint64_t>(volume)) + Le64(5000) + Le32(static_cast<std::uint32_t>(extra));
}

class SyncReceipts : public CSyncFixture
{
protected:
    CSync& WithRules(std::int32_t id, const std::string& rule,
                     std::vector<std::pair<std::int32_t, std::string>> stocks = {{kA, "2330"}, {kB, "2317"}})
    {
        auto& s = Service(id, std::move(stocks));
        s.m_strMarketDefine = Definition(rule);
        s.ParseMarketDefine();
        return s;
    }
};

TEST_F(SyncReceipts, TicksAreShiftedToUtcAndVoidRecordsLeaveZeroSlots)
{
    auto& s = WithRules(2, "<block mask=\".+\" timezone=\"8\"/>", {{kA, "100001"}}); // divisors 10 and 1
    const std::int32_t t = 1'750'000'000;
    const std::string data = TickRecord(t, kPd10_5, 12345, 987654, 3, 70000) +
                             TickRecord(t + 1, kPd10_5, 1, 1, 3, 1, 42) +
                             TickRecord(t + 2, kPd12_5, 20, 30, 3, 5) + "tail";
    std::vector<Level3TickRecord> ticks;
    s.ConvertTickForSync(kA, data, &ticks, nullptr);
    ASSERT_EQ(ticks.size(), 3u);
    EXPECT_EQ(ticks[0].time, t - 28800);
    EXPECT_EQ(ticks[0].price, 10.5f);
    EXPECT_EQ(ticks[0].volume, 1234.0);
    EXPECT_EQ(ticks[0].amount, 987654.0);
    // Set A is the host's first set; the level volumes keep their 32 bits (70000, not 4464).
    EXPECT_EQ(ticks[0].buyPrice[0], 11.0f);
    EXPECT_EQ(ticks[0].buyVolume, (std::array<std::uint32_t, 3>{140000, 140001, 140002}));
    EXPECT_EQ(ticks[0].sellPrice[2], 10.0f);
    EXPECT_EQ(ticks[0].sellVolume, (std::array<std::uint32_t, 3>{70000, 70001, 70002}));
    EXPECT_EQ(ticks[1].time, 0);
    EXPECT_EQ(ticks[1].price, 0.0f);
    EXPECT_EQ(ticks[1].buyVolume[0], 0u);
    EXPECT_EQ(ticks[2].time, t + 2 - 28800);

    // Without a rule nothing is converted; with a daylight-saving rule whose
    // calendar puts the trading date in summer time an hour more comes off.
    auto& none = WithRules(3, "<block mask=\"^9\" timezone=\"8\"/>", {{kA, "2330"}});
    std::vector<Level3TickRecord> empty;
    none.ConvertTickForSync(kA, data, &empty, nullptr);
    EXPECT_TRUE(empty.empty());
    auto& summer = WithRules(4, "<block mask=\".+\" timezone=\"8\" dst=\"USA\"/>", {{kA, "2330"}});
    summer.m_mapStkRef[kA].baseTime = Midnight8(2025, 7, 1);
    std::vector<Level3TickRecord> shifted;
    summer.ConvertTickForSync(kA, data, &shifted, nullptr);
    ASSERT_EQ(shifted.size(), 3u);
    EXPECT_EQ(shifted[0].time, t - 28800 - 3600);
}

TEST_F(SyncReceipts, ThePartnerFormCarriesTheExtraValueAndTheMainIndexFirstLevel)
{
    h.settings.productId = 61;
    auto& s = WithRules(5, "<block mask=\".+\" timezone=\"8\"/>");
    s.m_nMainIndex = kA;
    std::string index = TickRecord(100000, kPd10, 1, 1, 77, 9);
    const std::string firstLevel =
        Le16(300) + Le16(400) + Le32(0x41200000) /*10.0f*/ + Le32(0x41300000) /*11.0f*/;
    index.replace(32, 12, firstLevel);
    std::vector<KPQLevel3TickRecord> ticks;
    s.ConvertTickForSync(kA, index, nullptr, &ticks);
    ASSERT_EQ(ticks.size(), 1u);
    EXPECT_EQ(ticks[0].tailValue, 77);
    EXPECT_EQ(ticks[0].tick.buyVolume[0], 300u);
    EXPECT_EQ(ticks[0].tick.sellVolume[0], 400u);
    EXPECT_EQ(ticks[0].tick.buyPrice[0], 10.0f);
    EXPECT_EQ(ticks[0].tick.sellPrice[0], 11.0f);
    EXPECT_EQ(ticks[0].tick.buyVolume[1], 19u); // set A level 2 as usual
    std::vector<KPQLevel3TickRecord> other;
    s.ConvertTickForSync(kB, TickRecord(100000, kPd10, 1, 1, 77, 9), nullptr, &other);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].tick.sellVolume, (std::array<std::uint32_t, 3>{9, 10, 11}));
}

TEST_F(SyncReceipts, ATickAnswerEndsOnlyTheRequestItAnswers)
{
    h.settings.productId = 3;
    auto& s = WithRules(5, "<block mask=\".+\" timezone=\"8\"/>");
    const NodePath a = MakeSyncPath("2330", 5, 18, 3000);
    const NodePath b = MakeSyncPath("2317", 5, 18, 3000);
    Put(a, 1, 1, TickRecord(1'750'000'000, kPd10, 1, 1, 0, 1));
    Put(b, 1, 1, TickRecord(1'750'000'000, kPd10, 1, 1, 0, 1));

    // A tick request of A: B's ticks leave it outstanding, A's end it and enter A as sent.
    s.m_nTick = kA;
    s.m_nRequestState = CBaseService::kTickRequest;
    s.RequestTick();
    s.OnReceiveStkTickForSync(b, 1);
    EXPECT_EQ(s.m_nRequestState, CBaseService::kTickRequest);
    EXPECT_EQ(s.m_setTickRequested.count(kB), 0u);
    s.OnReceiveStkTickForSync(a, 1);
    EXPECT_EQ(s.m_nRequestState, CBaseService::kNoRequest);
    EXPECT_EQ(s.m_setTickRequested.count(kA), 1u);
    EXPECT_EQ(Raw(1024).size(), 2u);

    // A's complete ticks again during a history request: logged, not sent, the history request kept.
    h.host.messages.clear();
    s.m_nRequestState = CBaseService::kHistRequest;
    s.SetRequestPath(MakeSyncPath("2330", 5, 24, 3));
    s.OnReceiveStkTickForSync(a, 1);
    EXPECT_EQ(s.m_nRequestState, CBaseService::kHistRequest);
    EXPECT_TRUE(Raw().empty());
    EXPECT_EQ(log.Count(Gbk("已请求过tick数据： 2330")), 1);
    // B's ticks during the history request: sent, the history request kept.
    s.OnReceiveStkTickForSync(b, 1);
    EXPECT_EQ(s.m_nRequestState, CBaseService::kHistRequest);
    EXPECT_EQ(Raw(1024).size(), 1u);
}

TEST_F(SyncReceipts, DayBarsOfEveryRealDateConvertAndImpossibleDatesLeaveZeroRecords)
{
    auto& s = Service(5);
    const std::string data = Bar(20140829, kPd10, kPd10_5, 100, 1) + Bar(20141301, kPd10, kPd10_5, 100, 1) +
                             Bar(21000101, kPd10, kPd10_5, 100, 1) + Bar(20250310, kPd10, kPd10_5, 100, 1) +
                             Bar(20240229, kPd10, kPd10_5, 100, 1) + Bar(20230229, kPd10, kPd10_5, 100, 1);
    const auto bars = s.ConvertHistoryForSync(data, kA, 24, 0);
    ASSERT_EQ(bars.size(), 6u);
    EXPECT_EQ(bars[0].time, Midnight8(2014, 8, 29));
    EXPECT_EQ(bars[1].time, 0);
    EXPECT_EQ(bars[1].close, 0.0f);
    EXPECT_EQ(bars[2].time, 0); // 2100: beyond the host's int32 time
    EXPECT_EQ(bars[3].time, Midnight8(2025, 3, 10));
    EXPECT_EQ(bars[3].close, 10.5f);
    EXPECT_EQ(bars[4].time, Midnight8(2024, 2, 29));
    EXPECT_EQ(bars[5].time, 0);
}

// The calendar of a zone with daylight saving: each date its own midnight,
// whatever the order of the dates and wherever the offset changes between them.
TEST_F(SyncReceipts, DayBarsInAZoneWithDaylightSavingTakeEachDatesOwnMidnight)
{
    auto& s = Service(5);
    const auto newYork = MakeLocalTimeProvider("America/New_York");
    s.SetLocalTimeProvider(newYork.get());
    const std::int32_t dates[] = {20240612, 20240309, 20240311, 20241104, 20240310,
                                  20230229, 20241103, 20240101, 20240612};
    const std::int32_t midnights[] = {1718164800, 1709960400, 1710129600, 1730696400, 1710046800,
                                      0,          1730606400, 1704085200, 1718164800};
    std::string data;
    for (const std::int32_t date : dates)
        data += Bar(date, kPd10, kPd10_5, 100, 1);
    const auto bars = s.ConvertHistoryForSync(data, kA, 24, 0);
    s.SetLocalTimeProvider(nullptr);
    ASSERT_EQ(bars.size(), std::size(dates));
    for (std::size_t i = 0; i < bars.size(); ++i)
        EXPECT_EQ(bars[i].time, midnights[i]) << dates[i];
}

TEST_F(SyncReceipts, MinuteBarsAfterTheStartTimeShiftedByTheBias)
{
    auto& s = Service(5);
    const std::int32_t t = 1'740'000'000;
    const std::string data = Bar(t, kPd0, kPd10_5, 12345, 7) + Bar(t + 60, kPd10, kPd11, 1, 8) +
                             Bar(t + 120, kPd10, kPd11, 1, 9) + Bar(t + 180, kPd10, kPd11, 1, 10);
    auto bars = s.ConvertHistoryForSync(data, kA, 16, 0);
    ASSERT_EQ(bars.size(), 4u);
    EXPECT_EQ(bars[0].time, t - 28800);
    // A packed zero open: open, high and low take the close.
    EXPECT_EQ(bars[0].open, 10.5f);
    EXPECT_EQ(bars[0].high, 10.5f);
    EXPECT_EQ(bars[0].low, 10.5f);
    EXPECT_EQ(bars[0].volume, 12345.0);
    EXPECT_EQ(bars[0].amount, 5000.0);
    EXPECT_EQ(bars[0].extra1, 7);
    EXPECT_EQ(bars[1].open, 10.0f);
    EXPECT_EQ(bars[1].high, 11.0f);
    EXPECT_EQ(bars[1].low, 9.5f);

    bars = s.ConvertHistoryForSync(data, kA, 17, t + 60 - 28800);
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[0].time, t + 120 - 28800);
    EXPECT_TRUE(s.ConvertHistoryForSync(data, kA, 16, t + 999).empty());

    auto& other = Service(144);
    bars = other.ConvertHistoryForSync(data, kA, 16, 0);
    ASSERT_EQ(bars.size(), 4u);
    EXPECT_EQ(bars[0].time, t + 28800);
}

TEST_F(SyncReceipts, AHistoryAnswerSendsItsBarsAndAChangedVersionTheFileMessageFirst)
{
    auto& s = Service(5);
    const NodePath day = MakeSyncPath("2330", 5, 24, 3);
    const std::string bars = Bar(20250307, kPd10, kPd10_5, 1, 0) + Bar(20250310, kPd10, kPd11, 1, 0);
    PutNew(day, bars, 40, 20250310);
    s.m_hist = {m_version, kA, 0xF003, -1};
    s.m_nRequestState = CBaseService::kHistRequest;
    s.SetRequestPath(day);
    s.OnReceiveHistory(day);
    EXPECT_EQ(s.m_nRequestState, CBaseService::kNoRequest);
    auto frames = Raw();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].subType, 259);
    EXPECT_EQ(frames[0].count, 3);

    h.host.messages.clear();
    PutNew(day, bars, 40, 20250310);
    s.m_hist = {m_version - 1, kA, 0xF003, Midnight8(2025, 3, 8)};
    s.m_nRequestState = CBaseService::kHistRequest;
    s.SetRequestPath(day);
    s.OnReceiveHistory(day);
    frames = Raw();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].subType, 1038);
    EXPECT_EQ(frames[1].subType, 259);
    EXPECT_EQ(frames[1].count, 3); // the version changed: all bars
}

// A's day bars arrive late, after A's request timed out and B's went out:
// they are sent from their start, and B's request stays outstanding with its
// own start; B's empty answer ends it.
TEST_F(SyncReceipts, ALateHistoryNodeEndsOnlyTheRequestWhosePathItAnswers)
{
    auto& s = Service(5);
    const NodePath dayA = MakeSyncPath("2330", 5, 24, 3);
    const NodePath dayB = MakeSyncPath("2317", 5, 24, 3);
    PutNew(dayA, Bar(20250307, kPd10, kPd10_5, 1, 0) + Bar(20250310, kPd10, kPd11, 1, 0), 40, 20250310);
    s.m_hist = {m_version, kB, 0xF003, Midnight8(2025, 3, 8)};
    s.m_nRequestState = CBaseService::kHistRequest;
    s.SetRequestPath(dayB);
    s.OnReceiveHistory(dayA);
    EXPECT_EQ(s.m_nRequestState, CBaseService::kHistRequest) << "B's request is still outstanding";
    EXPECT_EQ(s.m_hist.from, Midnight8(2025, 3, 8));
    auto frames = Raw();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].subType, 259);
    EXPECT_EQ(frames[0].count, 3) << "both of A's bars: B's start is not A's";

    // A late empty node ends nothing either; B's own answer does.
    s.OnReceiveHistory(MakeSyncPath("2330", 5, 16, 3));
    EXPECT_EQ(s.m_nRequestState, CBaseService::kHistRequest);
    s.OnReceiveHistory(dayB);
    EXPECT_EQ(s.m_nRequestState, CBaseService::kNoRequest);
}

// State 7: the answer of a linked history request sends the bars after the
// linked request's own start when the node kept the version noted at the
// request, all bars (and a start of 0) when it changed, and ends the request.
// The linked ticks' answer ends it too.
TEST_F(SyncReceipts, ALinkedHistoryAnswerSendsTheBarsAfterItsOwnStartAndEndsIt)
{
    h.settings.productId = 3;
    auto& s = WithRules(5, "<block mask=\".+\" timezone=\"8\"/>");
    const NodePath minutes = MakeSyncPath("2330", 5, 16, 3);
    const std::int32_t t = 1'740'000'000;
    PutNew(minutes,
           Bar(t, kPd10, kPd11, 1, 0) + Bar(t + 60, kPd10, kPd11, 1, 0) + Bar(t + 120, kPd10, kPd11, 1, 0),
           40, t + 120);
    auto linked = [&](std::int32_t version, std::int32_t start) {
        h.host.messages.clear();
        s.m_nRequestState = CBaseService::kLinkedHistRequest;
        s.SetRequestPath(minutes);
        s.m_nLinkedVersion = version;
        s.m_nLinkedHistValue = start;
        s.OnReceiveHistory(minutes);
        EXPECT_EQ(s.m_nRequestState, CBaseService::kNoRequest);
        const auto frames = Raw(257);
        return frames.size() == 1 ? frames[0].count - 1 : -1;
    };
    // Bar times are shifted by the bias (UTC+8): the start lies between the first two bars.
    EXPECT_EQ(linked(m_version, t - 28800 + 30), 2) << "the two bars after the linked start";
    EXPECT_EQ(linked(m_version - 1, t - 28800 + 30), 3) << "another version: every bar";
    EXPECT_EQ(s.m_nLinkedHistValue, 0);

    const NodePath ticks = MakeSyncPath("2330", 5, 18, 3000);
    Put(ticks, 1, 1, TickRecord(t, kPd10, 1, 1, 0, 1));
    s.m_nRequestState = CBaseService::kLinkedHistRequest;
    s.SetRequestPath(ticks);
    s.OnReceiveStkTickForSync(MakeSyncPath("2317", 5, 18, 3000), 1);
    EXPECT_EQ(s.m_nRequestState, CBaseService::kLinkedHistRequest) << "another stock's ticks";
    s.OnReceiveStkTickForSync(ticks, 1);
    EXPECT_EQ(s.m_nRequestState, CBaseService::kNoRequest);
}

TEST_F(SyncReceipts, HistorySegmentsConvertAndGoOutAsSynchronisedBars)
{
    auto& s = Service(5);
    s.SendSyncHistory(kA, 0xF003, Bar(20250310, kPd10, kPd11, 1, 0), 40, 0, false);
    auto frames = Raw();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].subType, 1041);
    h.host.messages.clear();
    s.SendSyncHistory(kA, 0xF003, Bar(20250310, kPd10, kPd11, 1, 0) + "1234", 44, 0, false);
    EXPECT_TRUE(Raw().empty());
    EXPECT_EQ(log.Count("with records of 44 bytes: dropped"), 1);
}

TEST_F(SyncReceipts, ChipFramesCarryTheRecordsAfterTheStartBehindAPlainIdentity)
{
    auto& s = Service(101);
    auto record = [](std::int32_t date, char fill) {
        return Le32(static_cast<std::uint32_t>(date)) + std::string(28, fill);
    };
    const std::string data = record(20250303, 'a') + record(20250304, 'b') + record(20250305, 'c');
    s.SendChipData33(kA, data, Midnight8(2025, 3, 3) + 3600);
    auto frames = Raw(269);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].count, 3);
    ASSERT_EQ(frames[0].bytes.size(), 72u + 3 * 32);
    const std::string_view f = frames[0].bytes;
    EXPECT_EQ(RawLe32(f, 72), 0xFFFFFFFFu);
    EXPECT_EQ(f.substr(76, 2), "TW");
    EXPECT_EQ(f.substr(78, 10), std::string("2330\0\0\0\0\0\0", 10));
    EXPECT_EQ(f.substr(88, 16), std::string(16, '\0'));
    EXPECT_EQ(static_cast<std::int32_t>(RawLe32(f, 104)), Midnight8(2025, 3, 4));
    EXPECT_EQ(f.substr(108, 28), std::string(28, 'b'));
    EXPECT_EQ(static_cast<std::int32_t>(RawLe32(f, 136)), Midnight8(2025, 3, 5));

    // Nothing after the start: the identity item alone.
    h.host.messages.clear();
    s.SendChipData33(kA, data, Midnight8(2026, 1, 1));
    frames = Raw(269);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].count, 1);
    EXPECT_EQ(frames[0].bytes.size(), 72u + 32);
    // Shorter than one record: nothing.
    h.host.messages.clear();
    s.SendChipData31(kA, data.substr(0, 67), 0);
    EXPECT_TRUE(Raw().empty());

    // A date that is no day of the calendar leaves its record zero in place.
    h.host.messages.clear();
    s.SendChipData33(kA, record(20250303, 'a') + record(20230229, 'z') + record(20250305, 'c'), 0);
    frames = Raw(269);
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(frames[0].count, 4);
    EXPECT_EQ(std::string_view(frames[0].bytes).substr(72 + 2 * 32, 32), std::string(32, '\0'));
    EXPECT_EQ(static_cast<std::int32_t>(RawLe32(frames[0].bytes, 72 + 3 * 32)), Midnight8(2025, 3, 5));
}

TEST_F(SyncReceipts, TheOlderServicesChipFormsUndoTheirDeltaChains)
{
    auto& s = Service(101);
    // Three type-33 records; the chain stores record 0, then record i XOR record i-1 minus the base.
    const std::int32_t base = 1000;
    std::vector<std::string> plain;
    for (std::int32_t i = 0; i < 3; ++i)
        plain.push_back(Le32(static_cast<std::uint32_t>(20250303 + i)) +
                        std::string(28, static_cast<char>('a' + i)));
    auto delta = [&](std::size_t i) {
        std::string before = plain[i];
        before.replace(0, 4,
                       Le32(static_cast<std::uint32_t>(20250303 + static_cast<std::int32_t>(i) - base)));
        return XorBytes(before, plain[i - 1]);
    };
    const std::string deltas = NS_COMPRESS::ZeroCompress(delta(1)) + NS_COMPRESS::ZeroCompress(delta(2));
    for (std::int32_t form : {1, 3}) {
        SCOPED_TRACE(form);
        h.host.messages.clear();
        const std::string node =
            form == 1 ? plain[0] + deltas : Sized(NS_COMPRESS::ZeroCompress(plain[0] + delta(1) + delta(2)));
        s.SendChipDataOlder(33, kA, form, node, base);
        const auto frames = Raw(269);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].count, 4);
        ASSERT_EQ(frames[0].bytes.size(), 72u + 4 * 32);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(static_cast<std::int32_t>(RawLe32(frames[0].bytes, 104 + 32 * i)),
                      Midnight8(2025, 3, 3 + static_cast<unsigned>(i)));
            EXPECT_EQ(frames[0].bytes.substr(108 + 32 * i, 28), plain[i].substr(4));
        }
    }
    h.host.messages.clear();
    s.SendChipDataOlder(33, kA, 3, Le32(64) + "not zlib", base);
    EXPECT_TRUE(Raw().empty());
    // Form 1 whose delta stream breaks off: the records before the break, nothing read past the data.
    h.host.messages.clear();
    const std::string first = NS_COMPRESS::ZeroCompress(delta(1));
    s.SendChipDataOlder(33, kA, 1, plain[0] + first + std::string(1, '\xFF'), base);
    const auto frames = Raw(269);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].count, 3);
    EXPECT_EQ(frames[0].bytes.substr(72 + 64 + 4, 28), plain[1].substr(4));
}

} // namespace
