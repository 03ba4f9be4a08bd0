/*
 * Checks the cutting of GBK text to a number of bytes without leaving half a character. Lead and
 * trail bytes overlap in value, so which one a byte is follows from walking the text from its
 * start. A lead byte counts for two only with a fitting byte after it.
 */
#include "foundation/core/GbkText.h"

#include <gtest/gtest.h>
#include <string>

TEST(GbkText, AHeadNeverSplitsATwoByteCharacter)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::size_t max;
        std::string head;
    };
    // In "\xB9\xB9\xB9\xB9x" with a bound of 3, bytes 0 and 1 are one character and 2 and 3 the
    // next, which would end at 4, so the head has 2 bytes. The byte past the bound matters too:
    // "ab\x81\n" keeps 0x81 because a line end cannot complete a character.
    const Case cases[] = {
        {"ASCII cut at the bound", "abcdef", 4, "abcd"},
        {"exactly the bound is whole", "abcd", 4, "abcd"},
        {"shorter than the bound is whole", "ab", 4, "ab"},
        {"nothing fits a bound of 0", "ab", 0, ""},
        {"two characters whole", "\xB9\xC9\xC6\xB1", 4, "\xB9\xC9\xC6\xB1"},
        {"a character across the bound stays out", "a\xB9\xC9\xC6\xB1", 4, "a\xB9\xC9"},
        {"a character ending at the bound stays in", "ab\xB9\xC9x", 4, "ab\xB9\xC9"},
        {"a trail byte that looks like a lead byte", "\xB9\xB9\xB9\xB9x", 3, "\xB9\xB9"},
        {"a trail byte 0x5C belongs to its character", "\x95\x5C\x95\x5C", 3, "\x95\x5C"},
        {"a stray lead byte at the end of a text that fits", "ab\xB9", 3, "ab\xB9"},
        {"a stray lead byte at the end of the head", "abc\xB9", 3, "abc"},
        {"a lead byte before a line end is a byte of its own", "a\x81\nbc", 3, "a\x81\n"},
        {"a lead byte before 0x7F is a byte of its own", "\x81\x7F\x81", 2, "\x81\x7F"},
        {"0x80 and 0xFF stand alone", "\x80\xFF\x80\xFF", 3, "\x80\xFF\x80"},
        {"0xFF leads no character at the bound", "ab\xFF!", 3, "ab\xFF"},
        {"a lead byte before a line end at the bound is a byte of its own", "ab\x81\n", 3, "ab\x81"},
        {"Big5 characters have the same shape", "\xA4\x40\xA4\x40", 3, "\xA4\x40"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::string(GbkHead(c.text, c.max)), c.head);
    }
}

TEST(GbkText, CharactersAreOneOrTwoBytes)
{
    // The pair fills offsets 1 and 2, 0x81 is at 3, the line end at 4, 0xFF at 5 and the last lead
    // byte at 6.
    const std::string text = "a\xB9\xC9\x81\n\xFF\xB9";
    EXPECT_EQ(GbkCharBytes(text, 0), 1u); // ASCII
    EXPECT_EQ(GbkCharBytes(text, 1), 2u); // lead and trail
    EXPECT_EQ(GbkCharBytes(text, 3), 1u); // a lead byte before a line end
    EXPECT_EQ(GbkCharBytes(text, 5), 1u); // 0xFF leads nothing
    EXPECT_EQ(GbkCharBytes(text, 6), 1u); // a lead byte at the end
}
