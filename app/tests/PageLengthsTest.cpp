// The lengths of a page: font sizes and line heights capped, in every unit,
// all other lengths within the page's budget of pixels, a presentation
// attribute read whole as one number or left out, and what holds no length
// (colours, ids, names, weights) left as it is.
#include "app/PageLengths.h"

#include "app/tests/FontFamilies.h"

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QStringList>
#include <QTextDocument>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

TEST(CPageLengths, FontSizesLineHeightsAndSpacingsAreCapped)
{
    struct Case
    {
        const char* number;
        const char* unit;
        const char* property;
        const char* written;
    } cases[] = {
        {"1000", "px", "font-size", "100px"},
        {"12", "px", "font-size", "12px"},
        {"10", "in", "font-size", "100px"},
        {"76", "pt", "font-size", "100px"},
        {"75", "pt", "font-size", "75pt"},
        {"7", "em", "font-size", "100px"},
        {"1000", "%", "font-size", "400%"},
        {"150", "%", "line-height", "150%"},
        {"50", "", "line-height", "4"},
        {"1.5", "", "line-height", "1.5"},
        // CSS reads "+9" as 9, and a sign is no way past a cap.
        {"+9", "", "line-height", "4"},
        {"-900", "px", "letter-spacing", "100px"},
        {"2000", "pt", "font", "100px"},
        {"999", "px", "word-spacing", "100px"},
    };
    for (const Case& c : cases) {
        CPageLengths lengths;
        EXPECT_EQ(lengths.Length(c.number, c.unit, c.property), c.written) << c.property << ":" << c.number;
    }
}

TEST(CPageLengths, OtherLengthsShareOneBudgetOfPixels)
{
    CPageLengths lengths;
    EXPECT_EQ(lengths.Length("-400000", "px", "margin"), "-400000px");
    EXPECT_EQ(lengths.Length("500000", "px", "width"), "500000px");
    EXPECT_EQ(lengths.Length("200000", "px", "padding"), "0px");
    EXPECT_EQ(lengths.Length("1", "in", "padding"), "1in");
    // An indent level is 40 pixels to Qt.
    EXPECT_EQ(lengths.Length("2500", "", "-qt-block-indent"), "0");
    // A rule of a sheet counts for each element it applies to.
    EXPECT_EQ(lengths.Length("10", "px", "margin", 10000), "0px");
    EXPECT_EQ(lengths.Length("9", "px", "margin", 10000), "9px");
    EXPECT_EQ(lengths.Capped(), 0u);
    EXPECT_EQ(lengths.Zeroed(), 3u);
}

// Mended: "999999-9-9-9" was read as four numbers and written as
// "999999000", which Qt read as one; a value of a unit not known here (Qt
// takes it for pixels) was written as it stood.
TEST(CPageLengths, AnAttributeIsOneNumberOrLeftOut)
{
    struct Case
    {
        const char* value;
        std::optional<std::string> written;
    } cases[] = {
        {"100%", "100%"},
        {" 300px ", "300px"},
        {"+2", "+2"},
        {"-1", "-1"},
        {"2000000", "0"},
        {"999999-9-9-9", std::nullopt},
        {"999999-9", std::nullopt},
        {"9+9+9", std::nullopt},
        {"1e9", std::nullopt},
        {"9 9", std::nullopt},
        {"5q", std::nullopt},
        {"#ff0000", std::nullopt},
        {"", std::nullopt},
        {"inf", std::nullopt},
    };
    for (const Case& c : cases) {
        CPageLengths lengths;
        EXPECT_EQ(lengths.Attribute(c.value), c.written) << "\"" << c.value << "\"";
    }
    CPageLengths lengths;
    EXPECT_EQ(lengths.Length("5", "q", "width"), std::nullopt);
    EXPECT_EQ(lengths.Length("5", "px2", "width"), std::nullopt);
}

