/*
 * Checks LogHead with a table of small texts and one text of a megabyte: line ends, controls and
 * stray high bytes come out as backslash escapes, GBK pairs stay as they are, and a cut text ends
 * in "...".
 */
#include "foundation/log/LogHead.h"

#include <gtest/gtest.h>
#include <string>

namespace {

struct HeadCase
{
    const char* name;
    std::string text;
    std::size_t max;
    std::string head;
};

TEST(LogHead, ShowsOutsideTextBoundedOnOneLine)
{
    // The text with a zero byte passes its length, 5, since a plain literal would end at the zero.
    // With a bound of 3, "ab" and a two-byte character give "ab...", as only half the character
    // would fit.
    const HeadCase cases[] = {
        {"plain text whole", "hello world", 256, "hello world"},
        {"line ends and a tab escaped", "a\r\nforged line\tb", 256, "a\\r\\nforged line\\tb"},
        {"zero, 0x7F and the backslash escaped", std::string("a\0b\x7F\\", 5), 256, "a\\x00b\\x7F\\\\"},
        {"a GBK character kept whole", "\xB9\xC9\xC6\xB1", 256, "\xB9\xC9\xC6\xB1"},
        {"a GBK trail byte 0x5C is no backslash", "\x95\x5C", 256, "\x95\x5C"},
        {"a lead byte before a line end is no character", "\x81\nX", 256, "\\x81\\nX"},
        {"a lead byte at the end is escaped", "a\xB9", 256, "a\\xB9"},
        {"a lone 0x80 and 0xFF escaped", "\x80\xFF", 256, "\\x80\\xFF"},
        {"cut at the bound", "abcdef", 4, "abcd..."},
        {"a character at the bound is not cut in two", "ab\xB9\xC9", 3, "ab..."},
        {"exactly the bound is whole", "abcd", 4, "abcd"},
        {"the bound counts the text's bytes", "\n\n\n\n\n", 2, "\\n\\n..."},
        {"empty", "", 256, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LogHead(c.text, c.max), c.head);
    }
}

TEST(LogHead, AMegabyteOfTextGivesAShortHead)
{
    const std::string text(1 << 20, '\n');
    const std::string head = LogHead(text);
    // Each line end counts as one byte against the bound but is shown as two, and the "..." adds
    // three.
    EXPECT_EQ(head.size(), kLogHeadBytes * 2 + 3);
    EXPECT_EQ(head.find('\n'), std::string::npos);
}

} // namespace
