// The bar senders: the bar item from its layout, sorting, the sub-types by
// kind and synchronisation, the filter of duplicate and implausible bars with
// its clearing of the stored bars, and the newest synchronised bar time.
#include "session/CStkHistory.h"

#include "hostlink/wire/PackedDecimal.h"
#include "session/tests/RecordTestSupport.h"

#include <limits>

namespace {

using namespace wire;

// Must stay the number behind the text "600000": the tests build the path of the stored bars from
// that text and send with this number.
constexpr std::int32_t kCode = 600000;
constexpr std::int32_t kMin1 = 61441, kMin5 = 61442, kDay = 61443;

// A fresh harness with service 513, labelled "SH" and knowing the one stock. Tests build a new one
// per case where stored bars, sent messages or the newest bar time would otherwise carry over.
struct Bars
{
    Bars()
    {
        service = &s.Kind(513);
        service->SetLabel("SH");
        service->m_mapStkInfo[kCode] = StkInfo{kCode, "name", "600000", ""};
    }
    std::vector<DecodedFrame> Frames() { return HostFrames(s.h.host); }

    CServiceHarness s;
    // Set in the constructor body to the address of what s.Kind(513) returned. A copied Bars would
    // keep pointing at the first one's service.
    CRecordingKind* service = nullptr;
};

// The defaults pass the filter: low 9.5 <= open 10.5 and close 10.75 <= high 11. A test spoils one
// price to get a bad bar. The volume is beyond 32 bits on purpose, and 0xFFFF fills its 16-bit
// field.
HistoryRecord Bar(std::int32_t time, float open = 10.5f, float high = 11.0f, float low = 9.5f,
                  float close = 10.75f)
{
    HistoryRecord bar;
    bar.time = time;
    bar.open = open;
    bar.high = high;
    bar.low = low;
    bar.close = close;
    bar.volume = 5e9;
    bar.amount = 123456789012.0;
    bar.extra1 = 7;
    bar.extra2 = 0xFFFF;
    return bar;
}

// The same bar without extra1 and extra2, so both senders can be checked against one expected
// item.
HistoryRecord28 Bar28(std::int32_t time)
{
    const HistoryRecord b = Bar(time);
    return HistoryRecord28{b.time, b.open, b.high, b.low, b.close, b.volume, b.amount};
}

// The clocks of the bars alone, in frame order. The frame's leading stock item is a record too and
// is passed over by its "item" text. A clock reads as HHMMSS, so 140 is 00:01:40.
std::vector<std::int64_t> Times(const DecodedFrame& frame)
{
    std::vector<std::int64_t> times;
    for (const auto& record : frame.records)
        if (record.Text("item") == "bar")
            times.push_back(record.Int("clock"));
    return times;
}

} // namespace

TEST(CStkHistory, BarItemFollowsItsLayout)
{
    Bars b;
    CStkHistory::SendHistoryDataEx(*b.s.h.settings.catalogue.GetService(513), kCode, kDay,
                                   std::vector<HistoryRecord>{Bar(kQuoteTime)}, 0, 0);
    // Widths in bytes: date 32, clock 32, four prices of 4, volume 32, amount 64, two extras of
    // 16, together 208. The volume keeps its low 32 bits: 5000000000 - 4294967296 = 705032704.
    std::string item = M32(kQuoteDate) + M32(kQuoteClock) + Pd(kPd10_5) + Pd(kPd11) + Pd(kPd9_5) +
                       Pd(kPd10_75) + M32(705032704) + M64(123456789012) + M16(7) + M16(0xFFFF);
    ASSERT_EQ(item.size(), 208u);
    // The count in the head is 2 for one bar, as the identity item counts too. That item is filled
    // up to the 208 bytes of a bar.
    EXPECT_EQ(b.s.h.host.messages.at(0).first, Head(303, 259, 2) + Identity(kMarketSH, kCode, 208) + item);
    // The 28-byte bars carry no further values.
    CStkHistory::SendHistoryData(*b.s.h.settings.catalogue.GetService(513),
                                 std::vector<HistoryRecord28>{Bar28(kQuoteTime)}, kCode, kDay);
    // The extras start at 32 + 32 + 16 + 32 + 64 = 176 and take the last 32 bytes, which are zero
    // bytes here.
    item.replace(176, 32, std::string(32, '\0'));
    EXPECT_EQ(b.s.h.host.messages.at(1).first, Head(303, 259, 2) + Identity(kMarketSH, kCode, 208) + item);
}

