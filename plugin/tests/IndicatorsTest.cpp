/*
 * Runs the three indicators on hand-built records and compares both the returned bar and the
 * result series. Results mostly start out filled with a sentinel, so an entry written where it
 * should stay alone shows up as well as a wrong value. Fixed vectors pin down known answers, the
 * rejection tests cover bad parameters and null pointers, and the random test compares against the
 * reference model.
 */
#include "plugin/Indicators.h"

#include "testsupport/wrenfnc/RecordBuilder.h"
#include "testsupport/wrenfnc/ReferenceModel.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>

using reference::Bars;

namespace {

// Stands apart from what the indicators write here: prices near zero or above, bar distances, 0
// and 1.
constexpr float kSentinel = -999.0f;
// Written out instead of using kNumberKind, so a change of that constant makes these tests fail.
constexpr int kNumber = -2;

using Indicator = int (*)(void*);

struct Vector
{
    const char* name;
    Indicator function;
    std::vector<std::pair<float, int>> params;
    Bars bars;
    int expectedFirst;
    std::vector<float> expected; // kSentinel marks entries that must stay untouched
};

// With window 2 the averages from bar 1 on are 9.5, 8.5, 9, 10.5, 10, so the close rises through
// its average at bar 3 and falls through it at bar 5.
const std::vector<float> kClose{10, 9, 8, 10, 11, 9};
const std::vector<float> kHigh{11, 10, 9, 12, 13, 10};
const std::vector<float> kLow{9, 8, 7, 9, 10, 8};
const float S = kSentinel;

std::vector<Vector> FixedVectors()
{
    // K runs about 0, 33, 56, 37, 31, 54, 69, 46, 64: it crosses 50 upward at bars 2, 5 and 8 and
    // downward at 3 and 7, so results start at bar 4. The stop line from there is 10, 10, 30, 30,
    // 5. The close drops from 30 to 5, below the line at 30, on bar 7, the sell; it rises to 40,
    // above the line at 5, on bar 8, the buy.
    const Bars kd = SameBars({10, 20, 20, 10, 12, 30, 30, 5, 40});
    // In the Chelue3 entries the crossing bar is paired with the bar before it, and on later bars
    // with the bar after it. For the rise at bar 3, highs give max(12, 9) = 12, then max(12, 13) =
    // 13; lows give min(9, 7) = 7, then min(9, 10) = 9.
    return {
        {"new high",
         wrenfnc::Chelue2,
         {{2, kNumber}, {1, kNumber}},
         {{5, 4, 6, 6, 7}, {5, 4, 6, 6, 7}, {5, 4, 6, 6, 7}},
         2,
         {5, 4, 0, 1, 0}},
        {"new low",
         wrenfnc::Chelue2,
         {{2, kNumber}, {2, kNumber}},
         {{5, 6, 4, 4, 3}, {5, 6, 4, 4, 3}, {5, 6, 4, 4, 3}},
         2,
         {5, 6, 0, 1, 0}},
        {"falling highs keep the copied prices",
         wrenfnc::Chelue2,
         {{2, kNumber}, {1, kNumber}},
         SameBars({9, 8, 7, 6, 5}),
         -1,
         {9, 8, 7, 6, 5}},
        {"fractional parameters truncate",
         wrenfnc::Chelue2,
         {{2.7f, kNumber}, {1.9f, kNumber}},
         SameBars({5, 4, 6, 6, 7}),
         2,
         {5, 4, 0, 1, 0}},
        {"stop from highs, rising cross",
         wrenfnc::Chelue3,
         {{2, kNumber}, {2, kNumber}},
         {kHigh, kLow, kClose},
         3,
         {S, S, S, 12, 13, 13}},
        {"stop from lows, rising cross",
         wrenfnc::Chelue3,
         {{2, kNumber}, {3, kNumber}},
         {kHigh, kLow, kClose},
         3,
         {S, S, S, 7, 9, 9}},
        {"stop from highs, falling cross",
         wrenfnc::Chelue3,
         {{2, kNumber}, {1, kNumber}},
         {kHigh, kLow, kClose},
         5,
         {S, S, S, S, S, 13}},
        {"stop from lows, falling cross",
         wrenfnc::Chelue3,
         {{2, kNumber}, {4, kNumber}},
         {kHigh, kLow, kClose},
         5,
         {S, S, S, S, S, 8}},
        {"no crossing leaves the result alone",
         wrenfnc::Chelue3,
         {{2, kNumber}, {2, kNumber}},
         SameBars({1, 2, 3, 4}),
         -1,
         {S, S, S, S}},
        {"sell signal", wrenfnc::Chelue1, {{2, kNumber}}, kd, 4, {S, S, S, S, 0, 0, 0, 1, 0}},
        {"buy signal", wrenfnc::Chelue1, {{1, kNumber}}, kd, 4, {S, S, S, S, 0, 0, 0, 0, 1}},
    };
}

} // namespace

