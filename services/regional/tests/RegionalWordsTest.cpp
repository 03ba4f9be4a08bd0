// The sums over a peer's 32-bit times and page numbers, at the ends of their
// range, against the rule they state: the whole-number result taken modulo
// 2^32, as the host reads a 32-bit word. The compiler works each case out:
// a sum made 32 bits wide again would overflow there, which is no constant
// expression, and this file would not compile in any build.
#include "services/regional/RegionalWords.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>

namespace {

using namespace regional_words;

constexpr std::int32_t kMin = INT32_MIN;
constexpr std::int32_t kMax = INT32_MAX;

// Each case's result, worked out while the file is compiled.
template <class Case, std::size_t N, class Work> constexpr auto Worked(const Case (&cases)[N], Work work)
{
    std::array<decltype(work(cases[0])), N> results{};
    for (std::size_t i = 0; i < N; ++i)
        results[i] = work(cases[i]);
    return results;
}

struct ZoneTime
{
    std::int32_t local, zoneHours, daylight;
    std::int32_t utc; // the whole result modulo 2^32
};
constexpr ZoneTime kZoneTimes[] = {
    {1700000000, 8, 3600, 1699967600},
    {kMin, 8, 0, 2147454848},    // -2147512448
    {kMax, -8, 0, -2147454849},  // 2147512447
    {kMin, 0, 3600, 2147480048}, // -2147487248
    {0, kMax, 0, 3600},          // -7730941129200
    {0, kMin, 0, 0},             // 7730941132800
    {kMax, -12, 0, -2147440449}, // 2147526847
    {kMin, kMax, 3600, kMin},    // -7733088616448
};
constexpr auto kZoneTimesWorked =
    Worked(kZoneTimes, [](const ZoneTime& c) { return ZoneTimeToUtc(c.local, c.zoneHours, c.daylight); });

struct Shift
{
    std::int32_t time, bias;
    std::int32_t moved;
};
constexpr Shift kShifts[] = {
    {1700000000, -28800, 1699971200},
    {kMin, -28800, 2147454848}, // -2147512448
    {kMax, 1, kMin},            // 2147483648
    {kMin + 28799, -28800, kMax},
    {kMax, kMax, -2},
    {kMin, kMin, 0},
};
constexpr auto kShiftsWorked = Worked(kShifts, [](const Shift& c) { return ShiftTime(c.time, c.bias); });

struct Step
{
    std::int32_t word;
    std::int32_t next;
    bool follows; // word + 1 == next as whole numbers
};
constexpr Step kSteps[] = {
    {0, 1, true}, {-1, 0, true}, {kMax - 1, kMax, true}, {kMax, kMin, false}, {kMin, kMin + 1, true},
};
constexpr auto kNextWorked = Worked(kSteps, [](const Step& c) { return NextInChain(c.word); });
constexpr auto kOneAfterWorked = Worked(kSteps, [](const Step& c) { return OneAfter(c.next, c.word); });

// Mended: a tick's and a bar's time moved to UTC, the bar index's chain of
// page numbers and the runs of the pages a frame leaves out were summed in
// 32 bits, which a peer's value at the end of its range overflowed.
TEST(RegionalWords, SumsAtTheEndsOfTheirRangeWrapAsTheHostReadsAWord)
{
    for (std::size_t i = 0; i < std::size(kZoneTimes); ++i) {
        const ZoneTime& c = kZoneTimes[i];
        EXPECT_EQ(kZoneTimesWorked[i], c.utc) << c.local << " in zone " << c.zoneHours << ", " << c.daylight;
    }
    for (std::size_t i = 0; i < std::size(kShifts); ++i)
        EXPECT_EQ(kShiftsWorked[i], kShifts[i].moved) << kShifts[i].time << " by " << kShifts[i].bias;
    for (std::size_t i = 0; i < std::size(kSteps); ++i) {
        EXPECT_EQ(kNextWorked[i], kSteps[i].next) << "after " << kSteps[i].word;
        EXPECT_EQ(kOneAfterWorked[i], kSteps[i].follows) << kSteps[i].next << " after " << kSteps[i].word;
    }
}

} // namespace
