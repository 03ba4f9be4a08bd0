// Local and UTC dates and times of the quote services.
#include "services/content/KelvanorTime.h"

#include "platform/LocalTime.h"

#include <gtest/gtest.h>
#include <string>

namespace {

std::string Text(const CivilTime& c)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02d%02d%02d%02d", c.year, c.month, c.day, c.hour, c.minute,
                  c.second);
    return buffer;
}

} // namespace

TEST(KelvanorTime, UtcCivilDates)
{
    struct Case
    {
        std::int64_t seconds;
        const char* text;
    };
    const Case cases[] = {
        {0, "19700101000000"},          {-1, "19691231235959"},         {951782400, "20000229000000"},
        {1409275845, "20140829013045"}, {0x7FFFFFFF, "20380119031407"}, {4102444800, "21000101000000"},
    };
    for (const auto& c : cases) {
        CivilTime civil;
        ASSERT_TRUE(UtcCivil(c.seconds, civil));
        EXPECT_EQ(Text(civil), c.text) << c.seconds;
    }
    CivilTime civil;
    EXPECT_FALSE(UtcCivil(INT64_MAX, civil));
    EXPECT_EQ(LocalDateAndTime(CFixedZone(0), INT64_MIN).date, 0);
    EXPECT_EQ(LocalDateAndTime(CFixedZone(0), INT64_MIN).time, -1);
    auto when = LocalDateAndTime(CFixedZone(8 * 3600), 1409275845);
    EXPECT_EQ(when.date, 20140829);
    EXPECT_EQ(when.time, 93045);
}

// The machine's zone through its quarter-hour table says what the system says,
// across a change of the distance from UTC (daylight saving in the test zone
// began 1991-04-14 02:00 and ended 1991-09-15 02:00).
TEST(KelvanorTime, SystemZoneAgreesWithTheSystem)
{
    CSystemZone zone;
    const std::int64_t starts[] = {671565600 - 7200, 684867600 - 7200, 1409275845 - 7200, -86400, 0};
    for (auto start : starts) {
        for (std::int64_t t = start; t < start + 4 * 3600; t += 419) {
            CivilTime civil;
            ASSERT_TRUE(zone.ToLocal(t, civil));
            EXPECT_EQ(Text(civil), platform::FormatLocalTime("%Y%m%d%H%M%S", static_cast<std::time_t>(t)))
                << t;
        }
    }
}

TEST(KelvanorTime, DRDateTimeOfALocalMoment)
{
    CivilTime civil{2014, 8, 29, 9, 30, 45};
    EXPECT_EQ(DRDateTimeOf(civil), 30u | (9u << 6) | (29u << 11) | (8u << 16) | (2014u << 20));
}
