// The decoders' budget: what a decoder builds is taken before it is built; the
// first take past the bound writes one line and empties the output, and every
// take after it is refused too.
#include "foundation/codec/DecodeBudget.h"

#include "testsupport/LogLineCheck.h"

#include <gtest/gtest.h>
#include <string>

TEST(CDecodeBudget, TheRecordThatWouldPassTheBoundIsNotMadeAndTheOutputIsGivenBack)
{
    logcheck::CLogLines lines;
    std::string out;
    CDecodeBudget budget(100, "page of stock X", 7);
    char* first = budget.Grow(out, 40);
    ASSERT_NE(first, nullptr);
    first[0] = 'a';
    char* second = budget.RepeatLast(out, 40);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(out.size(), 80u);
    EXPECT_EQ(out[40], 'a'); // the copy of the record before
    EXPECT_LE(out.capacity(), 100u);
    EXPECT_EQ(budget.RepeatLast(out, 40), nullptr); // 120 > 100
    EXPECT_TRUE(budget.Refused());
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(out.capacity(), std::string().capacity());
    // Once refused, every take is: even one that would fit.
    EXPECT_EQ(budget.Grow(out, 1), nullptr);
    EXPECT_FALSE(budget.Take(1));
    const std::string& text = lines.Since();
    const std::string line = "page of stock X of 7 bytes refused: what it decodes to would pass 100 bytes";
    const auto at = text.find(line);
    EXPECT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find("refused", at + line.size()), std::string::npos) << "one line:\n" << text;
}

TEST(CDecodeBudget, TakesCountUpToTheBoundExactly)
{
    CDecodeBudget budget(10, "items", 0);
    EXPECT_TRUE(budget.Take(4));
    EXPECT_TRUE(budget.Take(6));
    EXPECT_EQ(budget.Used(), 10u);
    EXPECT_FALSE(budget.Take(1));
    // A take too large for any bound never wraps around.
    CDecodeBudget other(10, "items", 0);
    EXPECT_TRUE(other.Take(5));
    EXPECT_FALSE(other.Take(static_cast<std::size_t>(-1)));
}

TEST(CDecodeBudget, NoBoundPassesTheCodecs)
{
    CDecodeBudget budget(codec_limits::kMaxOutput * 4, "node", 1);
    EXPECT_EQ(budget.Bound(), codec_limits::kMaxOutput);
    EXPECT_TRUE(budget.Take(codec_limits::kMaxOutput));
    EXPECT_FALSE(budget.Take(1));
}

// Shared by the decodes of one result (the pages of one frame): each output
// takes from what the ones before it left, so two outputs of 60 bytes never
// pass a bound of 100 together; the refusal is its gatherer's to name.
TEST(CDecodeBudget, ASharedBudgetBoundsEveryOutputTakenFromIt)
{
    logcheck::CLogLines lines;
    CDecodeBudget budget(100);
    std::string first, second;
    ASSERT_NE(budget.Grow(first, 60), nullptr);
    ASSERT_NE(budget.Grow(second, 30), nullptr);
    EXPECT_LE(second.capacity(), 40u); // the room the bound leaves it
    EXPECT_EQ(budget.RepeatLast(second, 30), nullptr);
    EXPECT_TRUE(second.empty());
    EXPECT_EQ(first.size(), 60u);
    EXPECT_EQ(budget.Used(), 90u);
    EXPECT_TRUE(budget.Refused());
    EXPECT_EQ(lines.Since().find("refused"), std::string::npos) << lines.Since();
}
