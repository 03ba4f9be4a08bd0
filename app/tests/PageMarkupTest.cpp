// The bounded markup of a page: hostile pages of 2 MiB bounded in elements,
// runs of text, attributes, depth and bytes where the tree is built, with
// what was cut said; a normal page written as it reads, every element
// closed; entities, values and long runs of text; and every prefix of a page
// of every construct read, closed and bounded.
#include "app/PageMarkup.h"

#include "app/tests/PageShape.h"

#include <gtest/gtest.h>

using namespace page_test;

namespace {

// The longest run of characters without a blank or a zero-width space.
std::size_t LongestRun(std::string_view html)
{
    std::size_t longest = 0;
    std::size_t run = 0;
    for (std::size_t i = 0; i < html.size(); ++i) {
        if (html[i] == ' ' || html[i] == '\n' || html.substr(i, 3) == "\xE2\x80\x8B") {
            run = 0;
            continue;
        }
        if ((static_cast<unsigned char>(html[i]) & 0xC0) != 0x80)
            longest = std::max(longest, ++run);
    }
    return longest;
}

} // namespace

// Mended: Qt's rich text and libxml2 read a peer's page whole (2 MiB of "<p>"
// took Qt 541 MB, unclosed "<b>" took it time growing with the square of
// their number, attributes without "=" were not counted).
TEST(CPageMarkup, EveryHostileShapeIsBoundedWhereItIsBuiltAndTheCutIsSaid)
{
    const std::string nodes =
        "they would pass the bound of " + std::to_string(PageBounds::kNodes) + " elements and runs of text";
    struct Expected
    {
        const char* name;
        std::string cut;
    } expected[] = {
        {"paragraphs", nodes},
        {"line breaks", nodes},
        // 699,050 elements, 32 of them written.
        {"nested bold", "699018 elements deeper than 32 are left out, their text kept"},
        {"bare attributes", "attributes past the 32 of an element are left out"},
        {"attributed elements",
         "they would pass the bound of " + std::to_string(PageBounds::kAttributes) + " attributes"},
        {"one word", "they would pass the bound of " + std::to_string(PageBounds::kBytes) + " bytes"},
        {"tall images", "images past 128 are left out"},
        {"nested tables", "tables, rows and cells past 4 tables deep"},
        {"table grid", "cells of grids or outside a table are left out"},
        {"large lengths", "font sizes and line heights past 100 pixels are written as that"},
    };
    const std::vector<HostilePage> pages = HostilePages();
    ASSERT_EQ(pages.size(), std::size(expected));
    for (std::size_t i = 0; i < pages.size(); ++i) {
        ASSERT_EQ(std::string(pages[i].name), expected[i].name);
        const CPageMarkup page = CPageMarkup::Build(pages[i].text);
        EXPECT_TRUE(WithinPageBounds(page.Html())) << pages[i].name;
        EXPECT_NE(page.Cut().find("page of " + std::to_string(pages[i].text.size()) + " bytes: "),
                  std::string::npos)
            << page.Cut();
        EXPECT_NE(page.Cut().find(expected[i].cut), std::string::npos) << page.Cut();
        // The line names only what was left out.
        EXPECT_EQ(page.Cut().find(": 0 "), std::string::npos) << page.Cut();
        EXPECT_EQ(page.Cut().find("; 0 "), std::string::npos) << page.Cut();
        EXPECT_EQ(page.Cut().find(", 0 "), std::string::npos) << page.Cut();
    }
    EXPECT_LE(LongestRun(CPageMarkup::Build(pages[5].text).Html()), PageBounds::kRunChars);
    // The tag of attributes keeps its first 32, the rest counted.
    const std::string& bare = pages[3].text;
    std::size_t attributes = 0;
    for (std::size_t at = bare.find(" a"); at != std::string::npos; at = bare.find(" a", at + 1))
        ++attributes;
    const CPageMarkup page = CPageMarkup::Build(bare);
    EXPECT_EQ(page.Html().substr(0, 36), "<p a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 a10");
    EXPECT_NE(page.Cut().find(std::to_string(attributes - 32) + " attributes past"), std::string::npos)
        << page.Cut();
}

