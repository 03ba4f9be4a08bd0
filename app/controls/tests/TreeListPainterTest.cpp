#include "app/controls/TreeListPainter.h"

#include "app/controls/CTreeListHeaderCtrl.h"
#include "app/controls/tests/PaintedTexts.h"
#include "app/controls/tests/TreeListTestSupport.h"

#include <QScrollBar>
#include <gtest/gtest.h>

using namespace treelist_test;

namespace {

// 0x00BBGGRR as the pixel it paints.
QRgb RefRgb(uint32_t colorRef)
{
    return qRgb(static_cast<int>(colorRef & 0xFF), static_cast<int>((colorRef >> 8) & 0xFF),
                static_cast<int>((colorRef >> 16) & 0xFF));
}

// Two columns of 100 pixels in a 300 by 200 client area without a header; rows of 18
// pixels from y = 1. Three top-level items, the middle one with a collapsed child.
class TreeListPainterFixture : public ::testing::Test
{
protected:
    void Build(uint32_t style)
    {
        SetUpControl(ctrl, style);
        ctrl.InsertColumn("A");
        ctrl.InsertColumn("B");
        ctrl.SetColumnWidth(0, 100);
        ctrl.SetColumnWidth(1, 100);
        a = ctrl.InsertItem("a", ctrl.GetRootItem());
        b = ctrl.InsertItem("b", ctrl.GetRootItem());
        child = ctrl.InsertItem("b1", b);
        c = ctrl.InsertItem("c", ctrl.GetRootItem());
    }
    static int RowTop(int row) { return 1 + 18 * row; }
    QRgb At(int x, int y) { return RenderTreeList(ctrl).pixel(x, y); }

    CTreeListCtrl ctrl;
    CTreeListItem* a = nullptr;
    CTreeListItem* b = nullptr;
    CTreeListItem* child = nullptr;
    CTreeListItem* c = nullptr;
};

} // namespace

TEST_F(TreeListPainterFixture, StripesFollowTheRowNumberAlsoBelowTheItems)
{
    Build(TLCS_STRIPEDROWS);
    const QImage image = RenderTreeList(ctrl);
    EXPECT_EQ(image.pixel(150, RowTop(0) + 5), RefRgb(0xF8F8F8));
    EXPECT_EQ(image.pixel(150, RowTop(1) + 5), RefRgb(0xF0F0F0));
    EXPECT_EQ(image.pixel(150, RowTop(2) + 5), RefRgb(0xF8F8F8));
    EXPECT_EQ(image.pixel(150, RowTop(5) + 5), RefRgb(0xF0F0F0)); // an empty row
    EXPECT_EQ(image.pixel(250, RowTop(1) + 5), RefRgb(0xFCFCFC)); // right of the columns

    ctrl.setEnabled(false);
    const QImage disabled = RenderTreeList(ctrl);
    EXPECT_EQ(disabled.pixel(150, RowTop(0) + 5), RefRgb(0xC8C8C8));
    EXPECT_EQ(disabled.pixel(150, RowTop(1) + 5), RefRgb(0xC0C0C0));
    EXPECT_EQ(disabled.pixel(250, RowTop(1) + 5), RefRgb(0xCCCCCC));
}

TEST_F(TreeListPainterFixture, TintedBackgroundAndEmptyTree)
{
    Build(TLCS_TINTEDBACKGROUND | TLCS_ROWLINES | TLCS_COLUMNLINES | TLCS_EMPTYROWLINES);
    EXPECT_EQ(At(250, 100), RefRgb(0xFFFFE0));
    EXPECT_EQ(At(150, RowTop(0) + 5), RefRgb(0xFCFCFC));
    ctrl.DeleteAllItems();
    const QImage empty = RenderTreeList(ctrl);
    // Only the background: no row fill, no grid line, not even for empty rows.
    for (int y = 2; y < 199; y += 7)
        ASSERT_EQ(empty.pixel(150, y), RefRgb(0xFFFFE0)) << y;
    EXPECT_EQ(empty.pixel(100, 10), RefRgb(0xFFFFE0));
}

