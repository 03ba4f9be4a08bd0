// The synchronising bars: the 40-byte record from its layout, their
// conversion into host records (day dates through the calendar check, bar
// times shifted by the bias, packed-zero opens, volume units, the main
// index's counts, the 'from' cut), and the volume units of the two exchanges.
#include "session/SyncHistory.h"

#include "session/LocalCalendar.h"

#include <gtest/gtest.h>

namespace {

// 40 bytes written by hand from the record layout.
std::string RecordBytes(std::int32_t time, std::uint32_t open, std::uint32_t close, std::int64_t volume,
                        std::int64_t amount, std::uint16_t first, std::uint16_t second)
{
    std::string bytes;
    // Writes the lowest byte first: 0x3E000000 | 1120 is 0x3E000460 and goes out as 60 04 00 3E.
    auto le = [&bytes](std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i)
            bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    // The order of these calls is the layout: 5 * 4 + 2 * 8 + 2 * 2 = 40 bytes. High and low are
    // fixed at values unlike the closes used here, so a test can see when the conversion replaces
    // them.
    le(static_cast<std::uint32_t>(time), 4);
    le(open, 4);
    le(0x3E000000u | 1120, 4); // high 11.20
    le(0x3E000000u | 980, 4);  // low 9.80
    le(close, 4);
    le(static_cast<std::uint64_t>(volume), 8);
    le(static_cast<std::uint64_t>(amount), 8);
    le(first, 2);
    le(second, 2);
    return bytes;
}

constexpr std::uint32_t k1050 = 0x3E000000u | 1050; // 10.50: mantissa 1050, code 62 (10^-2)
constexpr std::uint32_t k1075 = 0x3E000000u | 1075; // 10.75
// Mantissa 0 with an exponent code other than 62, so a zero has to be known by its mantissa and
// not by one fixed word.
constexpr std::uint32_t kZero = 0x40000000u;

// A day bar's time is the date written as the number yyyymmdd, not seconds. Close and volume are
// non-zero so that the zeroed slot of a refused date can be told from a converted one.
SyncHistoryRecord Day(std::int32_t date)
{
    SyncHistoryRecord record;
    record.time = date;
    record.open = PackedDecimal::Of(10.5);
    record.close = PackedDecimal::Of(10.75);
    record.volume = 12345;
    return record;
}

TEST(SyncHistoryRecord, ReadsTheFortyBytesOfItsLayout)
{
    // Volume and amount both exceed 32 bits, so reading only 4 of their 8 bytes would show. The
    // three extra bytes are too few for a second record.
    const std::string bytes =
        RecordBytes(1700000000, k1050, k1075, 123456789012LL, 9876543210LL, 7, 9) + "xyz";
    const auto records = ReadSyncHistoryRecords(bytes);
    ASSERT_EQ(records.size(), 1u); // the trailing part of a record is ignored
    EXPECT_EQ(records[0].time, 1700000000);
    EXPECT_FLOAT_EQ(PackedDecimal::ToFloat(&records[0].open), 10.5f);
    EXPECT_FLOAT_EQ(PackedDecimal::ToFloat(&records[0].high), 11.2f);
    EXPECT_FLOAT_EQ(PackedDecimal::ToFloat(&records[0].low), 9.8f);
    EXPECT_FLOAT_EQ(PackedDecimal::ToFloat(&records[0].close), 10.75f);
    EXPECT_EQ(records[0].volume, 123456789012LL);
    EXPECT_EQ(records[0].amount, 9876543210LL);
    EXPECT_EQ(records[0].extra1, 7);
    EXPECT_EQ(records[0].extra2, 9);
    std::string again;
    records[0].AppendTo(again);
    EXPECT_EQ(again, bytes.substr(0, 40));
}

TEST(SyncHistoryConversion, DayDatesPassTheRealCalendarCheckFrom1901WithoutAnUpperYear)
{
    const auto shanghai = MakeLocalCalendar("Asia/Shanghai");
    // 2023 is no leap year, April has 30 days and there is no month 13, so the three dates after
    // 20240229 name no real day.
    const std::vector<SyncHistoryRecord> records = {Day(20210104), Day(20240229), Day(20230229),
                                                    Day(20230431), Day(20231301), Day(20371231)};
    std::vector<std::int32_t> refused;
    // The settings are, in order, the bar kind, the 'from' time, the volume unit, the bias, the
    // main index flag and the calendar. In these tests kind 24 goes with day dates, 16 and 17 with
    // bar times.
    const auto out = ConvertSyncHistoryRecords(records, {24, 0, 1, 0, false, shanghai.get()}, &refused);
    // Refused dates keep their slot, so index i of the output still belongs to record i.
    ASSERT_EQ(out.size(), 6u);
    // Shanghai is 8 hours ahead of UTC, so midnight of 4 January 2021 is 16:00 UTC on the 3rd:
    // 1609632000 + 57600.
    EXPECT_EQ(out[0].time, 1609689600);
    EXPECT_EQ(out[1].time, 1709136000);
    EXPECT_EQ(out[5].time, 2145801600);
    for (std::size_t i : {2u, 3u, 4u}) { // all-zero slots in place
        EXPECT_EQ(out[i].time, 0);
        EXPECT_EQ(out[i].close, 0.0f);
        EXPECT_EQ(out[i].volume, 0.0);
    }
    EXPECT_EQ(refused, (std::vector<std::int32_t>{20230229, 20230431, 20231301}));
    EXPECT_FLOAT_EQ(out[5].close, 10.75f);
}

TEST(SyncHistoryConversion, DayMidnightsFollowTheZonesDaylightSaving)
{
    const auto berlin = MakeLocalCalendar("Europe/Berlin");
    const auto out = ConvertSyncHistoryRecords(std::vector{Day(20240115), Day(20240701)},
                                               {24, 0, 1, 0, false, berlin.get()});
    ASSERT_EQ(out.size(), 2u);
    // Midnight in Berlin is 23:00 UTC of the day before in January and 22:00 UTC in July. One
    // fixed offset for the zone would put one of the two an hour off.
    EXPECT_EQ(out[0].time, 1705273200);
    EXPECT_EQ(out[1].time, 1719784800);
}

TEST(SyncHistoryConversion, BarTimesTakeTheBiasAndOnlyBarsAfterFromAreKept)
{
    std::vector<SyncHistoryRecord> bars(3);
    for (int i = 0; i < 3; ++i) {
        bars[i].time = 1700000000 + 60 * i;
        bars[i].close = PackedDecimal::Of(10.75);
    }
    // The bias is in seconds and is added to the bar time: -480 minutes is -28800, which moves a
    // bar 8 hours back.
    const std::int32_t bias = -480 * 60;
    auto all = ConvertSyncHistoryRecords(bars, {16, 0, 1, bias, false, nullptr});
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].time, 1700000000 - 28800);
    EXPECT_EQ(all[2].time, 1700000120 - 28800);
    // 'from' is compared with the shifted time, and a bar equal to it is dropped. Compared before
    // the shift, the first bar would lie 28800 seconds after 'from' and wrongly stay.
    auto tail = ConvertSyncHistoryRecords(bars, {17, 1700000000 - 28800, 1, bias, false, nullptr});
    ASSERT_EQ(tail.size(), 2u);
    EXPECT_EQ(tail[0].time, 1700000060 - 28800);
    // 'from' equals the last bar's shifted time, so nothing is later and the result is empty.
    EXPECT_TRUE(ConvertSyncHistoryRecords(bars, {16, 1700000120 - 28800, 1, bias, false, nullptr}).empty());
    EXPECT_TRUE(ConvertSyncHistoryRecords({}, {16, 0, 1, bias, false, nullptr}).empty());
}

