#include "services/regional/RegionalCalendar.h"

#include "services/regional/RegionalTime.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

TEST(LocalTimeProvider, TellsTheSpanOfOneOffsetAroundASecond)
{
    const auto newYork = MakeLocalTimeProvider("America/New_York");
    std::int64_t from = 0, to = 0;
    // 1 June 2024: summer time from 10 March 07:00 UTC to 3 November 06:00 UTC.
    ASSERT_TRUE(newYork->SteadyOffsetSpan(1717200000, from, to));
    EXPECT_EQ(from, 1710054000);
    EXPECT_EQ(to, 1730613600);
    // The second of the change starts the next span.
    ASSERT_TRUE(newYork->SteadyOffsetSpan(1730613600, from, to));
    EXPECT_EQ(from, 1730613600);
    EXPECT_GT(to, 1730613600);
    // A zone that cannot tell is converted every time.
    struct CUntold final : ILocalTimeProvider
    {
        std::int32_t LocalDate(std::int64_t) const override { return 0; }
    };
    EXPECT_FALSE(CUntold{}.SteadyOffsetSpan(1717200000, from, to));
}

TEST(CRegionalCalendar, DayMidnightsFollowTheZonesChanges)
{
    struct Case
    {
        const char* zone;
        int year, month, day;
        std::optional<std::int64_t> midnight;
    };
    const Case cases[] = {
        {"America/New_York", 2024, 3, 9, 1709960400},  // standard time
        {"America/New_York", 2024, 3, 10, 1710046800}, // the change is at 02:00: still standard
        {"America/New_York", 2024, 3, 11, 1710129600}, // summer time
        {"America/New_York", 2024, 11, 3, 1730606400}, // back at 02:00: still summer
        {"America/New_York", 2024, 11, 4, 1730696400},    {"America/Sao_Paulo", 2018, 11, 3, 1541214000},
        {"America/Sao_Paulo", 2018, 11, 4, std::nullopt}, // midnight skipped: the zone gives none
        {"America/Sao_Paulo", 2018, 11, 5, 1541383200},
    };
    // One calendar per zone, asked in the table's order: each answer leans on the one before.
    for (const char* zone : {"America/New_York", "America/Sao_Paulo"}) {
        const auto provider = MakeLocalTimeProvider(zone);
        const CRegionalCalendar calendar(*provider);
        for (const Case& c : cases) {
            if (std::string_view(c.zone) != zone)
                continue;
            SCOPED_TRACE(testing::Message() << zone << " " << c.year << "-" << c.month << "-" << c.day);
            EXPECT_EQ(calendar.MidnightOf(c.year, c.month, c.day), c.midnight);
        }
    }
}

// The remembered span answers what a fresh conversion of each date answers:
// dates in order, backwards and shuffled (a batch whose dates change and are
// not sorted), across every change of zones with and without daylight saving.
TEST(CRegionalCalendar, RemembersNothingThatAFreshConversionAnswersOtherwise)
{
    using namespace std::chrono;
    std::vector<year_month_day> dates;
    for (sys_days d = sys_days{2016y / January / 1}; d < sys_days{2026y / January / 1}; d += days{1})
        dates.emplace_back(d);
    for (const char* zone :
         {"America/New_York", "America/Sao_Paulo", "Europe/London", "Australia/Lord_Howe", "Asia/Taipei"}) {
        const auto provider = MakeLocalTimeProvider(zone);
        std::vector<std::vector<year_month_day>> orders{dates, {dates.rbegin(), dates.rend()}, dates};
        std::shuffle(orders[2].begin(), orders[2].end(), std::mt19937(27));
        for (const auto& order : orders) {
            const CRegionalCalendar remembering(*provider);
            for (const year_month_day& d : order) {
                const int y = static_cast<int>(d.year()),
                          m = static_cast<int>(static_cast<unsigned>(d.month())),
                          dd = static_cast<int>(static_cast<unsigned>(d.day()));
                const auto fresh = CRegionalCalendar(*provider).MidnightOf(y, m, dd);
                ASSERT_EQ(remembering.MidnightOf(y, m, dd), fresh)
                    << zone << " " << y << "-" << m << "-" << dd;
            }
        }
    }
}

TEST(CRegionalCalendar, ADayThatIsNoCalendarDayHasNoMidnight)
{
    const auto provider = MakeLocalTimeProvider("America/New_York");
    const CRegionalCalendar calendar(*provider);
    ASSERT_TRUE(calendar.MidnightOf(2024, 6, 1).has_value());
    EXPECT_FALSE(calendar.MidnightOf(2023, 2, 29).has_value());
    EXPECT_FALSE(calendar.MidnightOf(2024, 13, 1).has_value());
    EXPECT_EQ(calendar.MidnightOf(2024, 6, 2), 1717300800);
}

} // namespace