TEST_F(TreeListPainterFixture, SelectionColoursByFocusAndStyle)
{
    Build(0);
    ctrl.SelectItem(b, 0);
    const int y = RowTop(1) + 5;
    // No focus, no TLCS_KEEPSELECTION: looks unselected.
    EXPECT_EQ(At(150, y), RefRgb(0xFCFCFC));
    ctrl.SetStyle(TLCS_KEEPSELECTION);
    EXPECT_EQ(At(150, y), RefRgb(0xD0A0A0));
    GiveFocusFlag(ctrl);
    ASSERT_TRUE(ctrl.HasFocusFlag());
    EXPECT_EQ(At(150, y), RefRgb(0xA00000));
    EXPECT_EQ(At(2, y), RefRgb(0xFCFCFC)); // left of the label: no fill without full-row highlight
    ctrl.SetStyle(TLCS_FULLROWHIGHLIGHT);
    EXPECT_EQ(At(2, y), RefRgb(0xA00000));
    ctrl.SetStyle(TLCS_MARKFOCUSCELL);
    ctrl.SelectItem(b, 1);
    EXPECT_EQ(At(150, y), RefRgb(0xD00000)); // the focus cell
    EXPECT_EQ(At(60, y), RefRgb(0xA00000));  // the other cell of the row

    ctrl.SetStyle(TLCS_MULTISELECT);
    ctrl.SelectItem(a, 1, false); // a is now first, b the other selected item
    EXPECT_EQ(At(150, RowTop(0) + 5), RefRgb(0xA00000));
    EXPECT_EQ(At(150, y), RefRgb(0xC08080));
}

TEST_F(TreeListPainterFixture, FocusRectangleIsDrawnEvenWithoutFocus)
{
    Build(0);
    ctrl.SelectItem(c, 1);
    const int top = RowTop(2);
    const QImage image = RenderTreeList(ctrl);
    EXPECT_EQ(image.pixel(1, top), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(2, top), RefRgb(0xFCFCFC));
    EXPECT_EQ(image.pixel(3, top), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(1, top + 2), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(1, top + 1), RefRgb(0xFCFCFC));
    EXPECT_EQ(image.pixel(1, top + 17), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(1, RowTop(1) + 4), RefRgb(0xFCFCFC)); // another row: no dots
}

TEST_F(TreeListPainterFixture, GridLinesAtTheCellEdges)
{
    Build(TLCS_ROWLINES | TLCS_COLUMNLINES);
    const QImage image = RenderTreeList(ctrl);
    const int bottom = RowTop(0) + 17;
    EXPECT_EQ(image.pixel(150, bottom), RefRgb(0xD0D0D0)); // under a plain cell
    EXPECT_EQ(image.pixel(150, bottom - 1), RefRgb(0xFCFCFC));
    EXPECT_EQ(image.pixel(200, RowTop(0) + 5), RefRgb(0xD0D0D0));  // right edge of the last column
    EXPECT_EQ(image.pixel(100, RowTop(0) + 5), RefRgb(0xD0D0D0));  // right edge of column 0
    EXPECT_EQ(image.pixel(50, RowTop(2) + 17), RefRgb(0xD0D0D0));  // the line that closes the last item
    EXPECT_EQ(image.pixel(150, RowTop(4) + 17), RefRgb(0xFCFCFC)); // no lines in empty rows
    EXPECT_EQ(image.pixel(250, bottom), RefRgb(0xFCFCFC));         // nothing right of the columns

    ctrl.SetStyle(TLCS_ROWLINES | TLCS_EMPTYROWLINES | TLCS_EXTENDROWLINES);
    const QImage extended = RenderTreeList(ctrl);
    EXPECT_EQ(extended.pixel(250, bottom), RefRgb(0xD0D0D0));
    EXPECT_EQ(extended.pixel(150, RowTop(4) + 17), RefRgb(0xD0D0D0));
    EXPECT_EQ(extended.pixel(250, RowTop(4) + 17), RefRgb(0xD0D0D0));

    // A column of width 0 is skipped, grid lines included.
    ctrl.SetStyle(TLCS_COLUMNLINES);
    ctrl.SetColumnWidth(1, 0);
    const QImage narrow = RenderTreeList(ctrl);
    EXPECT_EQ(narrow.pixel(100, RowTop(0) + 5), RefRgb(0xD0D0D0));
    EXPECT_EQ(narrow.pixel(101, RowTop(0) + 5), RefRgb(0xFCFCFC));
}

