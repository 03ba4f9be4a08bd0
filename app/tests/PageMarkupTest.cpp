// The bounded markup of a page: hostile pages of 2 MiB bounded in elements,
// runs of text, attributes, depth and bytes where the tree is built, with
// what was cut said; a normal page written as it reads, every element
// closed; entities, values and long runs of text; and every prefix of a page
// of every construct read, closed and bounded.
#include "app/PageMarkup.h"

#include "app/PageStyle.h"
#include "app/tests/PageShape.h"

#include <gtest/gtest.h>

using namespace page_test;

namespace {

// A text of NULs and all, as the literal writes it.
template <std::size_t N> std::string Bytes(const char (&text)[N])
{
    return std::string(text, N - 1);
}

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
        {"table grid", "cells of grids, the page's pixels or outside a table are left out"},
        {"large lengths", "font sizes, line heights and spacings past 100 pixels are written as that"},
        {"ancestor rules", "style rules that would pass the sheets' work of 250000 checks are left out"},
        {"class rules", "style rules that would pass the sheets' work of 250000 checks are left out"},
        {"universal rules", "style rules that would pass the sheets' work of 250000 checks are left out"},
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
        "<table border><tr><td>1<td nowrap>2<tr><td>3</table><p>a < b &nbsp c</p></body></html>",
        CPageMarkup::Base::Http);
    EXPECT_EQ(page.Html(),
              "<html><head><title>Pop &amp; up</title><meta charset=\"utf-8\"/>"
              "<style>p{color:red}</style></head>"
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
        {"a&nbspb", "a&amp;nbspb"},
        {"a&nbsp b&copy", "a&nbsp; b&copy;"},
        // An "&" that begins no entity is written so that nothing after it makes one.
        {"<a href='?x=1&copy=2'>l</a>", "<a href=\"?x=1&amp;copy=2\">l</a>"},
        {"&amp;&#60;&#x3C;&bogus;&", "&amp;&#60;&#x3C;&bogus;&amp;"},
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
        {"a<SCRIPT>x</script >b<style>b > i { color: red }</style><title><b>t</title>",
         "ab<style>b>i{color:red}</style><title>&lt;b>t</title>"},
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
    EXPECT_EQ(count(CPageMarkup::Build(Repeated("<img src=a.png>", 130 * 15), CPageMarkup::Base::Http).Html(),
                    "<img"),
              128u);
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
        const CPageMarkup markup =
            CPageMarkup::Build(std::string_view(page).substr(0, length), CPageMarkup::Base::Http);
        const PageShape shape = ShapeOf(markup.Html());
        EXPECT_TRUE(shape.closed) << length << ": " << markup.Html();
        EXPECT_LE(shape.depth, PageBounds::kDepth) << length;
        EXPECT_EQ(markup.Cut(), "") << length;
    }
}

