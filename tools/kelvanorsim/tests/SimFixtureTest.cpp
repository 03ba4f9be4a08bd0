/*
 * Checks the fixture parser from two sides: the complete demonstration file must read without a
 * single problem, and a short text written in the test must yield its faults, its odd floats and a
 * known number of problems. Both tests pass ParseSimFixture a vector for problems, so a bad line
 * shows up there while the good lines around it still land in the fixture.
 */
#include "tools/kelvanorsim/SimFixture.h"

#include "testsupport/TempFolder.h"

#include <cmath>
#include <gtest/gtest.h>

TEST(KelvanorSimFixture, DemonstrationFixtureReadsWhole)
{
    std::vector<std::string> problems;
    auto fixture = ParseSimFixture(ReadFileBytes(KELVANORSIM_DEMO_FIXTURE), &problems);
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(problems.empty()) << problems.front();
    ASSERT_EQ(fixture.markets.size(), 2u);
    EXPECT_EQ(fixture.markets[0].code, 0x4857);
    EXPECT_EQ(fixture.markets[0].zone, 0);
    EXPECT_EQ(fixture.markets[1].sessions, (std::vector<std::pair<int, int>>{{900, 1130}, {1330, 1500}}));
    EXPECT_EQ(fixture.markets[0].stocks.size(), 3u);
    EXPECT_EQ(fixture.markets[0].stocks[0].name, "Euro Dollar");
    EXPECT_EQ(fixture.quotes.at(0x4857).size(), 3u);
    EXPECT_EQ(fixture.quotes.at(0x5153).size(), 2u);
    EXPECT_EQ(fixture.bars.size(), 3u);
    EXPECT_EQ(fixture.ticks.size(), 2u);
    ASSERT_EQ(fixture.statuses.size(), 1u);
    EXPECT_EQ(fixture.statuses[0].text, "connected");
    EXPECT_EQ(fixture.initResult, 1);
    EXPECT_FALSE(fixture.answersInline);
}

TEST(KelvanorSimFixture, FaultsValuesAndProblems)
{
    std::vector<std::string> problems;
    auto fixture = ParseSimFixture("init 0\nanswers inline\nfault bad-n -1\nfault after-quit\n"
                                   "market WH 0\n"
                                   "tick WH 0 5 nan inf 1e30\n"
                                   "tick XX 0 5 1 1 1\n"
                                   "market ZZ 8 0900\n"
                                   "whatever\n",
                                   &problems);
    EXPECT_EQ(fixture.initResult, 0);
    EXPECT_TRUE(fixture.answersInline);
    EXPECT_EQ(fixture.faults.at("bad-n"), -1);
    EXPECT_TRUE(fixture.Has("after-quit"));
    // The text's WH becomes 0x4857: W (0x57) is the low byte, H (0x48) the high one.
    const auto& tick = fixture.ticks.at({0x4857, 0}).at(0);
    // NaN compares unequal even to itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(tick.price));
    EXPECT_TRUE(std::isinf(tick.volume));
    EXPECT_FLOAT_EQ(tick.amount, 1e30f);
    EXPECT_EQ(problems.size(), 3u); // the unknown market, the bad session, the unknown line
    EXPECT_EQ(fixture.markets.size(), 1u);
}
