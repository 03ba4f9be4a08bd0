// The local date and clock of quote times, and the cache a frame keeps of
// them: the cache counts the seconds of a day it has seen, and must give what
// a fresh conversion gives, also on the days daylight-saving time changes.
#include "hostlink/wire/HostPayload.h"
#include "testsupport/ScopedZone.h"

#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using HostPayload::CDateClockCache;
using HostPayload::DateClock;
using HostPayload::LocalDateClock;

struct Case
{
    std::int64_t time;
    std::int32_t date;
    std::int32_t clock;
};

void ExpectEachInOneCache(const std::vector<Case>& cases)
{
    CDateClockCache cache;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.time));
        const DateClock fresh = LocalDateClock(c.time);
        EXPECT_EQ(fresh.date, c.date);
        EXPECT_EQ(fresh.clock, c.clock);
        const DateClock cached = cache.Get(c.time);
        EXPECT_EQ(cached.date, c.date);
        EXPECT_EQ(cached.clock, c.clock);
    }
}

} // namespace

TEST(CDateClockCache, AnswersAsAFreshConversionAcrossDaylightSavingChanges)
{
    CScopedZone zone("America/New_York");
    // 2024-03-10 02:00 EST becomes 03:00 EDT; 2024-11-03 02:00 EDT becomes 01:00 EST.
    ExpectEachInOneCache({
        {1710046800, 20240310, 0},      // midnight EST of the short day
        {1710053999, 20240310, 15959},  // the last second of EST
        {1710054000, 20240310, 30000},  // the first of EDT
        {1710097200, 20240310, 150000}, //
        {1710129600, 20240311, 0},      // the next day
        {1710219661, 20240312, 10101},  //
        {1710129601, 20240311, 1},      // back to a day seen before
        {1730613599, 20241103, 15959},  // the long day: 01:59:59 EDT
        {1730613600, 20241103, 10000},  // 01:00:00 EST again
        {1730696399, 20241103, 235959}, // its last second
        {1730696400, 20241104, 0},
    });
}

TEST(CDateClockCache, MixedDaysOfOneFrameAreEachRight)
{
    // Asia/Shanghai, UTC+8: a market over midnight sends two days in turn.
    ExpectEachInOneCache({
        {1700000000, 20231115, 61320},
        {1700000000 + 86400, 20231116, 61320},
        {1700000001, 20231115, 61321},
        {1700000000 + 86400 + 59, 20231116, 61419},
        {1700000000 - 86400, 20231114, 61320},
        {1700000000, 20231115, 61320},
        {0, 19700101, 80000},
    });
}