TEST_F(TreeListPainterFixture, ExpandButtons)
{
    Build(TLCS_TREECOLUMN | TLCS_BUTTONS);
    // Level 1: the button's slot starts 2 pixels into the cell: centre (10, top + 8).
    const int cx = 1 + 2 + 8 - 1;
    const int cy = RowTop(1) + 8;
    QImage image = RenderTreeList(ctrl);
    EXPECT_EQ(image.pixel(cx - 4, cy), RefRgb(0x808080)); // frame
    EXPECT_EQ(image.pixel(cx - 3, cy - 3), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(cx, cy - 2), RefRgb(0x808080));            // never expanded: a grey plus
    EXPECT_EQ(image.pixel(cx, RowTop(0) + 8 - 2), RefRgb(0x808080)); // even without children

    ctrl.Expand(b, TreeListExpandCode::Expand);
    image = RenderTreeList(ctrl);
    EXPECT_EQ(image.pixel(cx - 2, cy), qRgb(0, 0, 0)); // minus
    EXPECT_EQ(image.pixel(cx, cy - 2), qRgb(255, 255, 255));
    ctrl.Expand(b, TreeListExpandCode::Collapse);
    EXPECT_EQ(At(cx, cy - 2), qRgb(0, 0, 0)); // black plus

    ctrl.Expand(a, TreeListExpandCode::Expand); // expanded once, no children: no button
    EXPECT_EQ(At(cx - 4, RowTop(0) + 8), RefRgb(0xFCFCFC));

    ctrl.setEnabled(false);
    EXPECT_EQ(At(cx - 3, cy - 3), RefRgb(0xD0D0D0));
}

TEST_F(TreeListPainterFixture, TreeLinesLineUpAcrossRows)
{
    Build(TLCS_TREECOLUMN | TLCS_TREELINES | TLCS_LINESATROOT);
    ctrl.Expand(b, TreeListExpandCode::Expand);
    ctrl.InsertItem("b2", b);
    const QImage image = RenderTreeList(ctrl);
    // The vertical line of the top level runs through x = 10 on every second pixel.
    const int x = 1 + 2 + 8 - 1;
    const QRgb dot = RefRgb(0x808080);
    for (int y = RowTop(0) + 8; y < RowTop(3); y += 2)
        EXPECT_EQ(image.pixel(x, y), dot) << y;
    EXPECT_NE(image.pixel(x, RowTop(0) + 7), dot); // the first item has nothing above
    // The child's connector at level 2.
    EXPECT_EQ(image.pixel(x + 16, RowTop(2) + 8), dot);
}

