// The lengths of a page: font sizes and line heights capped, in every unit,
// all other lengths within the page's budget of pixels, and what holds no
// length (colours, ids, addresses, weights) left as it is.
#include "app/PageLengths.h"

#include <gtest/gtest.h>

TEST(CPageLengths, FontSizesAndLineHeightsAreCapped)
{
    struct Case
    {
        const char* css;
        const char* bounded;
    } cases[] = {
        {"font-size:1000px", "font-size:100px"},
        {"font-size: 12px; color: red", "font-size: 12px; color: red"},
        {"FONT-SIZE:10in", "FONT-SIZE:100px"},
        {"font-size:76pt", "font-size:100px"},
        {"font-size:75pt", "font-size:75pt"},
        {"font-size:7em", "font-size:100px"},
        {"font-size:1000%", "font-size:400%"},
        {"line-height:150%;line-height:50", "line-height:150%;line-height:4"},
        {"line-height:1.5", "line-height:1.5"},
        {"font: bold 2000pt/3000px Arial", "font: bold 100px/100px Arial"},
        {"font-weight:900", "font-weight:900"},
        {"p { font-size: 999px } .a2 { font-size: 9px }", "p { font-size: 100px } .a2 { font-size: 9px }"},
        {"color:#123456;background:url(a123456.png);font-family:'Font 2000'",
         "color:#123456;background:url(a123456.png);font-family:'Font 2000'"},
    };
    for (const Case& c : cases) {
        CPageLengths lengths;
        EXPECT_EQ(lengths.Bound(c.css, {}), c.bounded) << c.css;
    }
}

TEST(CPageLengths, OtherLengthsShareOneBudgetOfPixels)
{
    CPageLengths lengths;
    EXPECT_EQ(lengths.Bound("margin:-400000px; width:500000px", {}), "margin:-400000px; width:500000px");
    EXPECT_EQ(lengths.Bound("padding:200000px 1in", {}), "padding:0px 1in");
    EXPECT_EQ(lengths.Bound("100%", "width"), "100%");
    EXPECT_EQ(lengths.Bound("2000000", "height"), "0");
    EXPECT_EQ(lengths.Bound("#ff0000", "border"), "#ff0000");
    EXPECT_EQ(lengths.Capped(), 0u);
    EXPECT_EQ(lengths.Zeroed(), 2u);
}
