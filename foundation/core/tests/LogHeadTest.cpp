/*
 * Checks two ways of putting outside text into a log line so that it can neither start a line of
 * its own nor send controls to a terminal. LogHead makes a short head and also escapes backslashes
 * and stray high bytes; AppendLogText adds a value to a line and lets those stand. Both count
 * their bound in bytes of the input, do not cut a GBK character in two and mark a cut with three
 * dots. A head may go through AppendLogText afterwards, so the rules of the two must agree.
 */
#include "foundation/core/LogHead.h"

#include <gtest/gtest.h>
#include <string>

namespace {

struct HeadCase
{
    const char* name;
    std::string text;
    // Used by the LogHead table only; the rows for AppendLogText put 0 here, as its bound is
    // kLogTextBytes.
    std::size_t max;
    std::string head;
};

TEST(LogHead, ShowsOutsideTextBoundedOnOneLine)
{
    // The escaping goes by GBK characters: 0x5C after 0x95 is a trail byte and stands, while a
    // real backslash is doubled. The dots appear only when something was left out, so "abcd" with
    // a bound of 4 has none. The NEL row splits its literal because the hex escape would swallow
    // the digits of 2026.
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
        {"NEL escaped",
         "a\xC2\x85"
         "2026",
         256, "a\\xC2\\x852026"},
        {"a GBK character across a separator escaped whole", "\xB9\xE2\x80\xA9", 256, "\\xB9\\xE2\\x80\\xA9"},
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
    // Each line end becomes two characters, and the dots add three.
    EXPECT_EQ(head.size(), kLogHeadBytes * 2 + 3);
    EXPECT_EQ(head.find('\n'), std::string::npos);
}

} // namespace

namespace {

// A peer's text that tries to start a line of its own and to clear a terminal.
const std::string kForged = "a\r\n2026-01-01 00:00:00 forged\x1b[2J";
const std::string kForgedEscaped = "a\\r\\n2026-01-01 00:00:00 forged\\x1B[2J";

std::string Appended(std::string_view text)
{
    // The leading mark shows that the text is added after what the line already holds.
    std::string out = "<";
    AppendLogText(out, text);
    return out;
}

} // namespace

TEST(LogHead, AValueOfALineIsEscapedAndBounded)
{
    // A UTF-8 control can lie across GBK characters, and then each character it touches is escaped
    // whole. In B9 C2 85 40 the pairs are B9 C2 and 85 40 and the control is C2 85, so all four
    // bytes are escaped. In E2 80 A8 79 the 'y' is the trail byte of A8, so it is written as \x79.
    const HeadCase cases[] = {
        {"plain text whole", "hello world", 0, "<hello world"},
        {"a forged line and a terminal code", kForged, 0, "<" + kForgedEscaped},
        {"every control byte, 0x7F among them", std::string("\0\x01\t\x1F\x7F", 5), 0,
         "<\\x00\\x01\\t\\x1F\\x7F"},
        {"backslashes stand", "C:\\dir\\n", 0, "<C:\\dir\\n"},
        {"GBK stands, a trail byte 0x5C too", "\xB9\xC9\x95\x5C", 0, "<\xB9\xC9\x95\x5C"},
        {"UTF-8 stands", "\xE8\xA1\x8C\xE6\x83\x85", 0, "<\xE8\xA1\x8C\xE6\x83\x85"},
        {"lone bytes above 0x7F stand", "\x80\xFF\xB9", 0, "<\x80\xFF\xB9"},
        // The controls of UTF-8 a terminal or a viewer obeys, wherever their bytes stand.
        {"NEL before a forged line",
         "a\xC2\x85"
         "2026-01-01 00:00:00 forged",
         0, "<a\\xC2\\x852026-01-01 00:00:00 forged"},
        {"the line separator",
         "a\xE2\x80\xA8"
         "0",
         0, "<a\\xE2\\x80\\xA80"},
        {"the paragraph separator",
         "a\xE2\x80\xA9"
         "0",
         0, "<a\\xE2\\x80\\xA90"},
        {"CSI clearing a terminal",
         "\xC2\x9B"
         "2J",
         0, "<\\xC2\\x9B2J"},
        {"the first and last C1 controls", "\xC2\x80\xC2\x9F", 0, "<\\xC2\\x80\\xC2\\x9F"},
        {"no control: NBSP and other marks stand", "\xC2\xA0\xE2\x80\xA7\xE2\x80\xAA\xE2\x81\xA8", 0,
         "<\xC2\xA0\xE2\x80\xA7\xE2\x80\xAA\xE2\x81\xA8"},
        {"across two GBK characters: both escaped whole", "\xB9\xC2\x85\x40\xB9\xC9", 0,
         "<\\xB9\\xC2\\x85\\x40\xB9\xC9"},
        {"a byte after it that makes a GBK character with its end",
         "x\xE2\x80\xA8"
         "y",
         0, "<x\\xE2\\x80\\xA8\\x79"},
        {"a lead byte alone before NEL", "\x81\xC2\x85", 0, "<\\x81\\xC2\\x85"},
        {"exactly the bound is whole", std::string(kLogTextBytes, 'x'), 0,
         "<" + std::string(kLogTextBytes, 'x')},
        {"a byte over the bound is cut", std::string(kLogTextBytes + 1, 'x'), 0,
         "<" + std::string(kLogTextBytes, 'x') + "..."},
        {"a character across the bound stays out", std::string(kLogTextBytes - 1, 'x') + "\xB9\xC9", 0,
         "<" + std::string(kLogTextBytes - 1, 'x') + "..."},
        {"the bound counts the text's bytes", std::string(kLogTextBytes + 5, '\n'), 0,
         "<" +
             [] {
                 // kLogTextBytes line ends give twice as many characters, so the output may be
                 // longer than the bound.
                 std::string escaped;
                 for (std::size_t i = 0; i < kLogTextBytes; ++i)
                     escaped += "\\n";
                 return escaped;
             }() +
             "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Appended(c.text), c.head);
    }
}

// A head LogHead made is what a line shows: the writer's escaping leaves it
// as it is (no "\\" made "\\\\"), and its bound leaves room for the longest.
TEST(LogHead, AHeadPassesTheWriterUnchanged)
{
    // The last text has a control across two GBK characters: LogHead must escape both itself, or
    // AppendLogText would change the head.
    const std::string texts[] = {
        kForged,
        "back\\slash and \\r as text",
        std::string(1 << 20, '\x1b'),
        std::string(1 << 20, 'x'),
        "\x81\n\xB9\xC9\x80",
        "\xB9\xC2\x85\x40 \xE2\x80\xA8 \xC2\x9B",
    };
    for (const auto& text : texts) {
        const std::string head = LogHead(text);
        EXPECT_EQ(Appended(head), "<" + head) << head.substr(0, 40);
    }
    // An escaped control byte takes four characters, so this equality makes kLogTextBytes equal to
    // kLogHeadBytes * 4 + 3. Raising the head's bound alone would make the writer cut such heads.
    EXPECT_EQ(LogHead(std::string(1 << 20, '\x1b')).size(), kLogTextBytes) << "the longest head fits";
}