TEST(SyncHistoryConversion, PricesVolumesAndTheMainIndexCounts)
{
    // The two records differ in their open: the first is a packed zero, the second 10.50, so one
    // conversion shows both the replaced and the untouched prices.
    const auto records =
        ReadSyncHistoryRecords(RecordBytes(1700000000, kZero, k1075, 123456, 9876543210LL, 7, 9) +
                               RecordBytes(1700000060, k1050, k1075, 123456, 5, 3, 4));
    const auto plain = ConvertSyncHistoryRecords(records, {16, 0, 100, 0, false, nullptr});
    ASSERT_EQ(plain.size(), 2u);
    // A packed-zero open: open, high and low are the close.
    EXPECT_FLOAT_EQ(plain[0].open, 10.75f);
    EXPECT_FLOAT_EQ(plain[0].high, 10.75f);
    EXPECT_FLOAT_EQ(plain[0].low, 10.75f);
    EXPECT_FLOAT_EQ(plain[1].open, 10.5f);
    EXPECT_FLOAT_EQ(plain[1].high, 11.2f);
    EXPECT_FLOAT_EQ(plain[1].low, 9.8f);
    // 123456 / 100 is 1234.56, and the fraction is lost before the value becomes a double.
    EXPECT_EQ(plain[0].volume, 1234.0); // integer division by the unit
    // The amount passes through a float, whose steps are 1024 at this size: 9876543210 becomes
    // 9876543488. Comparing with the exact integer would fail.
    EXPECT_EQ(plain[0].amount, static_cast<double>(9876543210.0f));
    EXPECT_EQ(plain[0].extra1, 0);
    EXPECT_EQ(plain[0].extra2, 0);
    // Only with the main index flag set do the two 16-bit counts reach the host record; in the
    // plain conversion above they are 0.
    const auto index = ConvertSyncHistoryRecords(records, {16, 0, 1, 0, true, nullptr});
    EXPECT_EQ(index[0].volume, 123456.0);
    EXPECT_EQ(index[0].extra1, 7);
    EXPECT_EQ(index[0].extra2, 9);
    EXPECT_EQ(index[1].extra1, 3);
}

