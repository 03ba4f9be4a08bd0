/*
 * Checks the tree-list header against exact pixel positions, by direct hit tests and by synthetic
 * mouse events. The fixture builds a control with four columns and keeps a pointer to its header.
 * Widths and display order are read back from the control, where the header's drags and double
 * clicks take effect. Positions depend on the current widths, so a test that resizes a column has
 * to aim its next click at the new layout.
 */
#include "app/controls/CTreeListHeaderCtrl.h"

#include "app/controls/tests/TreeListTestSupport.h"

#include <QFontMetrics>
#include <QScrollBar>
#include <gtest/gtest.h>

using namespace treelist_test;

namespace {

class CTreeListHeaderCtrlFixture : public ::testing::Test
{
protected:
    // Columns of widths 50, 0, 40 and a fixed 30 (total 120), header 18 pixels high.
    void SetUp() override
    {
        SetUpControl(ctrl, TLCS_SHOWHEADER | TLCS_HEADERDRAGDROP, QSize(402, 202));
        // The columns start at 0, 50, 50 and 90, so zero-width column 1 shares position 50 with
        // the right edge of column 0.
        const int widths[] = {50, 0, 40, 30};
        for (int i = 0; i < 4; ++i) {
            ctrl.InsertColumn(QStringLiteral("Col%1").arg(i),
                              i == 3 ? TLCF_DEFAULT | TLCF_FIXEDWIDTH : TLCF_DEFAULT);
            ctrl.SetColumnWidth(i, widths[i]);
        }
        header = ctrl.GetHeader();
    }

    CTreeListCtrl ctrl;
    CTreeListHeaderCtrl* header = nullptr;
};

} // namespace

TEST(CTreeListHeaderCtrl, HeightFromFont)
{
    // The size of the font height counts, whatever its sign, plus 6: -12 gives 18 and 10 gives 16.
    // Zero is a case of its own and gives 20, not 6.
    EXPECT_EQ(CTreeListHeaderCtrl::HeightFromFontHeight(-12), 18);
    EXPECT_EQ(CTreeListHeaderCtrl::HeightFromFontHeight(0), 20);
    EXPECT_EQ(CTreeListHeaderCtrl::HeightFromFontHeight(10), 16);
    CTreeListCtrl ctrl;
    SetUpControl(ctrl, TLCS_SHOWHEADER);
    EXPECT_EQ(ctrl.GetHeader()->GetHeaderHeight(), 18);
    EXPECT_EQ(ctrl.GetHeaderRect().height(), 18);
    EXPECT_EQ(ctrl.GetRowsRect().top(), ctrl.GetClientRect().top() + 18);
    ctrl.SetStyle(0);
    EXPECT_EQ(ctrl.GetHeader()->GetHeaderHeight(), 0);
    EXPECT_EQ(ctrl.GetRowsRect().top(), ctrl.GetClientRect().top());
}

// Dividers lie at the right edges 50, 50 and 90. They are caught from 3 pixels to the left up to 2
// pixels to the right, so 47 and 52 hit while 46 and 53 miss. Kind 1 is the divider of a column
// with some width, kind 2 that of a zero-width column.
TEST_F(CTreeListHeaderCtrlFixture, DividerHitTable)
{
    struct Case
    {
        int x, y;
        bool hit;
        int column, kind;
    };
    const Case cases[] = {
        {46, 5, false, 0, 0},
        {47, 5, true, 0, 1},
        {48, 5, true, 0, 1}, // equally near on the left side:
                             // the earlier column stays
        {50, 5, true, 1, 2}, // equally near on the right side: the later (zero-width) column
        {52, 5, true, 1, 2},
        {53, 5, false, 0, 0},
        {88, 5, true, 2, 1},
        {92, 5, true, 2, 1},
        {100, 5, false, 0, 0},
        {118, 5, false, 0, 0}, // a fixed-width column has no divider
        {-1, 5, false, 0, 0},
        {48, 19, true, 0, 1}, // two pixels below the header still count
        {48, 20, false, 0, 0},
    };
    for (const Case& c : cases) {
        int column = -1;
        int kind = 0;
        EXPECT_EQ(header->HitTestDivider(QPoint(c.x, c.y), &column, &kind), c.hit) << c.x << "," << c.y;
        if (c.hit) {
            EXPECT_EQ(column, c.column) << c.x;
            EXPECT_EQ(kind, c.kind) << c.x;
        }
    }
}

