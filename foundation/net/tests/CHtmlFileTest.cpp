/*
 * Fills the subject and body markers of small templates and compares the finished HTML, then
 * checks separately that escaping turns markup into text.
 */
#include "foundation/net/CHtmlFile.h"

#include <gtest/gtest.h>

TEST(CHtmlFile, ReplacesTheFirstMarker)
{
    struct Case
    {
        const char* html;
        const char* subject;
        const char* body;
        const char* expected;
    };
    // An empty body turns into &nbsp but the word none into nothing, and a subject's own markup
    // goes in unescaped.
    const Case cases[] = {
        {"<h1>^SUBJECT^</h1><p>^BODY^</p>", "Notice", "Text", "<h1>Notice</h1><p>Text</p>"},
        {"<p>^BODY^</p>", "x", "", "<p>&nbsp</p>"},
        {"<p>^BODY^</p>", "x", "none", "<p></p>"},
        {"^BODY^|^BODY^", "x", "1", "1|^BODY^"},
        {"<p>no markers</p>", "s", "b", "<p>no markers</p>"},
        {"^SUBJECT^", "<b>bold</b>", "b", "<b>bold</b>"},
    };
    for (const auto& c : cases) {
        CHtmlFile file;
        file.SetHtml(c.html);
        file.SetSubject(c.subject);
        file.SetBody(c.body);
        EXPECT_EQ(file.GetHtml(), c.expected) << c.html;
    }
}

TEST(CHtmlFile, EscapeWritesMarkupAsText)
{
    EXPECT_EQ(HtmlEscape("<script>a&b\"'</script>"), "&lt;script&gt;a&amp;b&quot;&#39;&lt;/script&gt;");
    // Bytes above 0x7F must pass unchanged, or double-byte text would break.
    EXPECT_EQ(HtmlEscape("\xd6\xd0\xb9\xfa"), "\xd6\xd0\xb9\xfa");
}
