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
        {"table grid", "cells of grids or outside a table are left out"},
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

// Mended: 16 KiB of "i b{color:red}" over <b> 30 deep took Qt 3.2 s (the
// issue's 34 KB page; 191 s over 4,000 of them here), ".a.b.c.d.e.f.g.h"
// over 4,000 elements of those classes 1.4 s: Qt tries each rule on each
// element and climbs the ancestors of each for a rule of ancestors. The
// sheets' rules are kept as far as their checks on the page's elements stay
// within CPageStyle::kWork, and what a page of this program holds is kept whole.
TEST(CPageMarkup, TheSheetsAreKeptWithinTheirWork)
{
    for (const HostilePage& hostile : HostilePages()) {
        const std::string name = hostile.name;
        if (name != "ancestor rules" && name != "class rules" && name != "universal rules")
            continue;
        const CPageMarkup page = CPageMarkup::Build(hostile.text);
        const std::string sheets = Sheets(page.Html());
        const std::size_t kept = MarkupCountOf(sheets, "}");
        const std::size_t elements = MarkupCountOf(page.Html(), "<b");
        // What each kept rule costs: an ancestor rule tries each <b> and
        // climbs up to the page's depth, 4 checks a level; a class rule each
        // node (4,096) with its 8 checks, a universal one with its one.
        const std::size_t cost = name == "ancestor rules" ? elements * (1 + 4 * 32)
                                 : name == "class rules"  ? PageBounds::kNodes * 8
                                                          : PageBounds::kNodes;
        EXPECT_LE(kept * cost, CPageStyle::kWork) << name;
        EXPECT_GT((kept + 1) * cost, CPageStyle::kWork) << name << ": as many rules as the work holds";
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
