// The page readers' character tests and case folding: ASCII alone, whatever
// the byte past it (a GBK or UTF-8 byte is no letter, digit or blank).
#include "foundation/core/AsciiText.h"

#include <gtest/gtest.h>
#include <string>

TEST(AsciiText, SortsEachByteAsTheReadersDo)
{
    struct Case
    {
        char c;
        bool digit;
        bool alpha;
        bool blank;
        char lower;
    };
    // The rows sit on the edges of the ranges: '/' and ':' are the neighbours of '0' to '9', '@'
    // and '[' those of 'A' to 'Z'. A vertical tab is no blank here, though std::isspace takes it
    // for one. '\xC1' is 'A' with its high bit set, so a test that masked that bit would fail.
    const Case cases[] = {
        {'0', true, false, false, '0'},        {'9', true, false, false, '9'},
        {'/', false, false, false, '/'},       {':', false, false, false, ':'},
        {'A', false, true, false, 'a'},        {'Z', false, true, false, 'z'},
        {'@', false, false, false, '@'},       {'[', false, false, false, '['},
        {'a', false, true, false, 'a'},        {'z', false, true, false, 'z'},
        {' ', false, false, true, ' '},        {'\t', false, false, true, '\t'},
        {'\n', false, false, true, '\n'},      {'\r', false, false, true, '\r'},
        {'\f', false, false, true, '\f'},      {'\v', false, false, false, '\v'},
        {'\0', false, false, false, '\0'},     {'\xC1', false, false, false, '\xC1'},
        {'\xE9', false, false, false, '\xE9'}, {'\xA0', false, false, false, '\xA0'},
    };
    for (const auto& c : cases) {
        // Going through unsigned char makes the trace print 193 for '\xC1'; where char is signed,
        // a direct cast would print -63.
        SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c.c)));
        EXPECT_EQ(AsciiText::IsDigit(c.c), c.digit);
        EXPECT_EQ(AsciiText::IsAlpha(c.c), c.alpha);
        EXPECT_EQ(AsciiText::IsAlnum(c.c), c.digit || c.alpha);
        EXPECT_EQ(AsciiText::IsBlank(c.c), c.blank);
        EXPECT_EQ(AsciiText::Lower(c.c), c.lower);
    }
}

TEST(AsciiText, LowersTheAsciiLettersOfATextOnly)
{
    // The last four bytes must come back as they went in, though 0xC4 is a capital letter in
    // Latin-1 and a locale's tolower could change it.
    EXPECT_EQ(AsciiText::Lower("Content-Type: TEXT/Html; Charset=GBK \xC4\xE3\xBA\xC3"),
              "content-type: text/html; charset=gbk \xC4\xE3\xBA\xC3");
    EXPECT_EQ(AsciiText::Lower(std::string()), "");
}
