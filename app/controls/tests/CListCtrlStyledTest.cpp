// The styled list: style resolution, fonts made once, columns inserted after rows, row
// styles and highlight colours without the focus.
#include "app/controls/CListCtrlStyled.h"

#include "app/controls/tests/TreeListTestSupport.h"

#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using namespace treelist_test;

namespace {

// 0x00BBGGRR as the pixel it paints.
QColor Ref(uint32_t colorRef)
{
    // Red is in the low byte, so 0x0000AA is a red of 170 and not a blue.
    return QColor(static_cast<int>(colorRef & 0xFF), static_cast<int>((colorRef >> 8) & 0xFF),
                  static_cast<int>((colorRef >> 16) & 0xFF));
}

// The colours are stored whatever the flags say, so a test can show that a colour without its bit
// is ignored.
std::unique_ptr<iLS_item> Record(uint32_t flags, uint32_t text = 0, uint32_t back = 0)
{
    auto record = std::make_unique<iLS_item>();
    record->SetFlags(flags);
    record->textColor = text;
    record->backColor = back;
    return record;
}

// The four colours differ from each other and from the test colours below, so a wrong result shows
// where it came from. `made` may be null when a test does not count fonts.
ListStyleContext Context(int* made = nullptr)
{
    ListStyleContext context;
    context.text = Qt::black;
    context.back = Qt::white;
    context.highlightText = Qt::yellow;
    context.highlightBack = Qt::darkBlue;
    context.baseFont = TestFont();
    context.fontsMade = made;
    return context;
}

// Each colour fills a different byte: red for the cell, green for the row, blue for the column.
constexpr uint32_t kCellText = 0x0000AA;
constexpr uint32_t kRowText = 0x00AA00;
constexpr uint32_t kColumnText = 0xAA0000;

} // namespace

// Runs one table through ResolveListCellStyle. A record that exists carries its own colour even
// when its flags are 0, so the colour that comes out names the record that won.
TEST(CListCtrlStyled, ResolutionTable)
{
    // Which colour wins for a cell C, row style R and column style K by their bits.
    struct Case
    {
        const char* name;
        int cell;          // -1 none, else flags
        int row;           // -1 none, else flags
        int column;        // -1 none, else flags
        // 0 can serve as the marker because none of the three record colours is 0.
        uint32_t expected; // 0: the list's own text colour
    };
    const uint32_t T = LIS_TEXTCOLOR;
    // The exclusion bits decide more than the order does. In "cell excludes row" the row has a
    // colour, yet the column's is expected; when row and column exclude each other, the row's
    // stays.
    const Case cases[] = {
        {"nothing styled", -1, -1, -1, 0},
        {"cell wins", static_cast<int>(T), static_cast<int>(T), static_cast<int>(T), kCellText},
        {"row before column", 0, static_cast<int>(T), static_cast<int>(T), kRowText},
        {"column alone", 0, -1, static_cast<int>(T), kColumnText},
        {"cell excludes row", static_cast<int>(LIS_NOROWSTYLE), static_cast<int>(T), static_cast<int>(T),
         kColumnText},
        {"cell excludes column", static_cast<int>(LIS_NOCOLUMNSTYLE), -1, static_cast<int>(T), 0},
        {"row excludes column", 0, static_cast<int>(LIS_NOCOLUMNSTYLE), static_cast<int>(T), 0},
        {"column excludes row", 0, static_cast<int>(T), static_cast<int>(T | LIS_NOROWSTYLE), kColumnText},
        {"both exclude: the row wins", 0, static_cast<int>(T | LIS_NOCOLUMNSTYLE),
         static_cast<int>(T | LIS_NOROWSTYLE), kRowText},
        {"no cell record", -1, static_cast<int>(T), static_cast<int>(T), kRowText},
    };
    for (const Case& k : cases) {
        // No record and a record with flags 0 are different inputs: -1 passes null, 0 passes a
        // record that styles nothing.
        auto cell = k.cell >= 0 ? Record(static_cast<uint32_t>(k.cell), kCellText) : nullptr;
        auto row = k.row >= 0 ? Record(static_cast<uint32_t>(k.row), kRowText) : nullptr;
        auto column = k.column >= 0 ? Record(static_cast<uint32_t>(k.column), kColumnText) : nullptr;
        const ListCellLook look = ResolveListCellStyle(cell.get(), row.get(), column.get(), false, Context());
        EXPECT_EQ(look.text, k.expected == 0 ? QColor(Qt::black) : Ref(k.expected)) << k.name;
        // No case sets LIS_BACKCOLOR, so the back colour must stay the list's own even though
        // records are present.
        EXPECT_EQ(look.back, QColor(Qt::white)) << k.name;
    }
}