TEST(Indicators, FixedVectors)
{
    for (const auto& v : FixedVectors()) {
        TestRecord rec(v.bars, v.params, kSentinel);
        EXPECT_EQ(v.function(rec.Record()), v.expectedFirst) << v.name;
        // Exact comparison works, since the results are copied prices, whole distances, 0 or 1.
        EXPECT_EQ(rec.result, v.expected) << v.name;
    }
}

TEST(Indicators, RejectionsLeaveTheResultUntouched)
{
    const Bars six{kHigh, kLow, kClose};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        Indicator function;
        Bars bars;
        std::vector<std::pair<float, int>> params;
    };
    // 0.9 truncates to window 0, while IntParam returns nothing for the NaN, the infinities and
    // the values outside int. Chelue2 copies prices into the result before it computes, so its
    // cases also show that the checks come first.
    const std::vector<Case> cases{
        {"window equal to bar count", wrenfnc::Chelue3, six, {{6, kNumber}, {2, kNumber}}},
        {"mode 0", wrenfnc::Chelue3, six, {{2, kNumber}, {0, kNumber}}},
        {"mode 5", wrenfnc::Chelue3, six, {{2, kNumber}, {5, kNumber}}},
        {"window 0", wrenfnc::Chelue3, six, {{0.9f, kNumber}, {2, kNumber}}},
        {"kind -1", wrenfnc::Chelue3, six, {{2, kNumber}, {2, -1}}},
        {"one parameter for two", wrenfnc::Chelue3, six, {{2, kNumber}}},
        {"three parameters for two", wrenfnc::Chelue2, six, {{2, kNumber}, {1, kNumber}, {1, kNumber}}},
        {"window 501", wrenfnc::Chelue2, six, {{501, kNumber}, {1, kNumber}}},
        {"mode 3 of two", wrenfnc::Chelue2, six, {{2, kNumber}, {3, kNumber}}},
        {"two bars", wrenfnc::Chelue1, SameBars({1, 2}), {{1, kNumber}}},
        {"mode 3 of two", wrenfnc::Chelue1, six, {{3, kNumber}}},
        {"NaN window", wrenfnc::Chelue2, six, {{nan, kNumber}, {1, kNumber}}},
        {"infinite mode", wrenfnc::Chelue3, six, {{2, kNumber}, {inf, kNumber}}},
        {"negative infinite mode", wrenfnc::Chelue1, six, {{-inf, kNumber}}},
        {"window beyond int", wrenfnc::Chelue3, six, {{1e10f, kNumber}, {2, kNumber}}},
        {"mode beyond int", wrenfnc::Chelue1, six, {{-3e9f, kNumber}}},
    };
    for (const auto& c : cases) {
        TestRecord rec(c.bars, c.params, kSentinel);
        EXPECT_EQ(c.function(rec.Record()), -1) << c.name;
        EXPECT_EQ(rec.result, std::vector<float>(c.bars.close.size(), kSentinel)) << c.name;
    }
}

TEST(Indicators, LargestWindowComputesWithOneMoreBar)
{
    // 501 bars are the fewest that admit window 500, the largest Chelue2 takes. Prices fall from
    // 1000, so the clipped maximum stays 1000 up to bar 499; the 2000 at bar 500 is the first new
    // high, at distance 0 from itself.
    std::vector<float> prices(501);
    for (int i = 0; i < 501; ++i)
        prices[i] = static_cast<float>(1000 - i);
    prices[500] = 2000;
    TestRecord rec(SameBars(prices), {{500, kNumber}, {1, kNumber}});
    EXPECT_EQ(wrenfnc::Chelue2(rec.Record()), 500);
    EXPECT_EQ(rec.result[500], 0.0f);
}

TEST(Indicators, NullPointersAreRejected)
{
    const Bars six{kHigh, kLow, kClose};
    // Both parameters are 2, which suits either indicator, so the null pointer is the only ground
    // for rejection.
    for (auto offset : {wrenfnc::kBarsOffset, wrenfnc::kResultOffset, wrenfnc::kParamsOffset}) {
        TestRecord rec(six, {{2, kNumber}, {2, kNumber}});
        rec.SetPointer(offset, nullptr);
        EXPECT_EQ(wrenfnc::Chelue3(rec.Record()), -1) << "offset " << offset;
        EXPECT_EQ(wrenfnc::Chelue2(rec.Record()), -1) << "offset " << offset;
    }
    EXPECT_EQ(wrenfnc::Chelue1(nullptr), -1);
    TestRecord negative(six, {{1, kNumber}});
    // A negative count must be refused before it sizes a buffer.
    negative.SetBarCount(-5);
    EXPECT_EQ(wrenfnc::Chelue1(negative.Record()), -1);
}