TEST(CStkHistory, SubTypeByKindAndSynchronisation)
{
    struct Case
    {
        std::int32_t kind, sync, subType;
    };
    // A sync of 1 or 2 selects the synchronised sub-types alike. The kinds 61440 and 5 have none
    // and give 0, with or without sync.
    for (const Case c : {Case{kMin1, 0, 257}, Case{kMin5, 0, 258}, Case{kDay, 0, 259}, Case{61440, 0, 0},
                         Case{kMin1, 1, 1039}, Case{kMin5, 2, 1040}, Case{kDay, 1, 1041}, Case{5, 1, 0}}) {
        Bars b;
        CStkHistory::SendHistoryDataEx(*b.s.h.settings.catalogue.GetService(513), kCode, c.kind,
                                       std::vector<HistoryRecord>{Bar(kQuoteTime)}, c.sync, 0);
        // SendHistoryData takes no sync argument, so it can be compared only where sync is 0.
        if (c.sync == 0)
            CStkHistory::SendHistoryData(*b.s.h.settings.catalogue.GetService(513),
                                         std::vector<HistoryRecord28>{Bar28(kQuoteTime)}, kCode, c.kind);
        for (const auto& frame : b.Frames())
            EXPECT_EQ(frame.subType, c.subType) << c.kind << " " << c.sync;
    }
}

TEST(CStkHistory, BarsAreSortedAndBarsWithoutTimeLeftOut)
{
    Bars b;
    // Takes 09:30 off the quote time: 93000 / 10000 is 9 whole hours, and the 30 minutes go
    // separately.
    const std::int32_t day = kQuoteTime - kQuoteClock / 10000 * 3600 - 30 * 60; // 00:00
    std::vector<HistoryRecord28> bars = {Bar28(day + 300), Bar28(0), Bar28(day + 100), Bar28(day + 200)};
    CStkHistory::SendHistoryData(*b.s.h.settings.catalogue.GetService(513), bars, kCode, kMin1);
    const auto frames = b.Frames();
    ASSERT_EQ(frames.size(), 1u);
    // Three bars with a time plus the identity item; the bar of time 0 is not counted.
    EXPECT_EQ(frames[0].count, 4);
    // 100, 200 and 300 seconds after midnight are 00:01:40, 00:03:20 and 00:05:00.
    EXPECT_EQ(Times(frames[0]), (std::vector<std::int64_t>{140, 320, 500}));
}

TEST(CStkHistory, NothingForNoBarsOrAnUnknownService)
{
    Bars b;
    CStkHistory::SendHistoryData(*b.s.h.settings.catalogue.GetService(513), std::vector<HistoryRecord28>{},
                                 kCode, kDay);
    // An unknown service: the catalogue hands the caller nothing to send with.
    EXPECT_EQ(b.s.h.settings.catalogue.GetService(999), nullptr);
    // No bars means no frame even with sync and the filter both on.
    CStkHistory::SendHistoryDataEx(*b.s.h.settings.catalogue.GetService(513), kCode, kDay,
                                   std::vector<HistoryRecord>{}, 1, 1);
    EXPECT_TRUE(b.s.h.host.messages.empty());
}

