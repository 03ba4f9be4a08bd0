// The local calendar: midnights of a pinned zone (with and without daylight
// saving, and a midnight that a clock change skips), the standard bias, the
// "%Y%m%d %H%M%S" text, and the one calendar check of received dates: real
// days from 1901 on whose midnight fits the host's 32-bit time.
#include "session/LocalCalendar.h"

#include <gtest/gtest.h>

namespace {

TEST(LocalCalendar, MidnightsFollowThePinnedZoneAndItsDaylightSaving)
{
    struct Case
    {
        const char* zone;
        int year, month, day;
        std::int64_t midnight;
    };
    const Case cases[] = {
        {"Asia/Shanghai", 2021, 1, 4, 1609689600},      // 2021-01-03 16:00 UTC
        {"Asia/Shanghai", 2024, 2, 29, 1709136000},     // 2024-02-28 16:00 UTC
        {"Europe/Berlin", 2024, 1, 15, 1705273200},     // standard time: 23:00 UTC the day before
        {"Europe/Berlin", 2024, 7, 1, 1719784800},      // summer time: 22:00 UTC the day before
        {"America/Sao_Paulo", 2018, 11, 4, 1541300400}, // 00:00 skipped: the day begins at 01:00 (-02)
        {"UTC", 1902, 1, 1, -2145916800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.year * 10000 + c.month * 100 + c.day));
        const auto calendar = MakeLocalCalendar(c.zone);
        const auto midnight = calendar->MidnightOf(c.year, c.month, c.day);
        ASSERT_TRUE(midnight.has_value());
        EXPECT_EQ(*midnight, c.midnight);
    }
}

TEST(LocalCalendar, TheBiasIsTheStandardOneWhateverTheSeason)
{
    const auto shanghai = MakeLocalCalendar("Asia/Shanghai");
    const auto berlin = MakeLocalCalendar("Europe/Berlin");
    EXPECT_EQ(shanghai->StandardBiasMinutes(1719784800), -480);
    EXPECT_EQ(berlin->StandardBiasMinutes(1705273200), -60); // winter
    EXPECT_EQ(berlin->StandardBiasMinutes(1719784800), -60); // summer: still the standard bias
}

TEST(LocalCalendar, ConvertsAndFormatsLocalTimesOfThePinnedZone)
{
    EXPECT_EQ(FormatLocalTime(*MakeLocalCalendar("Asia/Shanghai"), 1609689600 + 9 * 3600 + 31 * 60),
              "20210104 093100");
    EXPECT_EQ(FormatLocalTime(*MakeLocalCalendar("Europe/Berlin"), 1719784800 + 5), "20240701 000005");
    LocalDateTime local;
    LocalDateTime open{2024, 7, 1, 9, 31, 0};
    EXPECT_EQ(MakeLocalCalendar("Europe/Berlin")->FromLocal(open), 1719784800 + 34260);
    EXPECT_EQ(MakeLocalCalendar("Asia/Shanghai")->FromLocal(open), 1719797460); // 01:31 UTC
    ASSERT_TRUE(MakeLocalCalendar("Europe/Berlin")->ToLocal(1719784800 - 1, local));
    EXPECT_EQ(local.Date(), 20240630);
    EXPECT_EQ(local.hour, 23);
}

TEST(CalendarCheck, RealDaysFrom1901WithoutAnUpperYear)
{
    struct Case
    {
        std::int32_t date;
        bool valid;
    };
    const Case cases[] = {
        {20210104, true},   {20240229, true},  {20371231, true},  {19010101, true},  {20001231, true},
        {21000228, true},   {20230229, false}, {21000229, false}, {20230431, false}, {20231301, false},
        {20230001, false},  {20230100, false}, {20230132, false}, {19001231, false}, {0, false},
        {-20210104, false}, {20000229, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsCalendarDate(c.date), c.valid) << c.date;
}

TEST(CalendarCheck, HostMidnightIsRefusedOutsideTheHostsThirtyTwoBitTime)
{
    const auto shanghai = MakeLocalCalendar("Asia/Shanghai");
    EXPECT_EQ(HostMidnight(*shanghai, 20210104), 1609689600);
    EXPECT_EQ(HostMidnight(*shanghai, 20240229), 1709136000);
    EXPECT_EQ(HostMidnight(*shanghai, 20371231), 2145801600);
    EXPECT_EQ(HostMidnight(*shanghai, 20380119), 2147443200); // the last midnight that fits
    EXPECT_FALSE(HostMidnight(*shanghai, 20380120).has_value());
    EXPECT_FALSE(HostMidnight(*shanghai, 20230229).has_value());
    EXPECT_FALSE(HostMidnight(*shanghai, 20230431).has_value());
    EXPECT_FALSE(HostMidnight(*shanghai, 20231301).has_value());
    const auto utc = MakeLocalCalendar("UTC");
    EXPECT_FALSE(HostMidnight(*utc, 19010101).has_value()); // a real day, but before December 1901's limit
    EXPECT_EQ(HostMidnight(*utc, 19011214), -2147472000);
    EXPECT_EQ(HostMidnight(*utc, 19020101), -2145916800);
}

} // namespace