// Mended: an em was counted 16 pixels and an ex 8, and Qt sizes them by the
// font the same declarations set: up to 142 and 55 pixels at the cap of 100
// in a tall family. An em or an ex of a length is counted now as of the
// largest font a page may set, whatever family it names; an em of letter
// spacing as of the widest character's advance (Qt spaces letters by a
// share of each one's advance).
TEST(CPageLengths, AnEmOrAnExIsOfTheLargestFontAPageMaySet)
{
    qreal em = 0;
    qreal ex = 0;
    qreal advance = 0;
    for (const QString& family : QFontDatabase::families()) {
        QFont font(family);
        font.setPixelSize(100);
        const QFontMetricsF metrics(font);
        em = std::max(em, metrics.height());
        ex = std::max(ex, metrics.xHeight());
        advance = std::max(advance, metrics.maxWidth());
    }
    ASSERT_GT(em, 100);
    struct Case
    {
        const char* unit;
        qreal pixels;
    } cases[] = {{"em", em}, {"ex", ex}};
    for (const Case& c : cases) {
        const std::string within =
            std::to_string(static_cast<long long>(0.9 * CPageLengths::kBudget / c.pixels));
        const std::string past =
            std::to_string(static_cast<long long>(1.02 * CPageLengths::kBudget / c.pixels));
        for (const char* property : {"margin-left", "padding-top", "width", "text-indent"}) {
            CPageLengths lengths;
            EXPECT_EQ(lengths.Length(past, c.unit, property), "0" + std::string(c.unit))
                << property << past << c.unit;
            EXPECT_EQ(lengths.Length(within, c.unit, property), within + c.unit)
                << property << within << c.unit;
        }
    }
    // The issue's 60,000 ems of margin and 62,000 of padding.
    CPageLengths lengths;
    EXPECT_EQ(lengths.Length("60000", "em", "margin-left"), "0em");
    EXPECT_EQ(lengths.Length("62000", "em", "padding-top"), "0em");
    // Letter spacing is capped at 100 pixels of the widest advance, written
    // as the ems within the cap (two decimals), so that a small font keeps a
    // small spacing.
    const double most = CPageLengths::kLineCap / advance;
    for (const std::string& past : {std::string("6"), std::to_string(most * 1.05), std::string("-6")}) {
        const std::optional<std::string> capped = lengths.Length(past, "em", "letter-spacing");
        ASSERT_TRUE(capped && capped->ends_with("em")) << past;
        const double ems = std::stod(capped->substr(0, capped->size() - 2));
        EXPECT_LE(ems * advance, CPageLengths::kLineCap) << *capped;
        EXPECT_GT((ems + 0.02) * advance, CPageLengths::kLineCap) << *capped;
    }
    const std::string small = std::to_string(most * 0.9).substr(0, 6);
    EXPECT_EQ(lengths.Length(small, "em", "letter-spacing"), small + "em");
    // Qt sizes no font, line or word space by an em: those keep CSS's 16 pixels.
    EXPECT_EQ(lengths.Length("1.2", "em", "line-height"), "1.2em");
    EXPECT_EQ(lengths.Length("2", "em", "font-size"), "2em");
    EXPECT_EQ(lengths.Length("7", "em", "font-size"), "100px");
}

// The text's budget holds as Qt lays text out: at the tallest fonts and line
// heights a page may set, in the tallest family, a character on a line of its
// own (a line one pixel wide) takes no more than LineHeight(), and at the
// largest fonts and spacings, in the widest family, a character kept on one
// line no more than Advance() (a tab no more than the next tab stop).
TEST(CPageLengths, TheTallestLineAndWidestAdvanceHoldAsQtLaysTextOut)
{
    struct Length
    {
        const char* number;
        const char* unit;
        const char* property;
    };
    const struct
    {
        std::string style; // besides the family
        std::vector<Length> lengths;
        std::string open; // an element of a named size, or none
    } cases[] = {
        {"font-size:100px;line-height:400%", {{"100", "px", "font-size"}, {"400", "%", "line-height"}}, ""},
        {"font-size:100px;line-height:4", {{"100", "px", "font-size"}, {"4", "", "line-height"}}, ""},
        {"font-size:100px;line-height:100px;-qt-line-height-type:line-distance",
         {{"100", "px", "font-size"}, {"100", "px", "line-height"}},
         ""},
        {"line-height:400%", {{"400", "%", "line-height"}}, "<font size=\"7\">"},
        {"", {}, "<h1>"},
        {"", {}, ""},
        {"font-size:100px;white-space:nowrap;letter-spacing:100px;word-spacing:100px",
         {{"100", "px", "font-size"}, {"100", "px", "letter-spacing"}, {"100", "px", "word-spacing"}},
         ""},
    };
    // Characters of the widest and tallest kinds, and a tab, each on a line
    // of its own or all on one.
    const std::vector<std::string> characters = {"W", "M",  "@", "\xE2\x80\x94", "\xE4\xB8\xAD",
                                                 " ", "\t", "x"};
    std::string lines;
    std::string line;
    for (const std::string& character : characters) {
        lines += (lines.empty() ? "" : "<br>") + character;
        line += character;
    }
    const auto count = static_cast<qreal>(characters.size());
    for (const auto& [style, declared, open] : cases) {
        CPageLengths lengths;
        for (const Length& length : declared)
            ASSERT_TRUE(lengths.Length(length.number, length.unit, length.property));
        if (!open.empty())
            lengths.SetsFont(CPageLengths::kNamedFontPixels);
        for (const bool across : {false, true}) {
            const std::string family = page_test::LargestFamily(across).toStdString();
            QTextDocument document;
            document.setTextWidth(across ? 1e6 : 1);
            document.setHtml(QString::fromStdString("<pre style=\"font-family:'" + family + "';" + style +
                                                    "\">" + open + (across ? line : lines) + "</pre>"));
            const QSizeF size = document.documentLayout()->documentSize();
            const qreal margins = 2 * document.documentMargin();
            if (across) {
                EXPECT_LE(document.idealWidth() - margins,
                          count * lengths.Advance() + CPageLengths::kTabStop + CPageLengths::kLineCap)
                    << style << open << family;
            } else {
                EXPECT_LE((size.height() - margins) / count, lengths.LineHeight()) << style << open << family;
            }
            std::printf("%s%s: %.0f x %.0f against %.0f a line, %.0f a character\n", style.c_str(),
                        open.c_str(), document.idealWidth(), size.height(), lengths.LineHeight(),
                        lengths.Advance());
        }
    }
}
