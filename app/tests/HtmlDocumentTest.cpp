// The page reader of the browser windows: the body's id, its first direct
// "data" child in any case, empty bodies, titles, images and declared charsets.
#include "app/HtmlDocument.h"

#include "app/PageMarkup.h"

#include <gtest/gtest.h>

TEST(CHtmlDocument, ReadsBodyIdAndFirstDataChildInAnyCase)
{
    CHtmlDocument page = CHtmlDocument::Parse(
        "<html><head><title>Pop up</title></head><body id=1><DATA version=5 width=300 height=200></DATA>"
        "<p>Hi</p><data version=9 width=1 height=1></data></body></html>");
    EXPECT_TRUE(page.HasBody());
    EXPECT_EQ(page.BodyId(), "1");
    EXPECT_TRUE(page.Data().present);
    EXPECT_EQ(page.Data().version, 5);
    EXPECT_EQ(page.Data().width, 300);
    EXPECT_EQ(page.Data().height, 200);
    EXPECT_FALSE(page.BodyEmpty());
    EXPECT_EQ(page.Title(), "Pop up");
}

TEST(CHtmlDocument, DataMustBeADirectChildOfTheBody)
{
    struct Case
    {
        const char* html;
        bool present;
        int version;
        int width;
    } cases[] = {
        {"<body id=1><p>x</p><Data version=3></Data></body>", true, 3, 0},
        {"<body id=1><div><data version=3 width=5></data></div></body>", false, 0, 0},
        {"<body id=1><data width=300px version=' 7'></data></body>", true, 7, 300},
        {"<body id=1><data version=abc></data></body>", true, 0, 0},
        {"<body id=1>no data</body>", false, 0, 0},
    };
    for (const Case& c : cases) {
        CHtmlDocument page = CHtmlDocument::Parse(c.html);
        EXPECT_EQ(page.Data().present, c.present) << c.html;
        EXPECT_EQ(page.Data().version, c.version) << c.html;
        EXPECT_EQ(page.Data().width, c.width) << c.html;
    }
}

TEST(CHtmlDocument, BodiesIdsAndEmptiness)
{
    CHtmlDocument empty = CHtmlDocument::Parse("<html><body id=\"1\"></body></html>");
    EXPECT_TRUE(empty.HasBody());
    EXPECT_TRUE(empty.BodyEmpty());
    EXPECT_EQ(CHtmlDocument::Parse("<body id=2>x</body>").BodyId(), "2");
    EXPECT_EQ(CHtmlDocument::Parse("<p>no body tag</p>").BodyId(), "");
    EXPECT_TRUE(CHtmlDocument::Parse("<p>implied body</p>").HasBody());
    EXPECT_FALSE(CHtmlDocument::Parse("").HasBody());
}

TEST(CHtmlDocument, ImagesInDocumentOrder)
{
    // An image without an address (or whose address is left out) names none.
    CHtmlDocument page = CHtmlDocument::Parse(
        CPageMarkup::Build("<body><img src=a.png><img><img src=file:///x><p><IMG SRC='/b.gif'></p></body>",
                           CPageMarkup::Base::Http));
    EXPECT_EQ(page.ImageSources(), (std::vector<std::string>{"a.png", "/b.gif"}));
}

TEST(CHtmlDocument, DeclaredCharsets)
{
    EXPECT_EQ(CHtmlDocument::DeclaredCharset("<head><meta charset=\"UTF-8\"></head>"), "utf-8");
    EXPECT_EQ(CHtmlDocument::DeclaredCharset(
                  "<head><meta http-equiv=Content-Type content='text/html; charset=gb2312'></head>\xD5\xC5"),
              "gb2312");
    EXPECT_EQ(CHtmlDocument::DeclaredCharset("<head><meta name=x content=y></head>"), "");
    EXPECT_EQ(CHtmlDocument::CharsetOfContentType("text/html; Charset=\"Big5\""), "big5");
    EXPECT_EQ(CHtmlDocument::CharsetOfContentType("text/html"), "");
}

TEST(CHtmlDocument, DeepNestingDoesNotExhaustTheStack)
{
    std::string html = "<body id=1>";
    for (int i = 0; i < 100000; ++i)
        html += "<div>";
    html += "<img src=deep.png>";
    CHtmlDocument page = CHtmlDocument::Parse(html);
    EXPECT_EQ(page.BodyId(), "1");
}

TEST(CHtmlDocument, AttributeIntegers)
{
    EXPECT_EQ(HtmlAttributeInt("300"), 300);
    EXPECT_EQ(HtmlAttributeInt(" -4x"), -4);
    EXPECT_EQ(HtmlAttributeInt(""), 0);
    EXPECT_EQ(HtmlAttributeInt("99999999999"), 2147483647);
}

namespace {

// A body of `count` line breaks, then an image.
std::string BreaksThenAnImage(std::size_t count)
{
    std::string page = "<body>";
    for (std::size_t i = 0; i < count; ++i)
        page += "<br>";
    return page + "<img src=http://h/last.png>";
}

} // namespace

// Mended: libxml2 built the tree of the whole page, however many elements a
// peer's page held. Now it reads the page's bounded markup, 4,096 elements
// and runs of text at most (the body is one, each line break one): the
// element that would pass the bound and all after it are cut (the view says so).
TEST(CHtmlDocument, APagePastTheBoundOfNodesIsCutBeforeTheTagThatPassesIt)
{
    EXPECT_EQ(CHtmlDocument::Parse(BreaksThenAnImage(4094)).ImageSources(),
              std::vector<std::string>{"http://h/last.png"});
    EXPECT_TRUE(CHtmlDocument::Parse(BreaksThenAnImage(4095)).ImageSources().empty());
}

// Mended: libxml2 read the attributes of a tag however many they were, each
// checked against all before it; it reads an element's first 32 only.
TEST(CHtmlDocument, AnElementsAttributesPastItsBoundAreNotRead)
{
    std::string tag = "<body><img";
    for (int i = 0; i < 100000; ++i)
        tag += " a" + std::to_string(i);
    // An image whose address is not read names none.
    EXPECT_EQ(CHtmlDocument::Parse(tag + " src=http://h/late.png>").ImageSources(),
              std::vector<std::string>{});
    EXPECT_EQ(
        CHtmlDocument::Parse("<body><img a b src=http://h/early.png" + tag.substr(10) + ">").ImageSources(),
        std::vector<std::string>{"http://h/early.png"});
    EXPECT_EQ(CHtmlDocument::DeclaredCharset("<meta" + tag.substr(10) + " charset=big5>"), "");
}