TEST(CPageMarkup, ANormalPageIsWrittenAsItReadsEveryElementClosed)
{
    const CPageMarkup page = CPageMarkup::Build(
        "<!DOCTYPE html><HTML><head><Title>Pop &amp; up</Title><meta charset=utf-8>"
        "<style>p { color: red }</style><script>if (a < b) go('</p>');</script></head>"
        "<Body ID=1 bgcolor='#fff'><!-- a <b>comment</b> --><P class=lead>One<p>Two<br>three "
        "<img src=\"a.png\" alt='say \"hi\"'><ul><li>x<li><b>y</ul>"
        "<table border><tr><td>1<td nowrap>2<tr><td>3</table><p>a < b &nbsp c</p></body></html>");
    EXPECT_EQ(page.Html(),
              "<html><head><title>Pop &amp; up</title><meta charset=\"utf-8\"/>"
              "<style>p { color: red }</style></head>"
              "<body id=\"1\" bgcolor=\"#fff\"><p class=\"lead\">One</p><p>Two<br/>three "
              "<img src=\"a.png\" alt=\"say &quot;hi&quot;\"/><ul><li>x</li><li><b>y</b></li></ul>"
              "<table border><tr><td>1</td><td nowrap>2</td></tr><tr><td>3</td></tr></table>"
              "</p><p>a &lt; b &nbsp; c</p></body></html>");
    EXPECT_EQ(page.Cut(), "");
}