// With the filter: which bars survive, and whether the stored bars are cleared.
TEST(CStkHistory, FilterDropsDuplicateAndImplausibleBars)
{
    // One call with the filter on and sync 0. `removed` tells whether the stored bars are gone
    // afterwards, which one dropped bar is enough to cause.
    struct Case
    {
        const char* name;
        std::vector<HistoryRecord> bars;
        std::size_t sent; // bars in the frame; 0: no frame
        bool removed;
    };
    const std::int32_t t = kQuoteTime;
    // The two close cases bracket the tolerance: 0.005 above the high passes, 0.02 does not. Of
    // two bars with one time one survives, so three bars give two. Bars merely out of order lose
    // nothing and leave the store alone.
    const std::vector<Case> cases = {
        {"two bars of one time", {Bar(t), Bar(t), Bar(t + 60)}, 2, true},
        {"close 0.02 above high", {Bar(t, 10.5f, 11.0f, 9.5f, 11.02f), Bar(t + 60)}, 1, true},
        {"close 0.005 above high", {Bar(t, 10.5f, 11.0f, 9.5f, 11.005f), Bar(t + 60)}, 2, false},
        {"low above open", {Bar(t, 10.5f, 11.0f, 10.52f, 10.75f)}, 0, true},
        {"open 0", {Bar(t, 0.0f), Bar(t + 60)}, 1, true},
        {"price above 9999999", {Bar(t, 10.5f, 1e8f, 9.5f, 10.75f)}, 0, true},
        {"time 0", {Bar(0), Bar(t)}, 1, true},
        {"every bar bad", {Bar(t, 0.0f), Bar(t + 60, 0.0f)}, 0, true},
        {"all good", {Bar(t + 60), Bar(t)}, 2, false},
    };
    const NodePath stored = MakeSyncPath("600000", 513, 24, 3000);
    for (const auto& c : cases) {
        Bars b;
        // Stored anew for each case, since an earlier case may have cleared it.
        b.s.store.SetDataByPath(stored, 1, 1, NodeFlagInMemory, 0, "bars", 0);
        CStkHistory::SendHistoryDataEx(*b.s.h.settings.catalogue.GetService(513), kCode, kDay, c.bars, 0, 1);
        const auto frames = b.Frames();
        // When no bar survives there is no frame at all, not one with the identity item alone; the
        // stored bars are cleared all the same.
        if (c.sent == 0) {
            EXPECT_TRUE(frames.empty()) << c.name;
        } else {
            ASSERT_EQ(frames.size(), 1u) << c.name;
            EXPECT_EQ(frames[0].count, static_cast<int>(c.sent + 1)) << c.name;
        }
        EXPECT_EQ(b.s.ReadAll(stored).empty(), c.removed) << c.name << ": the stored day bars";
    }
}

TEST(CStkHistory, WithoutTheFilterEveryBarWithATimeGoesOut)
{
    Bars b;
    CStkHistory::SendHistoryDataEx(*b.s.h.settings.catalogue.GetService(513), kCode, kDay,
                                   std::vector<HistoryRecord>{Bar(kQuoteTime, 0.0f), Bar(kQuoteTime), Bar(0)},
                                   0, 0);
    const auto frames = b.Frames();
    ASSERT_EQ(frames.size(), 1u);
    // The identity item and two bars: the open of 0 and the repeated time stay, but time 0 is left
    // out even without the filter.
    EXPECT_EQ(frames[0].count, 3);
    // Record 0 is the identity item, so record 1 is the first bar. The two bars of equal time are
    // expected in the order given.
    EXPECT_EQ(frames[0].records.at(1).Price("open"), 0.0);
}

TEST(CStkHistory, SynchronisedBarsSetTheNewestBarTimeAndMinusOneSticks)
{
    Bars b;
    const NodePath stored = MakeSyncPath("600000", 513, 24, 3000);
    b.s.store.SetDataByPath(stored, 1, 1, NodeFlagInMemory, 0, "bars", 0);
    CStkHistory::SendHistoryDataEx(*b.s.h.settings.catalogue.GetService(513), kCode, kDay,
                                   std::vector<HistoryRecord>{Bar(kQuoteTime + 60), Bar(kQuoteTime)}, 1, 1);
    // The later time wins although its bar was given first.
    EXPECT_EQ(b.service->m_nHisTime, kQuoteTime + 60);
    // A dropped bar: -1, and with sync the stored bars stay.
    CStkHistory::SendHistoryDataEx(
        *b.s.h.settings.catalogue.GetService(513), kCode, kDay,
        std::vector<HistoryRecord>{Bar(kQuoteTime + 120, 0.0f), Bar(kQuoteTime + 180)}, 1, 1);
    EXPECT_EQ(b.service->m_nHisTime, -1);
    EXPECT_EQ(b.s.ReadAll(stored), "bars");
    CStkHistory::SendHistoryDataEx(*b.s.h.settings.catalogue.GetService(513), kCode, kDay,
                                   std::vector<HistoryRecord>{Bar(kQuoteTime + 240)}, 1, 1);
    // A bar without fault does not bring the time back: once -1, the field stays -1 over later
    // synchronised sends.
    EXPECT_EQ(b.service->m_nHisTime, -1);
    // The second call sent a frame too, with its surviving bar at +180.
    EXPECT_EQ(b.Frames().size(), 3u);
}