// Takes one cell and row through selection with no selected style, with a colour only, with a font
// only, and then back to unselected.
TEST(CListCtrlStyled, SelectedRowsUseSelectedStylesAndHighlightColours)
{
    // The cell gives the back colour and the font, the row gives the text colour, so the two
    // sources can be told apart.
    auto cell = Record(LIS_BACKCOLOR | LIS_BOLD, 0, 0x123456);
    auto row = Record(LIS_TEXTCOLOR, kRowText);
    // Selected without selected styles: highlight colours, the unselected fonts.
    ListCellLook look = ResolveListCellStyle(cell.get(), row.get(), nullptr, true, Context());
    EXPECT_EQ(look.text, QColor(Qt::yellow));
    EXPECT_EQ(look.back, QColor(Qt::darkBlue));
    // Stops the test here when there is no font, since reading an empty optional is undefined.
    ASSERT_TRUE(look.font.has_value());
    EXPECT_EQ(look.font->weight(), QFont::Bold);

    // A selected style replaces its record's colours; without font bits the font stays.
    cell->selectedStyle = Record(LIS_BACKCOLOR, 0, 0x0000FF);
    look = ResolveListCellStyle(cell.get(), row.get(), nullptr, true, Context());
    EXPECT_EQ(look.back, Ref(0x0000FF));
    ASSERT_TRUE(look.font.has_value());
    EXPECT_EQ(look.font->weight(), QFont::Bold);
    // With font bits of its own the selected style's font is used.
    cell->selectedStyle = Record(LIS_ITALIC);
    look = ResolveListCellStyle(cell.get(), row.get(), nullptr, true, Context());
    ASSERT_TRUE(look.font.has_value());
    EXPECT_TRUE(look.font->italic());
    // The cell's bold is gone: the selected style's font takes the place of the record's font and
    // is not merged with it.
    EXPECT_EQ(look.font->weight(), QFont::Normal);
    // Unselected, the plain records hold.
    look = ResolveListCellStyle(cell.get(), row.get(), nullptr, false, Context());
    // Text and back colour are resolved apart from each other: the cell has no text bit, so the
    // row's text colour shows beside the cell's back colour.
    EXPECT_EQ(look.text, Ref(kRowText));
    EXPECT_EQ(look.back, Ref(0x123456));
}

// Counts font creation through the context's counter, because making fonts anew for each painted
// cell is the cost the cache avoids.
TEST(CListCtrlStyled, FontsAreMadeOncePerRecordAndMerged)
{
    int made = 0;
    auto cell = Record(LIS_ITALIC);
    auto row = Record(LIS_BOLD);
    auto column = Record(LIS_UNDERLINE);
    ListCellLook look = ResolveListCellStyle(cell.get(), row.get(), column.get(), false, Context(&made));
    ASSERT_TRUE(look.font.has_value());
    EXPECT_TRUE(look.font->italic());
    EXPECT_EQ(look.font->weight(), QFont::Bold);
    EXPECT_TRUE(look.font->underline());
    EXPECT_EQ(look.font->pixelSize(), 12); // the base face and size
    EXPECT_EQ(made, 4);                    // three records and the merge
    // Each call gets a new context, so the count can hold only if the fonts outlive it.
    for (int i = 0; i < 5; ++i)
        ResolveListCellStyle(cell.get(), row.get(), column.get(), false, Context(&made));
    EXPECT_EQ(made, 4);
    // A record made again (new flags) drops the cached merge.
    row->SetFlags(LIS_STRIKEOUT);
    look = ResolveListCellStyle(cell.get(), row.get(), column.get(), false, Context(&made));
    // Two more than before: the row's font and the merge. The cell's and the column's fonts are
    // used again.
    EXPECT_EQ(made, 6);
    // SetFlags replaces the old flags, so the strikeout comes without the earlier bold.
    EXPECT_EQ(look.font->weight(), QFont::Normal);
    EXPECT_TRUE(look.font->strikeOut());
}

// Sets a row style through the list itself and takes it away again. Rows without a style must
// report no font, which leaves them to the list's own.
TEST(CListCtrlStyled, RowStyleBoldThenPlain)
{
    CListCtrlStyled list;
    list.setFont(TestFont());
    list.InsertColumn(0, "date", 80);
    list.InsertColumn(1, "count", 80);
    list.InsertItem(0, "2024-01-01", 7);
    list.InsertItem(1, "2024-01-02");
    EXPECT_EQ(list.GetItemData(0), 7u);
    EXPECT_EQ(list.GetItemData(1), 0u);
    EXPECT_FALSE(list.GetCellLook(0, 1).font.has_value());

    EXPECT_EQ(list.SetItemStyle(0, LIS_BOLD), 1);
    // A row style reaches each column of its row, and changes the weight while keeping the family
    // and pixel size of the list's font.
    for (int column : {0, 1}) {
        const ListCellLook look = list.GetCellLook(0, column);
        ASSERT_TRUE(look.font.has_value()) << column;
        EXPECT_EQ(look.font->weight(), QFont::Bold);
        EXPECT_EQ(look.font->family(), TestFont().family());
        EXPECT_EQ(look.font->pixelSize(), 12);
    }
    EXPECT_FALSE(list.GetCellLook(1, 0).font.has_value());
    // The new flags replace LIS_BOLD, so row 0 is back to no font of its own. Row 5 does not
    // exist, so the last call returns 0.
    EXPECT_EQ(list.SetItemStyle(0, LIS_NOROWSTYLE), 1);
    EXPECT_FALSE(list.GetCellLook(0, 0).font.has_value());
    EXPECT_EQ(list.SetItemStyle(5, LIS_BOLD), 0);
}

