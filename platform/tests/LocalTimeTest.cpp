/*
 * Checks the conversion of seconds since 1970 to local text and fields at fixed instants, whose
 * expected values hold only at UTC+8.
 */
#include "platform/LocalTime.h"

#include <gtest/gtest.h>

// The tests run with TZ=Asia/Shanghai (UTC+8, no daylight saving time).
TEST(LocalTime, FormatsInTheLocalZone)
{
    EXPECT_EQ(platform::FormatLocalTime("%Y-%m-%d %H:%M:%S", 0), "1970-01-01 08:00:00");
    // In UTC this is 22:13:20 on 14 November, so the eight hours also carry the date to the 15th.
    EXPECT_EQ(platform::FormatLocalTime("%Y%m%d%H%M%S", 1'700'000'000), "20231115061320");
}

TEST(LocalTime, GivesTheFieldsAndTheOffsetOfTheLocalZone)
{
    platform::LocalTimeFields local;
    ASSERT_TRUE(platform::LocalFields(1'700'000'000, local));
    EXPECT_EQ(local.year, 2023);
    EXPECT_EQ(local.month, 11);
    EXPECT_EQ(local.day, 15);
    EXPECT_EQ(local.hour, 6);
    EXPECT_EQ(local.minute, 13);
    EXPECT_EQ(local.second, 20);
    EXPECT_EQ(local.utcOffset, 8 * 3600);
}

TEST(LocalTime, TextBeyondTheBoundIsEmpty)
{
    EXPECT_EQ(platform::FormatLocalTime("", 0), "");
    // With no % in the format, the text would be 300 characters long.
    EXPECT_EQ(platform::FormatLocalTime(std::string(300, 'x').c_str(), 0), "");
    EXPECT_EQ(platform::FormatLocalTime(nullptr, 0), "");
}

TEST(LocalTime, NowIsTodaysDate)
{
    // Taken on both sides of the call because midnight may pass in between; either date is then
    // accepted.
    std::time_t before = std::time(nullptr);
    auto text = platform::LocalTimeText("%Y-%m-%d");
    std::time_t after = std::time(nullptr);
    EXPECT_TRUE(text == platform::FormatLocalTime("%Y-%m-%d", before) ||
                text == platform::FormatLocalTime("%Y-%m-%d", after))
        << text;
}
