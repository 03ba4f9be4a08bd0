#include "services/regional/CDstCalendar.h"

#include <gtest/gtest.h>

namespace {

struct SpanCase
{
    std::int32_t rule;
    std::int32_t year;
    std::int32_t first;
    std::int32_t last;
};

// Spans worked out on a calendar from each region's change-overs of the year:
// USA and EUR bound daylight-saving time, NZL and AUT standard time. The
// years before 2007/2008 keep the rules they had (New Zealand: third Sunday of
// March to the first Sunday of October; Australia: last Sunday of March to the
// last Sunday of October, with 2006's end moved to 2 April; the USA: first
// Sunday of April to the last Sunday of October).
const SpanCase kSpans[] = {
    {1, 2015, 20150308, 20151031}, // 1 November 2015 is a Sunday
    {1, 2012, 20120311, 20121103},
    {2, 2012, 20120325, 20121027},
    {2, 2015, 20150329, 20151024}, // 31 October 2015 is a Saturday
    {3, 2024, 20240407, 20240928},
    {4, 2024, 20240407, 20241005},
    {3, 2030, 20300407, 20300928},
    {4, 2030, 20300407, 20301005},
    {1, 2100, 21000314, 21001106},
    {3, 2100, 21000404, 21000925},
    {4, 2100, 21000404, 21001002},
    {4, 2010, 20100404, 20101002}, // fixed weekdays: 28 March to 30 October
    {3, 2015, 20150405, 20150926}, // fixed weekdays: 15 March to 3 October
    {3, 2006, 20060319, 20060930}, // 1 October 2006 is a Sunday
    {1, 2006, 20060402, 20061028},
    {4, 2006, 20060402, 20061028},
    {4, 2007, 20070325, 20071027},
    {3, 1960, 19600101, 19601231}, // no daylight-saving time yet: standard time all year
    {0, 2024, 0, 0},
};

TEST(CDstCalendar, ComputesTheSpanOfAnyYear)
{
    for (const auto& c : kSpans) {
        CDstCalendar::RuleRecord record{c.rule, 0, 0, 0};
        CDstCalendar::ComputeYear(record, c.year);
        EXPECT_EQ(record.firstDay, c.first) << "rule " << c.rule << " year " << c.year;
        EXPECT_EQ(record.lastDay, c.last) << "rule " << c.rule << " year " << c.year;
        EXPECT_EQ(record.year, c.year);
    }
}

struct DayCase
{
    std::int32_t rule;
    std::int32_t date;
    bool dst;
};

const DayCase kDays[] = {
    {1, 20150308, true},
    {1, 20150307, false},
    {1, 20151031, true},
    {1, 20151101, false},
    {2, 20151024, true},
    {2, 20151025, false},
    {3, 20240406, true},
    {3, 20240407, false},
    {3, 20240928, false},
    {3, 20240929, true},
    {4, 20241005, false},
    {4, 20241006, true},
    {4, 20240101, true},
    {1, 20300701, true},
    {2, 21000701, true},
    {4, 21000701, false},
    {0, 20240701, false},
    {0, 20240101, false},
    {7, 20240701, false},
    // New Zealand 2006: standard time from 19 March, summer time from 1 October.
    {3, 20060318, true},
    {3, 20060319, false},
    {3, 20060402, false},
    {3, 20060930, false},
    {3, 20061001, true},
    {1, 20060320, false},
    {1, 20060402, true},
    {3, 19600701, false},
    // Australia 2010: summer time until 4 April, where fixed weekdays end it on 28 March.
    {4, 20100331, true},
    {4, 20101030, true},
};

TEST(CDstCalendar, AnswersEachDayByTheRuleOfItsOwnYear)
{
    CDstCalendar calendar;
    for (const auto& c : kDays)
        EXPECT_EQ(calendar.IsInDst(c.rule, c.date), c.dst) << "rule " << c.rule << " date " << c.date;
}

TEST(CDstCalendar, RecomputesTheRecordAtEveryChangeOfYear)
{
    CDstCalendar calendar;
    auto& record = calendar.Record(1);
    EXPECT_TRUE(calendar.IsInDst(1, 20100701));
    EXPECT_EQ(record.year, 2010);
    EXPECT_EQ(record.firstDay, 20100314);
    EXPECT_TRUE(calendar.IsInDst(1, 20110701));
    EXPECT_EQ(record.firstDay, 20110313);
    EXPECT_FALSE(calendar.IsInDst(1, 20100313));
    EXPECT_EQ(record.year, 2010);
    // 2025 and later are computed, not compared with 2024.
    EXPECT_TRUE(calendar.IsInDst(1, 20250701));
    EXPECT_EQ(record.year, 2025);
}

TEST(CDstCalendar, InitGivesEachRecordItsRule)
{
    CDstCalendar calendar;
    for (int i = 0; i < CDstCalendar::kRuleCount; ++i) {
        EXPECT_EQ(calendar.Record(i).rule, i);
        EXPECT_EQ(calendar.Record(i).year, 0);
    }
    EXPECT_EQ(&calendar.Record(9), &calendar.Record(0));
    EXPECT_EQ(&CDstCalendar::GetInstance(), &CDstCalendar::GetInstance());
}

} // namespace