TEST(VolumeUnit, TheRulesOfTheTwoExchanges)
{
    struct Case
    {
        VolumeUnitRule rule;
        const char* label;
        VolumeUnits units;
    };
    // The labels stand in pairs on both sides of each numeric edge: 579999 and 580000, 580999 and
    // 581000, 099999 and 100000, 149999 and 150000. The volume unit and the level unit change
    // separately: 580000 gives {1, 100}, while 100000 under the second rule gives {10, 1}.
    const Case cases[] = {
        {VolumeUnitRule::First, "600000", {100, 100}},  {VolumeUnitRule::First, "580000", {1, 100}},
        {VolumeUnitRule::First, "580999", {1, 100}},    {VolumeUnitRule::First, "581000", {100, 100}},
        {VolumeUnitRule::First, "579999", {100, 100}},  {VolumeUnitRule::First, "9A0001", {1, 100}},
        {VolumeUnitRule::First, "9B0001", {1, 100}},    {VolumeUnitRule::First, "000001", {100, 100}},
        {VolumeUnitRule::Second, "000001", {100, 100}}, {VolumeUnitRule::Second, "100000", {10, 1}},
        {VolumeUnitRule::Second, "149999", {10, 1}},    {VolumeUnitRule::Second, "150000", {100, 100}},
        {VolumeUnitRule::Second, "099999", {100, 100}}, {VolumeUnitRule::None, "600000", {1, 1}},
    };
    for (const Case& c : cases) {
        const VolumeUnits units = VolumeUnitOfLabel(c.rule, c.label);
        EXPECT_EQ(units.volume, c.units.volume) << c.label;
        EXPECT_EQ(units.level, c.units.level) << c.label;
    }
    EXPECT_EQ(MainlandVolumeRule(513), VolumeUnitRule::First);
    EXPECT_EQ(MainlandVolumeRule(769), VolumeUnitRule::First);
    EXPECT_EQ(MainlandVolumeRule(514), VolumeUnitRule::Second);
    EXPECT_EQ(MainlandVolumeRule(770), VolumeUnitRule::Second);
    EXPECT_EQ(MainlandVolumeRule(775), VolumeUnitRule::None);
    // Leading blanks and a sign are taken, and reading stops at the first character that is no
    // digit.
    EXPECT_EQ(LabelNumber(" -12ab"), -12);
    // All 14 digits would overflow 32 bits, while the ten that are kept, 1234567890, still fit.
    EXPECT_EQ(LabelNumber("12345678901234"), 1234567890); // the first 10 characters
}

} // namespace

// Any packed zero is an open of 0, whatever its exponent code and sign.
TEST(SyncHistoryConversion, EveryFormOfAPackedZeroOpenTakesTheClose)
{
    // All four words have mantissa 0 and differ only in the top byte. The fixed low of 9.80 must
    // turn into 10.75 as well, which shows that the whole bar was flattened to the close.
    for (const std::uint32_t zero : {kZero, 0xC0000000u, 0x3E000000u, 0x00000000u}) {
        const auto bars = ConvertSyncHistoryRecords(
            ReadSyncHistoryRecords(RecordBytes(1700000000, zero, k1075, 1, 1, 0, 0)),
            {16, 0, 1, 0, false, nullptr});
        ASSERT_EQ(bars.size(), 1u);
        EXPECT_FLOAT_EQ(bars[0].open, 10.75f) << std::hex << zero;
        EXPECT_FLOAT_EQ(bars[0].low, 10.75f) << std::hex << zero;
    }
    // A mantissa of 1 at the smallest scale is no zero.
    const auto tiny = ConvertSyncHistoryRecords(
        ReadSyncHistoryRecords(RecordBytes(1700000000, 0x01000001u, k1075, 1, 1, 0, 0)),
        {16, 0, 1, 0, false, nullptr});
    // With code 62 as 10^-2, code 1 is 10^-63, too small for a float. A zero check on the
    // converted price would take this open for zero, so the check has to look at the mantissa.
    ASSERT_EQ(tiny.size(), 1u);
    EXPECT_NE(tiny[0].open, 10.75f);
}
