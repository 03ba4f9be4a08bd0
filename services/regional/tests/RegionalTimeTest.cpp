#include "services/regional/RegionalTime.h"

#include <gtest/gtest.h>

namespace {

TEST(GetMKZeroTime, IsTheMarketsMidnightInUtcOnEveryMachine)
{
    // 10 March 2015 in UTC+8: 9 March 16:00 UTC.
    EXPECT_EQ(GetMKZeroTime(20150310, 8, 0), 1425916800);
    // UTC-5 under the USA rule (after the second Sunday of March): 04:00 UTC.
    EXPECT_EQ(GetMKZeroTime(20150310, -5, 1), 1425960000);
    // Before the change-over: 05:00 UTC.
    EXPECT_EQ(GetMKZeroTime(20150301, -5, 1), 1425186000);
    // Europe in summer 2024 (UTC+1, EUR): 1 July 2024 22:00 UTC of 30 June.
    EXPECT_EQ(GetMKZeroTime(20240701, 1, 2), 1719784800);
    // Auckland in January 2024 (UTC+12, NZL, daylight saving): 11:00 UTC of 31 December.
    EXPECT_EQ(GetMKZeroTime(20240101, 12, 3), 1704020400);
}

TEST(ParseClockTime, ReadsHoursAndMinutes)
{
    EXPECT_EQ(ParseClockTime("8:30"), 830);
    EXPECT_EQ(ParseClockTime("13:05"), 1305);
    EXPECT_EQ(ParseClockTime("13:05:59"), 1305);
    EXPECT_EQ(ParseClockTime("900"), 900);
    EXPECT_EQ(ParseClockTime(""), 0);
}

TEST(ParseTimeRanges, ReadsEachPeriodWithADash)
{
    using Ranges = std::vector<std::pair<std::int32_t, std::int32_t>>;
    EXPECT_EQ(ParseTimeRanges("9:00-11:30;13:00-15:00"), (Ranges{{900, 1130}, {1300, 1500}}));
    EXPECT_EQ(ParseTimeRanges("9:00-11:30;"), (Ranges{{900, 1130}}));
    EXPECT_EQ(ParseTimeRanges("9:00"), Ranges{});
    EXPECT_EQ(ParseTimeRanges("-9:00;;21:00-2:30"), (Ranges{{2100, 230}}));
    EXPECT_EQ(ParseTimeRanges(""), Ranges{});
}

TEST(LocalTimeProvider, GivesTheLocalDateOfEachZone)
{
    // 2024-03-10 20:00 UTC: the 11th in Taipei, the 10th in UTC and New York.
    const std::int64_t t = 1710100800;
    EXPECT_EQ(MakeLocalTimeProvider("UTC")->LocalDate(t), 20240310);
    EXPECT_EQ(MakeLocalTimeProvider("Asia/Taipei")->LocalDate(t), 20240311);
    EXPECT_EQ(MakeLocalTimeProvider("America/New_York")->LocalDate(t), 20240310);
    // 03:30 UTC on the 11th is still the 10th in New York.
    EXPECT_EQ(MakeLocalTimeProvider("America/New_York")->LocalDate(t + 27000), 20240310);
    EXPECT_NE(MakeLocalTimeProvider()->LocalDate(t), 0);
}

} // namespace
