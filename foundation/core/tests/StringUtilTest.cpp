#include "foundation/core/StringUtil.h"

#include <cstdarg>
#include <gtest/gtest.h>
#include <string>
#include <vector>

TEST(SplitString, KeepsEmptyPiecesAndCountsSeparators)
{
    struct Case
    {
        std::string text;
        std::string separator;
        int count;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"a,,b,", ",", 3, {"a", "", "b", ""}},
        {"", ",", 0, {}},
        {"abc", ",", 0, {"abc"}},
        {",", ",", 1, {"", ""}},
        {"a::b::c", "::", 2, {"a", "b", "c"}},
        {"aaa", "aa", 1, {"", "a"}}, // occurrences do not overlap
    };
    for (const auto& c : cases) {
        std::vector<std::string> out{"kept"};
        EXPECT_EQ(SplitString(c.text, &out, c.separator), c.count) << c.text;
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(out, expected) << c.text;
    }
}

TEST(ReplaceAll, DoesNotSearchInsertedText)
{
    struct Case
    {
        std::string text, find, replacement, expected;
    };
    const Case cases[] = {
        {"aaa", "a", "aa", "aaaaaa"},     {"a-b-c", "-", "", "abc"}, {"abc", "", "x", "abc"},
        {"abcabc", "bc", "BC", "aBCaBC"}, {"xyz", "q", "r", "xyz"},
    };
    for (auto c : cases) {
        ReplaceAll(c.text, c.find, c.replacement);
        EXPECT_EQ(c.text, c.expected);
    }
}

TEST(FormatString, HasNoLengthLimit)
{
    std::string big(100000, 'x');
    EXPECT_EQ(FormatString("%s-%d", big.c_str(), 42), big + "-42");
    EXPECT_EQ(FormatString("%s", ""), "");
}

namespace {

// Formats the same arguments twice through the va_list form.
__attribute__((format(printf, 1, 2))) std::string FormatTwice(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    auto first = FormatStringV(format, args);
    auto second = FormatStringV(format, args);
    va_end(args);
    return first + "|" + second;
}

} // namespace

TEST(FormatString, VaListFormLeavesTheArgumentsToTheCaller)
{
    const std::string big(5000, 'y');
    EXPECT_EQ(FormatTwice("%s-%d", "x", 7), "x-7|x-7");
    EXPECT_EQ(FormatTwice("%s%c", big.c_str(), 'z'), big + "z|" + big + "z");
}

TEST(Big5ToGbk, ConvertsAndSimplifies)
{
    struct Case
    {
        const char* big5;
        const char* gbk;
    };
    // 中國 臺灣 電腦 萬 體, ASCII passes through.
    const Case cases[] = {
        {"\xa4\xa4\xb0\xea", "\xd6\xd0\xb9\xfa"}, // 中國 -> 中国
        {"\xb9\x71\xb8\xa3", "\xb5\xe7\xc4\xd4"}, // 電腦 -> 电脑
        {"\xb8\x55", "\xcd\xf2"},                 // 萬 -> 万
        {"\xc5\xe9", "\xcc\xe5"},                 // 體 -> 体
        {"ABC 123", "ABC 123"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Big5ToGbk(c.big5), c.gbk) << c.big5;
}

TEST(GbkToBig5, ConvertsToTraditionalAndRoundTrips)
{
    struct Case
    {
        const char* gbk;
        const char* big5;
    };
    const Case cases[] = {
        {"\xd6\xd0\xb9\xfa", "\xa4\xa4\xb0\xea"}, // 中国 -> 中國
        {"\xb5\xe7\xc4\xd4", "\xb9\x71\xb8\xa3"}, // 电脑 -> 電腦
        {"\xcd\xf2", "\xb8\x55"},                 // 万 -> 萬
        {"\xcc\xe5", "\xc5\xe9"},                 // 体 -> 體
        {"x=1;", "x=1;"},
    };
    for (const auto& c : cases) {
        auto big5 = GbkToBig5(c.gbk);
        EXPECT_EQ(big5, c.big5) << c.gbk;
        EXPECT_EQ(Big5ToGbk(big5), c.gbk) << c.gbk;
    }
}

// The mapping to traditional characters gives a few inherited forms (啓, 爲, 綫,
// 衆, 説, 税) that Big5 cannot hold; they must come out in the forms Big5 holds,
// never as substitution characters.
TEST(GbkToBig5, KeepsCharactersWhoseInheritedFormsBig5Lacks)
{
    const std::string gbk = "\xc6\xf4\xb6\xaf\xce\xaa\xcf\xdf\xd6\xda\xcb\xb5\xcb\xb0"; // 启动为线众说税
    const std::string big5 = "\xb1\xd2\xb0\xca\xac\xb0\xbd\x75\xb2\xb3\xbb\xa1\xb5\x7c"; // 啟動為線眾說稅
    EXPECT_EQ(GbkToBig5(gbk), big5);
    EXPECT_EQ(Big5ToGbk(big5), gbk);
}