// On the first bar of the stop line there is no earlier stop value, so no
// crossing of the line can be established there and the bar gives no signal.
TEST(Indicators, FirstStopBarNeverSignals)
{
    // K falls through 50 at bar 3 and rises through it at bar 4, so the line
    // starts at bar 5 = max(highs of bars 4 and 5) = 10. The close of bar 5 (20,
    // above its own high) breaks it upward with the latest crossing upward: a
    // buy, had bar 4 had a stop value to compare with.
    const Bars bars{{10, 10, 10, 10, 10, 10}, {0, 0, 0, 0, 0, 0}, {10, 10, 0, 0, 10, 20}};
    TestRecord rec(bars, {{1, kNumber}});
    ASSERT_EQ(wrenfnc::Chelue1(rec.Record()), 5);
    EXPECT_EQ(rec.result[5], 0.0f);
    EXPECT_EQ(rec.result, reference::Chelue1(bars, 1, kSentinel).result);
}

// The library against the plain model on random integer-priced series, with
// prices on a coarse grid so that ties occur often.
TEST(Indicators, MatchTheReferenceModelOnRandomSeries)
{
    // The fixed seed gives the same engine output on each run, though the distributions may turn
    // it into other numbers with another standard library.
    std::mt19937 rng(20261212);
    auto randomBars = [&](int n) {
        std::uniform_int_distribution<int> step(-3, 3), spread(0, 2);
        Bars bars;
        int close = 50;
        for (int i = 0; i < n; ++i) {
            // Small whole prices are exact as floats, and the spreads keep the close between low
            // and high.
            close = std::clamp(close + step(rng), 1, 100);
            bars.close.push_back(static_cast<float>(close));
            bars.high.push_back(static_cast<float>(close + spread(rng)));
            bars.low.push_back(static_cast<float>(close - spread(rng)));
        }
        return bars;
    };
    auto check = [&](const Bars& bars, int window) {
        const int n = bars.size();
        for (int mode = 1; mode <= 4; ++mode) {
            TestRecord rec(bars,
                           {{static_cast<float>(window), kNumber}, {static_cast<float>(mode), kNumber}});
            // The model gets the sentinel too, so the bars left alone must match as well.
            auto model = reference::Chelue3(bars, window, mode, kSentinel);
            // A failed ASSERT leaves only this lambda; the loops that call it go on.
            ASSERT_EQ(wrenfnc::Chelue3(rec.Record()), model.first) << "3: n " << n << " N " << window;
            ASSERT_EQ(rec.result, model.result) << "3: n " << n << " N " << window << " mode " << mode;
        }
        if (window > 500)
            return;
        for (int mode = 1; mode <= 2; ++mode) {
            TestRecord rec(bars,
                           {{static_cast<float>(window), kNumber}, {static_cast<float>(mode), kNumber}});
            auto model = reference::Chelue2(bars, window, mode, kSentinel);
            ASSERT_EQ(wrenfnc::Chelue2(rec.Record()), model.first) << "2: n " << n << " N " << window;
            ASSERT_EQ(rec.result, model.result) << "2: n " << n << " N " << window << " mode " << mode;
        }
    };
    // Every window on short series, sampled windows on long ones.
    for (int n = 3; n <= 40; ++n) {
        Bars bars = randomBars(n);
        // A window equal to the bar count is rejected, so n - 1 is the last one to compare.
        for (int window = 1; window < n; ++window)
            check(bars, window);
    }
    for (int round = 0; round < 60; ++round) {
        int n = std::uniform_int_distribution<int>(41, 300)(rng);
        Bars bars = randomBars(n);
        // With n at least 41, each of these lies within 1 to n - 1, both ends included.
        for (int window : {1, 2, 9, n / 2, n - 1, std::uniform_int_distribution<int>(1, n - 1)(rng)})
            check(bars, window);
    }
    int buySignals = 0;
    for (int round = 0; round < 400; ++round) {
        // Three bars are the least Chelue1 accepts. A series that lacks a crossing in either
        // direction must give -1 and an untouched result.
        Bars bars = randomBars(std::uniform_int_distribution<int>(3, 300)(rng));
        for (int mode = 1; mode <= 2; ++mode) {
            TestRecord rec(bars, {{static_cast<float>(mode), kNumber}});
            auto model = reference::Chelue1(bars, mode, kSentinel);
            ASSERT_EQ(wrenfnc::Chelue1(rec.Record()), model.first) << "1: n " << bars.size();
            // The library leaves the result alone before the first valid bar, and so does the model.
            ASSERT_EQ(rec.result, model.result) << "1: n " << bars.size() << " mode " << mode;
            // Adds up the signals of both modes, buy and sell.
            buySignals += static_cast<int>(std::count(model.result.begin(), model.result.end(), 1.0f));
        }
    }
    // The comparison must not be vacuous: the random series do produce signals.
    EXPECT_GT(buySignals, 100);
}