TEST(CPageMarkup, EntitiesValuesAndTagsAsTheyAreRead)
{
    struct Case
    {
        const char* page;
        const char* html;
    } cases[] = {
        // Browsers read a few entities without their ";".
        {"a&nbspb", "a&nbspb"},
        {"a&nbsp b&copy", "a&nbsp; b&copy;"},
        {"<a href='?x=1&copy=2'>l</a>", "<a href=\"?x=1&copy=2\">l</a>"},
        {"&amp;&#60;&#x3C;&bogus;&", "&amp;&#60;&#x3C;&bogus;&"},
        // Values in double quotes, "<" and ">" as entities; the first of a name holds.
        {"<p title=a<b>c>x", "<p title=\"a&lt;b\">c>x</p>"},
        {"<p A=1 a=2 B>x</P>", "<p a=\"1\" b>x</p>"},
        {"<p $x=1 =y z>x", "<p z>x</p>"},
        // A "<" that begins no tag is text; a tag left unfinished at the end is dropped.
        {"1 < 2 <3 <", "1 &lt; 2 &lt;3 &lt;"},
        {"x<p title='open", "x"},
        {"x<!-- open", "x"},
        {"x</>y</ p>z<?pi?>w", "xyzw"},
        // A void element or a tag the page closes holds nothing.
        {"<input>x<span/>y<br></br>", "<input/>x<span/>y<br/>"},
        // An end tag closes the elements inside its element; one that closes nothing is dropped.
        {"<div><b><i>x</div>y</i>", "<div><b><i>x</i></b></div>y"},
        // Scripts are left out whole; a style sheet and a title read no markup.
        {"a<SCRIPT>x</script >b<style>b > i { }</style><title><b>t</title>",
         "ab<style>b > i { }</style><title>&lt;b>t</title>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CPageMarkup::Build(c.page).Html(), c.html) << c.page;
}

TEST(CPageMarkup, ElementsDeeperThanTheBoundAreLeftOutTheirTextKept)
{
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "<div>";
    text += "deep<br>text";
    for (int i = 0; i < 40; ++i)
        text += "</div>";
    text += "after";
    const CPageMarkup page = CPageMarkup::Build(text);
    std::string expected;
    for (int i = 0; i < 32; ++i)
        expected += "<div>";
    expected += "deeptext";
    for (int i = 0; i < 32; ++i)
        expected += "</div>";
    EXPECT_EQ(page.Html(), expected + "after");
    EXPECT_EQ(page.Cut(), "page of " + std::to_string(text.size()) +
                              " bytes: 9 elements deeper than 32 are left out, their text kept");
}

TEST(CPageMarkup, ALongRunOfTextGetsPlacesToBreakThatNoLineShows)
{
    const std::string zwsp = "\xE2\x80\x8B";
    // Words: a zero-width space before the blank after half the run, nowhere else.
    std::string words;
    for (int i = 0; i < 300; ++i)
        words += "word ";
    const std::string written = CPageMarkup::Build(words).Html();
    std::string without = written;
    for (std::size_t at = without.find(zwsp); at != std::string::npos; at = without.find(zwsp, at))
        without.erase(at, zwsp.size());
    EXPECT_EQ(without, words);
    EXPECT_NE(written.find("word" + zwsp + " word"), std::string::npos);
    EXPECT_EQ(written.find(zwsp + "w"), std::string::npos) << "only before a blank";
    // One word: a zero-width space after each kRunChars characters.
    const std::string word(3 * PageBounds::kRunChars + 5, 'x');
    std::string expected = word;
    for (std::size_t i = 3; i > 0; --i)
        expected.insert(i * PageBounds::kRunChars, zwsp);
    EXPECT_EQ(CPageMarkup::Build(word).Html(), expected);
    // A paragraph starts a new run.
    const std::string paragraphs = "<p>" + std::string(1000, 'x') + "<p>" + std::string(1000, 'x');
    EXPECT_EQ(CPageMarkup::Build(paragraphs).Html().find(zwsp), std::string::npos);
}

TEST(CPageMarkup, ImagesTablesAndLengthsAreBoundedAsQtLaysThemOut)
{
    auto count = [](const std::string& html, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = html.find(what); at != std::string::npos; at = html.find(what, at + 1))
            ++n;
        return n;
    };
    // Images past 128 are left out.
    EXPECT_EQ(count(CPageMarkup::Build(Repeated("<img src=a.png>", 130 * 15)).Html(), "<img"), 128u);
    // Tables inside 4 others are left out, their text kept.
    const CPageMarkup nested = CPageMarkup::Build(Repeated("<table><tr><td>t", 6 * 16) + "x");
    EXPECT_EQ(count(nested.Html(), "<table>"), 4u);
    EXPECT_EQ(count(nested.Html(), "<td>"), 4u);
    EXPECT_NE(nested.Html().find("tttx</td>"), std::string::npos) << nested.Html();
    // Rows that would pass the cells of the grids are left out: 81 rows of
    // 50 columns (5 cells of 10), their text kept.
    std::string grid = "<table>";
    for (int row = 0; row < 100; ++row)
        grid += "<tr>" + Repeated("<td colspan=10>c", 5 * 16);
    const std::string gridHtml = CPageMarkup::Build(grid).Html();
    EXPECT_EQ(count(gridHtml, "<tr>"), 81u);
    EXPECT_EQ(count(gridHtml, "c") - count(gridHtml, "colspan"), 500u);
    // A row or a cell outside a table is left out: Qt would make a table of each.
    EXPECT_EQ(CPageMarkup::Build("<p><td>x</td><tr>y</tr></p>").Html(), "<p>xy</p>");
    // Lengths in style sheets, style attributes and sizing attributes.
    EXPECT_EQ(
        CPageMarkup::Build("<style>p{line-height:90}</style><p style='font-size:999px' width=2000000 "
                           "title=2000000>x")
            .Html(),
        "<style>p{line-height:4}</style><p style=\"font-size:100px\" width=\"0\" title=\"2000000\">x</p>");
}

// Each prefix of a page holding every construct is read, closed and bounded.
TEST(CPageMarkup, EveryPrefixOfAPageIsReadClosedAndBounded)
{
    const std::string page =
        "<!DOCTYPE html><?xml x?><html><head><title>T&amp;</title><style>p{}</style>"
        "<script>'</script>'</script></head><body id=1 a b='2' c=\"3\" d=4/>"
        "<!-- c --><p>x<b>y<i>z</b>w<br/>&nbsp<img src=a.png><table><tr><td>1<td>2</table>"
        "<ul><li>a<li>b</ul><dl><dt>t<dd>d</dl>< 1 </p>2 & 3</body></html>";
    for (std::size_t length = 0; length <= page.size(); ++length) {
        const CPageMarkup markup = CPageMarkup::Build(std::string_view(page).substr(0, length));
        const PageShape shape = ShapeOf(markup.Html());
        EXPECT_TRUE(shape.closed) << length << ": " << markup.Html();
        EXPECT_LE(shape.depth, PageBounds::kDepth) << length;
        EXPECT_EQ(markup.Cut(), "") << length;
    }
}