// Kind 4 means before the column, kind 8 after it, and the nearest column edge wins. Ties go left:
// 25, midway between 0 and 50, stays before column 0, and 105, midway between 90 and 120, stays
// after column 2. At 50 the zero-width column takes the edge it shares with column 0. On the right
// the zone ends 15 pixels past the last column.
TEST_F(CTreeListHeaderCtrlFixture, DropPositionHitTable)
{
    struct Case
    {
        int x;
        bool hit;
        int column, kind;
    };
    const Case cases[] = {
        {-17, false, 0, 0}, {-10, true, 0, 4}, {10, true, 0, 4},  {25, true, 0, 4},
        {30, true, 0, 8},   {40, true, 0, 8},  {50, true, 1, 8},  {95, true, 2, 8},
        {105, true, 2, 8},  {110, true, 3, 8}, {135, true, 3, 8}, {136, false, 0, 0},
    };
    for (const Case& c : cases) {
        int column = -1;
        int kind = 0;
        EXPECT_EQ(header->HitTestDropPosition(QPoint(c.x, 5), &column, &kind), c.hit) << c.x;
        if (c.hit) {
            EXPECT_EQ(column, c.column) << c.x;
            EXPECT_EQ(kind, c.kind) << c.x;
        }
    }
}

TEST_F(CTreeListHeaderCtrlFixture, ColumnPartHitTable)
{
    ctrl.GetColumnInfo(0)->m_dwFormat = TLCF_DEFAULT | TLCF_SORTMARK | TLCF_SHOWIMAGE;
    ctrl.SetColumnWidth(0, 100);
    struct Case
    {
        int x;
        uint32_t parts;
    };
    const Case cases[] = {
        {1, CTreeListHeaderCtrl::kPartEdge},     {5, CTreeListHeaderCtrl::kPartImage},
        {50, CTreeListHeaderCtrl::kPartCaption}, {90, CTreeListHeaderCtrl::kPartSortMark},
        {98, CTreeListHeaderCtrl::kPartEdge},
    };
    for (const Case& c : cases) {
        int column = -1;
        uint32_t parts = 0;
        ASSERT_TRUE(header->HitTestColumn(QPoint(c.x, 5), &column, &parts)) << c.x;
        EXPECT_EQ(column, 0);
        EXPECT_EQ(parts, c.parts) << c.x;
    }
    // TLCF_IMAGERIGHT puts the image at the right end, so 90, where the table above found the sort
    // mark, now reports the image.
    ctrl.GetColumnInfo(0)->m_dwFormat = TLCF_DEFAULT | TLCF_SHOWIMAGE | TLCF_IMAGERIGHT;
    uint32_t parts = 0;
    header->HitTestColumn(QPoint(90, 5), nullptr, &parts);
    EXPECT_EQ(parts, CTreeListHeaderCtrl::kPartImage);
    // Null result pointers are accepted. Row 18 is the first one below the header and, unlike a
    // divider, a column is not hit there.
    EXPECT_FALSE(header->HitTestColumn(QPoint(5, 18), nullptr, nullptr));
}