namespace {

// The text of the style sheets of `html`, together.
std::string Sheets(const std::string& html)
{
    std::string sheets;
    for (std::size_t at = html.find("<style>"); at != std::string::npos; at = html.find("<style>", at + 1))
        sheets += html.substr(at + 7, html.find("</style>", at) - at - 7);
    return sheets;
}

std::size_t MarkupCountOf(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

// Mended: the "src" of an image, a "background" and a <link>'s "href" were
// passed on as the page wrote them, and a style's "url(": Qt opened the file
// a page named (a pipe, /dev/zero, any file the user may read) and decoded
// its "data:" pictures. Only an http(s) address, or a relative one on a page
// of an http(s) address, is kept; style text keeps no address at all.
TEST(CPageMarkup, OnlyAddressesTheViewFetchesAreKept)
{
    struct Case
    {
        std::string page;
        const char* withoutBase;
        const char* withHttpBase;
    } cases[] = {
        {"<img src=\"file:///dev/zero\">", "<img/>", "<img/>"},
        {"<img src=\"/tmp/pipe\">", "<img/>", "<img src=\"/tmp/pipe\"/>"},
        {"<img src=a.png>", "<img/>", "<img src=\"a.png\"/>"},
        // Qt reads an attribute without a value as "1", a relative name.
        {"<img src><body background>x", "<img/><body>x</body>", "<img/><body>x</body>"},
        {"<img src=\"//host/a.png\">", "<img/>", "<img src=\"//host/a.png\"/>"},
        {"<img src=\"data:image/png;base64,iVBORw0KGgo=\">", "<img/>", "<img/>"},
        {"<img src='http://h/a.png?x=1&amp;y=2'>", "<img src=\"http://h/a.png?x=1&amp;y=2\"/>",
         "<img src=\"http://h/a.png?x=1&amp;y=2\"/>"},
        {"<IMG SRC=\"HTTPS://h/a.png\">", "<img src=\"HTTPS://h/a.png\"/>", "<img src=\"HTTPS://h/a.png\"/>"},
        // An http(s) address Qt does not read as one with a host (Qt would ask
        // the view for an empty or a bare name).
        {"<img src=\"http:/\xE8/h/a.png\">", "<img/>", "<img/>"},
        {"<img src=\"HTTPS://color=h/..\xE1png\">", "<img/>", "<img/>"},
        {"<img src=\"http:a.png\">", "<img/>", "<img/>"},
        {"<img src=\"//\xE8/a.png\">", "<img/>", "<img/>"},
        // Read as Qt reads them: references resolved, NULs dropped.
        {"<img src=\"fil&#101;:///etc/passwd\">", "<img/>", "<img/>"},
        {"<img src=\"&#x66;ile:/etc/passwd\">", "<img/>", "<img/>"},
        {"<img src=\"fi\xC0le:/x\">", "<img/>", "<img/>"},
        {Bytes("<img src=\"fi\0le:/x\">"), "<img/>", "<img/>"},
        // An address of a blank, a quote or a backslash is none this reader takes.
        {"<img src=\" file:///x\">", "<img/>", "<img/>"},
        {"<img src=\"a\\b.png\">", "<img/>", "<img/>"},
        {"<img src=\"javascript:x()\">", "<img/>", "<img/>"},
        {"<body background=\"/dev/zero\">x", "<body>x</body>", "<body background=\"/dev/zero\">x</body>"},
        {"<table><tr><td background=file:///x>x", "<table><tr><td>x</td></tr></table>",
         "<table><tr><td>x</td></tr></table>"},
        {"<link rel=stylesheet href=\"file:///x.css\">", "<link rel=\"stylesheet\"/>",
         "<link rel=\"stylesheet\"/>"},
        {"<link rel=stylesheet href=\"s.css\">", "<link rel=\"stylesheet\"/>",
         "<link rel=\"stylesheet\" href=\"s.css\"/>"},
        // A link is never loaded: the view hands an http(s) one on.
        {"<a href=\"file:///x\">l</a>", "<a href=\"file:///x\">l</a>", "<a href=\"file:///x\">l</a>"},
        {"<p style=\"background-image:url(file:///x);color:red\">x", "<p style=\"color:red\">x</p>",
         "<p style=\"color:red\">x</p>"},
        {"<p style=\"background:url(http://h/a.png)\">x", "<p>x</p>", "<p>x</p>"},
        {"<style>@import url(/x.css); @import 'y.css'; p{background:url( '/x.png' ) red} "
         "i{color:red}</style>",
         "<style>p{background:red}i{color:red}</style>", "<style>p{background:red}i{color:red}</style>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CPageMarkup::Build(c.page).Html(), c.withoutBase) << c.page;
        EXPECT_EQ(CPageMarkup::Build(c.page, CPageMarkup::Base::Http).Html(), c.withHttpBase) << c.page;
    }
    EXPECT_NE(
        CPageMarkup::Build("<img src=/a.png><body background=file:///b><link href=c><p style='x:url(d)'>")
            .Cut()
            .find("4 addresses of images, backgrounds and sheets that the view does not fetch are left out"),
        std::string::npos);
}

// Mended: "999999-9-9-9" was read as four numbers and written "999999000"
// (Qt's layout did not end in 20 s), "999999-9" as "9999990" (the document's
// height overflowed), "9+9+9" as "444"; a NUL inside a name, a reference in a
// style attribute and an escape or a comment in a sheet hid a font size from
// the bounder that Qt read. A length is now read as Qt reads it, from the
// text Qt reads, and written as it was read, or left out.
TEST(CPageMarkup, EveryLengthIsBoundedAsQtReadsIt)
{
    struct Case
    {
        std::string page;
        std::string html;
    } cases[] = {
        {"<table cellpadding=\"999999-9-9-9\"><tr><td>x", "<table><tr><td>x</td></tr></table>"},
        {"<table cellspacing=\"999999-9\" width=1e9><tr><td>x", "<table><tr><td>x</td></tr></table>"},
        {"<p width=\"&#57;99999999\">x", "<p width=\"0\">x</p>"},
        {"<table><tr><td colspan=\" +3\">x<td colspan=\"3-9\">y",
         "<table><tr><td colspan=\"3\">x</td><td>y</td></tr></table>"},
        {"<p style=\"line-height:9+9+9\">x", "<p style=\"line-height:4 4 4\">x</p>"},
        {"<p style=\"margin:999999-9-9-9px\">x", "<p>x</p>"},
        {Bytes("<p style=\"font-\0size:300px\">x"), "<p style=\"font-size:100px\">x</p>"},
        {"<p style=\"font-size&#58;300px\">x", "<p style=\"font-size:100px\">x</p>"},
        {"<p style=\"font&#x2d;size:300px\">x", "<p style=\"font-size:100px\">x</p>"},
        {"<p style=\"font-size&colon;300px;color:red\">x", "<p style=\"color:red\">x</p>"},
        {"<p style=\"color:&;red;color&#;:blue;&#x;color:red\">x", "<p style=\"color:red\">x</p>"},
        {"<p style=\"margin-top:1e9px;width:10px-5px;height:5q;color:red\">x",
         "<p style=\"color:red\">x</p>"},
        {"<p style=\"FONT-SIZE:300PX!important\">x", "<p style=\"font-size:100px!important\">x</p>"},
        {"<style>p{font\\-size:999999px}</style><p>x", "<style></style><p>x</p>"},
        {"<style>p{font-/**/size:999999px}</style><p>x", "<style></style><p>x</p>"},
        {"<style>p{font-size&#58;999999px}</style><p>x", "<style>p{font-size:100px}</style><p>x</p>"},
        {"<style>p { font : bold 2000pt / 30px Arial , 'Sim Sun' ; color : rgb( 1 , 2 , 3 ) }</style><p>x",
         "<style>p{font:bold 100px/30px Arial,'Sim Sun';color:rgb(1,2,3)}</style><p>x</p>"},
        {"<style>p + i, p ~ i, p::first-line, p:not(.a) {color:red} .a > #b [c='d'] "
         ":hover{color:red}</style>",
         "<style>.a>#b [c='d'] :hover{color:red}</style>"},
        // A rule of a sheet counts for each element it applies to.
        {"<style>p{margin-top:999px}</style>" + Repeated("<p>x", 4 * 2000),
         "<style>p{margin-top:0px}</style>" + Repeated("<p>x</p>", 8 * 2000)},
        {"<style>i{margin-top:999px}</style>" + Repeated("<p>x", 4 * 2000),
         "<style>i{margin-top:999px}</style>" + Repeated("<p>x</p>", 8 * 2000)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CPageMarkup::Build(c.page).Html(), c.html) << c.page;
    EXPECT_NE(CPageMarkup::Build("<p style=\"margin-top:1e9px\" width=9+9>x")
                  .Cut()
                  .find("2 lengths and style declarations or rules not read as Qt reads them are left out"),
              std::string::npos);
}

// Mended: a dropped NUL or comment joined what stood around it into an
// entity ("&am<!x>p" gave "&amp", which read again gives "&amp;"), and a
// zero-width space of the page moved the places to break. Built again, a
// page's markup gives itself.
TEST(CPageMarkup, BuiltAgainTheMarkupGivesItself)
{
    std::vector<std::string> pages = {
        "&am<!x>p",
        Bytes("&am\0p;&\0#60;"),
        "x&<!-- -->#60;",
        "&nbsp<!x>;",
        Bytes("<p style=\"font-\0size:300px\">x"),
        std::string(3000, 'x') + "\xE2\x80\x8B" + std::string(3000, 'y') + " z",
        "<style>p{margin:9px}</style>" + Repeated("<p>x", 8000) + "<style>b{margin:9px}</style>",
    };
    for (const HostilePage& hostile : HostilePages())
        pages.push_back(hostile.text);
    for (const CPageMarkup::Base base : {CPageMarkup::Base::None, CPageMarkup::Base::Http}) {
        for (const std::string& page : pages) {
            const std::string once = CPageMarkup::Build(page, base).Html();
            EXPECT_EQ(CPageMarkup::Build(once, base).Html(), once) << page.substr(0, 100);
        }
    }
}

namespace {

// The times Qt tries a rule on the elements named `name` of `html` (any
// element for an empty name): for each element and each run of text, on the
// element itself and on each of its ancestors. `html` is a built page, in
// the form ShapeOf() reads.
std::size_t Tries(std::string_view html, std::string_view name)
{
    std::vector<std::string> open;
    std::size_t tries = 0;
    auto named = [&](std::string_view element) { return name.empty() || element == name; };
    auto ancestors = [&] { return static_cast<std::size_t>(std::count_if(open.begin(), open.end(), named)); };
    for (std::size_t i = 0; i < html.size();) {
        if (html[i] != '<') {
            tries += ancestors();
            i = std::min(html.find('<', i), html.size());
            continue;
        }
        const std::size_t end = html.find('>', i);
        if (html[i + 1] == '/') {
            open.pop_back();
        } else {
            const std::size_t nameEnd = html.find_first_of(" />", i + 1);
            const std::string element(html.substr(i + 1, nameEnd - i - 1));
            tries += ancestors() + (named(element) ? 1 : 0);
            if (html[end - 1] != '/')
                open.push_back(element);
        }
        i = end + 1;
    }
    return tries;
}

} // namespace

// Mended: 16 KiB of "i b{color:red}" over <b> 30 deep took Qt 3.2 s (the
// issue's 34 KB page; 191 s over 4,000 of them here), ".a.b.c.d.e.f.g.h"
// over 4,000 elements of those classes 1.4 s: Qt tries each rule on each
// element, again for each element or run of text below it, and climbs the
// ancestors of each for a rule of ancestors; it splits a class into its words
// for each class a selector names. The sheets' rules are kept as far as their
// checks on the page's elements stay within CPageStyle::kWork, and what a
// page of this program holds is kept whole.
TEST(CPageMarkup, TheSheetsAreKeptWithinTheirWork)
{
    for (const HostilePage& hostile : HostilePages()) {
        const std::string name = hostile.name;
        if (name != "ancestor rules" && name != "class rules" && name != "universal rules")
            continue;
        const CPageMarkup page = CPageMarkup::Build(hostile.text);
        const std::string sheets = Sheets(page.Html());
        const std::size_t kept = MarkupCountOf(sheets, "}");
        // What each rule costs: an ancestor rule each try of a <b>, climbing
        // up to the page's depth, 4 checks a level; a class rule each try of
        // any element, its 8 classes each with the 8 words of the element's
        // class; a universal one each try with its one check.
        const std::size_t cost = name == "ancestor rules" ? Tries(page.Html(), "b") * (1 + 4 * 32)
                                 : name == "class rules"  ? Tries(page.Html(), "") * (8 + 8 * 8)
                                                          : Tries(page.Html(), "");
        EXPECT_LE(kept * cost, CPageStyle::kWork) << name;
        EXPECT_GT((kept + 1) * cost, CPageStyle::kWork) << name << ": as many rules as the work holds";
        EXPECT_EQ(page.StyleWork(), kept * cost) << name;
        EXPECT_NE(page.Cut().find(std::to_string(MarkupCountOf(hostile.text, "}") - kept) +
                                  " style rules that would pass the sheets' work"),
                  std::string::npos)
            << page.Cut();
    }
    // A page as this program's pages are: 40 rules of names and classes and
    // 10 of ancestors over 300 elements 6 deep, kept whole.
    std::string sheet;
    for (int i = 0; i < 40; ++i)
        sheet += "p.c" + std::to_string(i) + "{color:#123456;margin:2px 4px}";
    for (int i = 0; i < 10; ++i)
        sheet += "table td.d" + std::to_string(i) + " b{font-weight:bold}";
    const std::string body =
        Repeated("<table><tr><td class=d1><p class=c1><b>x</b></p></td></tr></table>", 300 * 13);
    const CPageMarkup page = CPageMarkup::Build("<style>" + sheet + "</style>" + body);
    EXPECT_EQ(Sheets(page.Html()), sheet);
    EXPECT_EQ(page.Cut(), "");
}

// Mended: one rule of 5,000 ".a" over one <b> whose class holds 55,000
// words, a page within every bound, took Qt 3.9-4.7 s: the rule was charged
// one check for each try of each class, and Qt splits the class into its
// words for each. A class, or an attribute read as a word list, is charged
// now for each word of the longest value of it on the page.
TEST(CPageMarkup, AClassOrWordListIsChargedForEachOfItsWords)
{
    const std::vector<HostilePage> pages = StylePages();
    const HostilePage& classWords = pages.at(0);
    ASSERT_EQ(std::string(classWords.name), "class words");
    ASSERT_LE(classWords.text.size(), PageBounds::kBytes);
    const CPageMarkup page = CPageMarkup::Build(classWords.text);
    EXPECT_EQ(Sheets(page.Html()), "");
    EXPECT_NE(page.Cut().find("1 style rules that would pass the sheets' work"), std::string::npos)
        << page.Cut();
    struct Case
    {
        std::string sheet;
        std::string element;
        bool kept;
    } cases[] = {
        // A rule of 100 classes over 100 elements of one class each is kept ...
        {Repeated(".a,", 300) + ".a{color:red}", Repeated("<b class=a>x</b>", 100 * 16), true},
        // ... over 100 elements of 200 words each (Qt splits 4 million words), it is not ...
        {Repeated(".a,", 300) + ".a{color:red}",
         Repeated("<b class=\"" + Repeated("x ", 400) + "\">x</b>", 100 * 417), false},
        // ... and neither is an attribute read as a word list.
        {Repeated("[title~=a],", 1100) + "[title~=a]{color:red}",
         Repeated("<b title=\"" + Repeated("x ", 400) + "\">x</b>", 100 * 417), false},
        {Repeated("[title=a],", 1000) + "[title=a]{color:red}",
         Repeated("<b title=\"" + Repeated("x ", 400) + "\">x</b>", 100 * 417), true},
    };
    for (const Case& c : cases) {
        const CPageMarkup built = CPageMarkup::Build("<style>" + c.sheet + "</style>" + c.element);
        EXPECT_EQ(Sheets(built.Html()) == c.sheet, c.kept)
            << c.sheet.substr(0, 40) << " " << c.element.substr(0, 40);
        EXPECT_LE(built.StyleWork(), CPageStyle::kWork);
    }
}

// Mended: 1,360 <style> elements of one rule each over 1,360 <br> took Qt
// 1.0-1.35 s (Qt's work grows with each sheet times each element, 40 to 55
// times that of the same rules in one sheet), and the rules were charged
// nothing, naming no element of the page. The sheets of a page are written
// as one, where the first stands, their rules in the order read.
TEST(CPageMarkup, TheSheetsOfAPageAreJoinedIntoOne)
{
    const std::vector<HostilePage> pages = StylePages();
    const HostilePage& manySheets = pages.at(1);
    ASSERT_EQ(std::string(manySheets.name), "many sheets");
    const CPageMarkup page = CPageMarkup::Build(manySheets.text);
    EXPECT_EQ(MarkupCountOf(page.Html(), "<style>"), 1u);
    EXPECT_EQ(page.Html().find("<style>"), 0u);
    EXPECT_EQ(Sheets(page.Html()), Repeated("b{color:red}", 1360 * 12));
    EXPECT_EQ(MarkupCountOf(page.Html(), "<br/>"), 1360u);
    EXPECT_TRUE(WithinPageBounds(page.Html()));
    EXPECT_EQ(
        CPageMarkup::Build("<head><style>p{color:red}</style></head><p>x</p><style>b{color:blue}</style>"
                           "<b>y</b><style></style><style>i{color:red}</style>")
            .Html(),
        "<head><style>p{color:red}b{color:blue}i{color:red}</style></head><p>x</p><b>y</b>");
}

// Mended: a shorthand's one number was counted once, and Qt sets it on every
// side; a table's cell padding once, and Qt pads every cell of its grid with
// it ("cellpadding=999999" on 17 rows gave a document of -3.16e7 pixels).
// A length is counted now once for each side it sets, a table's padding,
// spacing and border once for the table and once for each cell: a cell that
// would pass the page's budget is left out, its text kept.
TEST(CPageMarkup, AShorthandCountsForEverySideATablesPaddingForEveryCell)
{
    struct Case
    {
        std::string page;
        std::string html;
    } cases[] = {
        {"<p style=\"margin:300000px\">x", "<p style=\"margin:0px\">x</p>"},
        {"<p style=\"margin-top:300000px\">x", "<p style=\"margin-top:300000px\">x</p>"},
        {"<p style=\"margin:300000px 0\">x", "<p style=\"margin:300000px 0\">x</p>"},
        {"<p style=\"margin:600000px 0\">x", "<p style=\"margin:0px 0\">x</p>"},
        {"<p style=\"padding:0 0 900000px\">x", "<p style=\"padding:0 0 900000px\">x</p>"},
        {"<p style=\"padding:0 600000px 0\">x", "<p style=\"padding:0 0px 0\">x</p>"},
        {"<p style=\"border-width:1px 2px 3px 900000px\">x",
         "<p style=\"border-width:1px 2px 3px 900000px\">x</p>"},
        {"<p style=\"border:300000px solid red\">x", "<p style=\"border:0px solid red\">x</p>"},
        {"<img hspace=600000><img vspace=400000>", "<img hspace=\"0\"/><img vspace=\"400000\"/>"},
        {"<table cellpadding=\"999999\"><tr><td>x", "<table cellpadding=\"0\"><tr><td>x</td></tr></table>"},
        // 50,000 pixels on four sides: the table and four cells take the budget.
        {"<table cellpadding=\"50000\">" + Repeated("<tr><td>x", 17 * 9),
         "<table cellpadding=\"50000\">" + Repeated("<tr><td>x</td></tr>", 4 * 19) + Repeated("x", 13) +
             "</table>"},
        {"<table cellspacing=\"25000\" border=\"25000\"><tr>" + Repeated("<td>x", 17 * 5),
         "<table cellspacing=\"25000\" border=\"25000\"><tr>" + Repeated("<td>x</td>", 4 * 10) +
             Repeated("x", 13) + "</tr></table>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CPageMarkup::Build(c.page).Html(), c.html) << c.page;
    EXPECT_NE(CPageMarkup::Build(cases[10].page).Cut().find("26 tables, rows and cells"), std::string::npos)
        << CPageMarkup::Build(cases[10].page).Cut();
}

// Mended: the text of a page was in no budget, and Qt laid 54,000 "x" at a
// font of 100 pixels and a line height of 400 % out past its range of
// coordinates. Now the text is charged by the tallest line and the widest
// advance the page's fonts, line heights and spacings may give it, whether
// they stand before or after it, and read no further than the budget holds:
// the rest is dropped with its line, and the markup built again gives itself.
// The same text at the view's font keeps whole.
TEST(CPageMarkup, TextPastItsBudgetAsQtMayLayItOutIsDropped)
{
    const std::string text(54000, 'x');
    const std::string line = "they would pass the text's bound of 6000000 pixels as Qt lays it out";
    const std::string pages[] = {
        "<p style=\"font-size:100px;line-height:400%\">" + text + "</p>",
        "<p>" + text + "</p><style>p{font-size:100px;line-height:400%}</style>",
        "<pre><font size=\"7\">" + Repeated("\n", 120000) + "</font></pre>",
        "<p style=\"white-space:nowrap;letter-spacing:100px;word-spacing:100px\">" + Repeated("x ", 60000) +
            "</p>",
        // A tab goes to the next tab stop, however narrow its font.
        "<pre>" + Repeated("\t", 120000) + "</pre>",
    };
    for (const std::string& page : pages) {
        const CPageMarkup built = CPageMarkup::Build(page);
        EXPECT_NE(built.Cut().find(line), std::string::npos) << page.substr(0, 80) << "\n" << built.Cut();
        EXPECT_LT(built.Html().size(), page.size() / 2) << page.substr(0, 80);
        EXPECT_EQ(CPageMarkup::Build(built.Html()).Html(), built.Html()) << page.substr(0, 80);
    }
    const CPageMarkup plain = CPageMarkup::Build("<p>" + text + "</p>");
    EXPECT_EQ(plain.Cut(), "");
    EXPECT_GT(plain.Html().size(), text.size());
}

// Mended: an image's lone width or height was charged once, and Qt gives a
// picture it has not (the view's placeholder is square) the other side by
// it. Now it is charged for both; and the view gets each image's address and
// sides as written, to charge the sides Qt scales a picture to once it has it.
TEST(CPageMarkup, AnImagesLoneSideCountsForBothAndItsSidesAreKept)
{
    const CPageMarkup built =
        CPageMarkup::Build("<img src=\"a.png?x=1&amp;y=2\" width=\"50000\"><img src=\"b.png\" "
                           "height=\"20\" width=\"30\"><img width=\"600000\"><img src=\"c.png\">",
                           CPageMarkup::Base::Http);
    EXPECT_NE(built.Html().find("<img width=\"0\"/>"), std::string::npos) << built.Html();
    ASSERT_EQ(built.Pictures().size(), 3u);
    EXPECT_EQ(built.Pictures()[0].address, "a.png?x=1&y=2");
    EXPECT_EQ(built.Pictures()[0].width, 50000);
    EXPECT_LT(built.Pictures()[0].height, 0);
    EXPECT_EQ(built.Pictures()[1].address, "b.png");
    EXPECT_EQ(built.Pictures()[1].width, 30);
    EXPECT_EQ(built.Pictures()[1].height, 20);
    EXPECT_EQ(built.Pictures()[2].address, "c.png");
    EXPECT_LT(built.Pictures()[2].width, 0);
    EXPECT_LT(built.Pictures()[2].height, 0);
}