TEST(CListCtrlStyled, ColumnsInsertedAfterRowsKeepCellStylesWithTheirColumns)
{
    CListCtrlStyled list;
    list.setFont(TestFont());
    list.InsertColumn(0, "a");
    list.InsertColumn(1, "b");
    list.InsertItem(0, "r0");
    list.SetItemText(0, 1, "b0");
    iLS_item* record = list.GetItemRecord(0);
    // The row's record styles column 0 itself and `subItems` holds the columns after it, so two
    // columns give one entry and subItems[0] belongs to column 1.
    ASSERT_EQ(record->subItems.size(), 1u);
    record->SetFlags(LIS_TEXTCOLOR);
    record->textColor = kCellText;
    record->subItems[0]->SetFlags(LIS_BOLD);

    // The new column takes position 1 and moves "b" to 2. Its style entry must go in before b's,
    // or the bold would land on the new column.
    EXPECT_EQ(list.InsertColumn(1, "new"), 1);
    ASSERT_EQ(record->subItems.size(), 2u);
    EXPECT_EQ(list.GetItemText(0, 2), "b0");
    EXPECT_FALSE(list.GetCellLook(0, 1).font.has_value());
    ASSERT_TRUE(list.GetCellLook(0, 2).font.has_value());
    EXPECT_EQ(list.GetCellLook(0, 2).font->weight(), QFont::Bold);

    // Before the first column too: the first column's colour moves with it.
    EXPECT_EQ(list.InsertColumn(0, "first"), 0);
    EXPECT_EQ(list.GetItemText(0, 1), "r0");
    EXPECT_EQ(list.GetCellLook(0, 1).text, Ref(kCellText));
    EXPECT_NE(list.GetCellLook(0, 0).text, Ref(kCellText));
    EXPECT_EQ(list.GetCellLook(0, 3).font->weight(), QFont::Bold);
    // A negative position is refused and leaves the count at four.
    EXPECT_EQ(list.InsertColumn(-1, "bad"), -1);
    EXPECT_EQ(list.GetColumnCount(), 4);

    list.DeleteAllItems();
    EXPECT_EQ(list.GetItemCount(), 0);
    EXPECT_EQ(list.GetItemRecord(0), nullptr);
}

// Checks painted pixels, since the focus matters at painting and not in the style lookup.
TEST(CListCtrlStyled, SelectedRowsShowHighlightWithoutFocusAndFontsAreNotRemade)
{
    CListCtrlStyled list;
    list.setFont(TestFont());
    list.resize(200, 120);
    list.InsertColumn(0, "a", 90);
    list.InsertColumn(1, "b", 90);
    for (int i = 0; i < 3; ++i)
        list.InsertItem(i, QStringLiteral("row %1").arg(i));
    list.SetItemStyle(0, LIS_BOLD);
    auto column = std::make_unique<iLS_item>();
    // The column excludes row styles, so its green must show in the plain row 2 as well.
    column->SetFlags(LIS_BACKCOLOR | LIS_NOROWSTYLE);
    column->backColor = 0x00FF00;
    list.SetColumnStyle(1, std::move(column));
    list.SetItemSelected(1, true);
    ASSERT_FALSE(list.hasFocus());

    // Asks for the active colour by name: without focus the palette's current group could give a
    // paler highlight and hide the difference.
    const QColor highlight = list.palette().color(QPalette::Active, QPalette::Highlight);
    QImage image = list.grab().toImage();
    const QRect selected = list.visualRect(list.model()->index(1, 0));
    const QRect plain = list.visualRect(list.model()->index(2, 0));
    const QRect green = list.visualRect(list.model()->index(2, 1));
    // visualRect counts from the viewport, while the grabbed image covers the whole list with its
    // header and frame, so the probes are shifted by the viewport's position.
    const QPoint offset = list.viewport()->pos();
    // Probes right of the texts, in each cell's padding.
    EXPECT_EQ(image.pixelColor(offset + QPoint(selected.right() - 2, selected.center().y())), highlight);
    EXPECT_EQ(image.pixelColor(offset + QPoint(plain.right() - 2, plain.center().y())),
              list.palette().color(QPalette::Base));
    EXPECT_EQ(image.pixelColor(offset + QPoint(green.right() - 2, green.center().y())), QColor(0, 255, 0));

    const int made = list.GetFontsMade();
    // Row 0 is bold, so the first grab must have made a font; with a count of 0 the comparison
    // after the next two grabs would prove nothing.
    EXPECT_GT(made, 0);
    list.grab();
    list.grab();
    EXPECT_EQ(list.GetFontsMade(), made);
}