// Bars given out of order over a local midnight: each item has its own day,
// also where the day changes from one item to the next.
TEST(CStkHistory, UnsortedBarsOverMidnightEachTakeTheirOwnDay)
{
    Bars b;
    // The quote time is 09:30 local, so this is the start of its day.
    const std::int32_t midnight = kQuoteTime - 9 * 3600 - 30 * 60; // 2024-01-02 00:00 local
    CStkHistory::SendHistoryDataEx(*b.s.h.settings.catalogue.GetService(513), kCode, kMin1,
                                   std::vector<HistoryRecord>{Bar(midnight + 60), Bar(midnight - 120),
                                                              Bar(midnight + 3600), Bar(midnight - 60)},
                                   1, 1);
    const auto frames = b.Frames();
    ASSERT_EQ(frames.size(), 1u);
    std::vector<std::pair<std::int64_t, std::int64_t>> days;
    for (const auto& record : frames[0].records)
        if (record.Text("item") == "bar")
            days.emplace_back(record.Int("date"), record.Int("clock"));
    // Sorted by time, the bars are 23:58 and 23:59 of the first day, then 00:01 and 01:00 of the
    // next. A date carried over from the item before would show at the third.
    EXPECT_EQ(days, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                        {20240101, 235800}, {20240101, 235900}, {20240102, 100}, {20240102, 10000}}));
}

// Every price of a long frame is its own PackedDecimal: thousands of distinct
// prices (more than a frame keeps codes of), prices met again, and the odd
// ones (zeros of either sign, NaN, beyond the largest).
TEST(CStkHistory, EveryPriceOfALongFrameIsItsOwnCode)
{
    Bars b;
    std::vector<HistoryRecord> bars;
    // Values that trip a lookup by ==: 0.0f equals -0.0f, and NaN does not equal itself.
    const std::vector<float> odd = {0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(), 1e8f, 0.001f};
    for (int i = 0; i < 6000; ++i) {
        // From 4000 on, k steps by 7 through the earlier values: i = 4000 gives 0, i = 4001 gives
        // 7.
        const int k = i < 4000 ? i : (i * 7) % 4000; // the last 2000 meet earlier prices again
        HistoryRecord bar = Bar(kQuoteTime + 60 * i, 1.0f + 0.01f * static_cast<float>(k),
                                2.5f + 0.001f * static_cast<float>(k), 0.37f * static_cast<float>(k + 1),
                                99999.5f - 3.25f * static_cast<float>(k));
        // Hits seven bars, i = 0, 997, ... 5982: the five odd values once, then both zeros again.
        if (i % 997 == 0)
            bar.low = odd[static_cast<std::size_t>(i / 997) % odd.size()];
        bars.push_back(bar);
    }
    // The filter is off because these prices are not plausible as bars: at k = 100 the low is
    // 37.37 and the open 2.0. The times rise by 60, so sorting leaves item i in step with bars[i].
    CStkHistory::SendHistoryDataEx(*b.s.h.settings.catalogue.GetService(513), kCode, kMin1, bars, 1, 0);
    ASSERT_EQ(b.s.h.host.messages.size(), 1u);
    const std::string& frame = b.s.h.host.messages[0].first;
    // Bars begin after the head and the identity item, which is as long as a bar. Only the length
    // of this head is used, so its count of 0 does not matter.
    const std::size_t first = Head(303, 1039, 0).size() + CStkHistory::kBarItemBytes;
    ASSERT_EQ(frame.size(), first + bars.size() * CStkHistory::kBarItemBytes);
    int wrong = 0;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const std::string item =
            frame.substr(first + i * CStkHistory::kBarItemBytes, CStkHistory::kBarItemBytes);
        const std::string prices =
            Pd(PackedDecimal::OfFloat(bars[i].open).bits) + Pd(PackedDecimal::OfFloat(bars[i].high).bits) +
            Pd(PackedDecimal::OfFloat(bars[i].low).bits) + Pd(PackedDecimal::OfFloat(bars[i].close).bits);
        // The prices sit at bytes 64 to 79, behind date and clock. Each mismatch is counted, but
        // only the first four are reported, so a broad failure does not flood the output.
        if (item.substr(64, 16) != prices && ++wrong < 5)
            ADD_FAILURE() << "bar " << i;
    }
    EXPECT_EQ(wrong, 0);
}