TEST_F(CTreeListHeaderCtrlFixture, DividerCursorTellsZeroWidthColumns)
{
    SendMouse(header, QEvent::MouseMove, QPoint(48, 5), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(header->GetCursorKind(), 0);
    EXPECT_EQ(header->cursor().shape(), Qt::BitmapCursor);
    const QImage normal = header->cursor().pixmap().toImage();
    SendMouse(header, QEvent::MouseMove, QPoint(51, 5), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(header->GetCursorKind(), 1);
    EXPECT_NE(header->cursor().pixmap().toImage(), normal);
    EXPECT_EQ(header->cursor().hotSpot(), QPoint(9, 7));
    SendMouse(header, QEvent::MouseMove, QPoint(20, 5), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(header->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(CTreeListHeaderCtrlFixture, WidthDragStopsAtTheLimits)
{
    ctrl.SetColumnWidth(0, 50, 30, 80);
    // At 48 the first divider is as near as the zero-width column's, which wins only when
    // strictly nearer on that side.
    SendMouse(header, QEvent::MouseButtonPress, QPoint(48, 5), Qt::LeftButton, Qt::LeftButton);
    ASSERT_TRUE(header->IsSizing());
    EXPECT_EQ(header->GetActiveColumn(), 0);
    // The width is the starting 50 plus the distance from the press at 48. Position 10 gives 12,
    // raised to the minimum 30; position 300 gives 302, cut to the maximum 80.
    SendMouse(header, QEvent::MouseMove, QPoint(10, 5), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(ctrl.GetColumnInfo(0)->m_nWidth, 30);
    SendMouse(header, QEvent::MouseMove, QPoint(300, 5), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(ctrl.GetColumnInfo(0)->m_nWidth, 80);
    // The release applies its own position, 50 + 60 - 48 = 62, although no move went to 60. The
    // limited widths before it did not shift the starting point.
    SendMouse(header, QEvent::MouseButtonRelease, QPoint(60, 5), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(header->IsSizing());
    EXPECT_EQ(ctrl.GetColumnInfo(0)->m_nWidth, 62);
    EXPECT_EQ(ctrl.GetColumnInfo(0)->m_nSizeStartWidth, 0);
    EXPECT_EQ(ctrl.GetColumnInfo(0)->m_nSizeStartX, 0);

    // A zero-width column is widened from its divider; without a maximum nothing stops it.
    const int s = ctrl.GetColumnInfo(0)->m_nWidth;
    SendMouse(header, QEvent::MouseButtonPress, QPoint(s + 1, 5), Qt::LeftButton, Qt::LeftButton);
    ASSERT_EQ(header->GetActiveColumn(), 1);
    // The column grows from 0 by the 300 pixels between press and release. The total is then 62 +
    // 300 + 40 + 30 = 432, more than the control's 402.
    SendMouse(header, QEvent::MouseButtonRelease, QPoint(s + 301, 5), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(ctrl.GetColumnInfo(1)->m_nWidth, 300);
    EXPECT_TRUE(ctrl.GetHorizontalBar()->isVisibleTo(&ctrl)); // content now wider than the window
}

TEST_F(CTreeListHeaderCtrlFixture, DoubleClickOnDividerFitsTheColumn)
{
    const QFontMetrics metrics(TestFont());
    CTreeListItem* item = ctrl.InsertItem("x", ctrl.GetRootItem());
    item->SetItemText(2, "a rather long cell text");
    SendMouse(header, QEvent::MouseButtonDblClick, QPoint(90, 5), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(ctrl.GetColumnInfo(2)->m_nWidth, metrics.horizontalAdvance("a rather long cell text") + 8);
    item->SetItemText(2, "");
    const int divider = ctrl.GetColumnInfo(0)->m_nWidth + ctrl.GetColumnInfo(2)->m_nWidth;
    // The right button leaves the caption out, so an empty cell gives just the 8 pixels added to
    // its text. The left button below counts the caption too, with 10 pixels added.
    SendMouse(header, QEvent::MouseButtonDblClick, QPoint(divider, 5), Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(ctrl.GetColumnInfo(2)->m_nWidth, 8);
    // Column 2 is now 8 wide and starts at 50, so its divider has moved to 58.
    SendMouse(header, QEvent::MouseButtonDblClick, QPoint(8 + 50, 5), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(ctrl.GetColumnInfo(2)->m_nWidth, metrics.horizontalAdvance("Col2") + 6 + 4);
}

TEST_F(CTreeListHeaderCtrlFixture, CaptionDragReordersColumns)
{
    // Equal widths keep the edges at 0, 60, 120, 180 and 240 in whatever order the columns stand,
    // so the positions below stay valid after each move.
    for (int i = 0; i < 4; ++i)
        ctrl.SetColumnWidth(i, 60);
    auto drag = [&](QPoint from, QPoint to) {
        SendMouse(header, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        SendMouse(header, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
        SendMouse(header, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        SendMouse(header, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    };
    drag(QPoint(150, 5), QPoint(5, 5)); // column 2 before the first
    EXPECT_EQ(ctrl.GetDisplayOrder(), (std::vector<int>{2, 0, 1, 3}));
    EXPECT_FALSE(header->IsDragging());
    EXPECT_EQ(header->GetDragWindow(), nullptr);
    // Column 0 now spans 60 to 120, so 90 picks it up. At 100 the nearest edge is its own right
    // one, which leaves it in place.
    drag(QPoint(90, 5), QPoint(100, 5)); // onto itself
    EXPECT_EQ(ctrl.GetDisplayOrder(), (std::vector<int>{2, 0, 1, 3}));
    drag(QPoint(30, 5), QPoint(30, 60)); // released outside every drop zone
    EXPECT_EQ(ctrl.GetDisplayOrder(), (std::vector<int>{2, 0, 1, 3}));
    drag(QPoint(30, 5), QPoint(235, 5)); // after the last column
    EXPECT_EQ(ctrl.GetDisplayOrder(), (std::vector<int>{0, 1, 3, 2}));

    // Without TLCS_HEADERDRAGDROP a press on a caption starts no drag, so a release over another
    // column keeps the order.
    ctrl.SetStyle(TLCS_SHOWHEADER);
    SendMouse(header, QEvent::MouseButtonPress, QPoint(30, 5), Qt::LeftButton, Qt::LeftButton);
    EXPECT_FALSE(header->IsDragging());
    SendMouse(header, QEvent::MouseButtonRelease, QPoint(200, 5), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(ctrl.GetDisplayOrder(), (std::vector<int>{0, 1, 3, 2}));
}