TEST_F(TreeListPainterFixture, HeaderCaptionBoxes)
{
    Build(TLCS_SHOWHEADER | TLCS_HEADERDRAGDROP);
    CTreeListHeaderCtrl* header = ctrl.GetHeader();
    ctrl.GetColumnInfo(1)->m_dwFormat = TLCF_DEFAULT | TLCF_SORTMARK | TLCF_SORTUP;
    const QPoint origin = header->pos();
    // While column 1 is dragged its box gets a blue frame.
    SendMouse(header, QEvent::MouseButtonPress, QPoint(150, 5), Qt::LeftButton, Qt::LeftButton);
    ASSERT_TRUE(header->IsDragging());
    QImage image = RenderTreeList(ctrl);
    EXPECT_EQ(image.pixel(origin.x() + 100, origin.y() + 9), RefRgb(0xFF0000));
    EXPECT_EQ(image.pixel(origin.x() + 150, origin.y()), RefRgb(0xFF0000));
    SendMouse(header, QEvent::MouseButtonRelease, QPoint(150, 5), Qt::LeftButton, Qt::NoButton);
    image = RenderTreeList(ctrl);
    EXPECT_NE(image.pixel(origin.x() + 150, origin.y()), RefRgb(0xFF0000));
    // The rows begin below the header.
    EXPECT_EQ(ctrl.GetRowsRect().top(), origin.y() + 18);
    EXPECT_EQ(image.pixel(150, ctrl.GetRowsRect().top() + 5), RefRgb(0xFCFCFC));
}

TEST_F(TreeListPainterFixture, TiledBackgroundFollowsOnlyHorizontalScrolling)
{
    Build(TLCS_BITMAPBACKGROUND);
    for (int i = 0; i < 30; ++i)
        ctrl.InsertItem(QString::number(i), ctrl.GetRootItem());
    ctrl.SetColumnWidth(1, 400); // wider than the window: both bars
    const QImage& tile = TreeListBackgroundTile(false);
    const QRect client = ctrl.GetClientRect();
    // Probe the empty middle of column 1, where rows draw nothing over the tiles.
    auto expectTiles = [&](int scrollX) {
        const QImage image = RenderTreeList(ctrl);
        for (int y = client.top() + 3; y < client.bottom() - 3; y += 5) {
            const int x = 250;
            const int tx = ((x - client.left() + scrollX % 48) % 48 + 48) % 48;
            const int ty = (y - client.top()) % 48;
            ASSERT_EQ(image.pixel(x, y), tile.pixel(tx, ty)) << scrollX << " " << y;
        }
    };
    expectTiles(0);
    ctrl.GetVerticalBar()->setValue(5);
    ASSERT_EQ(ctrl.GetScrollPosV(), 5);
    expectTiles(0);
    ctrl.GetHorizontalBar()->setValue(10);
    ASSERT_EQ(ctrl.GetScrollPosH(), 10);
    expectTiles(10);
}

// Mended: a cell cut a text too long for it with Qt's "…", also a text its owner had
// cut to its head (a server's refusal on the status page), so that the cell did not say
// that the text was cut. A text that holds the control's cut mark ends in it where the
// cell stops; any other text ends in "…"; a text that fits shows whole.
TEST_F(TreeListPainterFixture, ACellTextCutByItsOwnerEndsInTheCutMark)
{
    Build(0);
    const QString mark = QString::fromUtf8("…（已截断）");
    ctrl.SetCutMark(mark);
    ctrl.SetColumnWidth(1, 160);
    struct Case
    {
        const char* name;
        QString text;
        QString end; // what the painted text ends in
    };
    const Case cases[] = {
        {"cut by its owner", QString::fromUtf8("登录失败：") + QString(300, QLatin1Char('r')) + mark, mark},
        {"only too long", QString(300, QLatin1Char('r')), QString(QChar(0x2026))},
        {"short", QStringLiteral("short"), QStringLiteral("short")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        a->SetItemText(1, c.text);
        QRect cell;
        ASSERT_TRUE(ctrl.GetCellRect(cell, a, 1));
        const QStringList lines = paint_test::CPaintedTexts(ctrl).LinesInside(cell);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].endsWith(c.end)) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].startsWith(c.text.left(3))) << lines[0].toStdString();
        EXPECT_FALSE(c.end == mark && lines[0].endsWith(mark + mark)) << "one mark";
    }
}
