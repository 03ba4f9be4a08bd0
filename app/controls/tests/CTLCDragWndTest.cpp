// The drag picture (alpha falling from 160 at the press point, premultiplied, undrawn
// pixels transparent, texts only of selected rows and their children), the one-row picture
// without translucency, and the drop marker's shape and place.
#include "app/controls/CTLCDragWnd.h"

#include "app/controls/CTreeListTipCtrl.h"
#include "app/controls/TreeListPainter.h"
#include "app/controls/tests/TreeListTestSupport.h"

#include <QPainter>
#include <gtest/gtest.h>

using namespace treelist_test;

namespace {

// Column 0 of 100 and column 1 of 250 pixels, no header, rows of 18 from y = 1: a (row 0),
// b selected (row 1) with its child b1 (row 2), c (row 3).
class CTLCDragWndFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetUpControl(ctrl, TLCS_DRAGSOURCE, QSize(402, 202));
        ctrl.InsertColumn("A");
        ctrl.InsertColumn("B");
        ctrl.SetColumnWidth(0, 100);
        ctrl.SetColumnWidth(1, 250);
        a = ctrl.InsertItem("a", ctrl.GetRootItem());
        b = ctrl.InsertItem("b", ctrl.GetRootItem());
        b1 = ctrl.InsertItem("b1", b);
        c = ctrl.InsertItem("c", ctrl.GetRootItem());
        ctrl.Expand(b, TreeListExpandCode::Expand);
        for (CTreeListItem* item : {a, b, b1, c})
            item->SetItemText(1, QStringLiteral("text of ") + *item->GetItemText(0));
        ctrl.SelectItem(b, 1);
    }
    // The picture pixel that shows control point (x, y) for a press at `press`.
    static QPoint At(QPoint press, int x, int y) { return QPoint(x - press.x() + 160, y - press.y() + 160); }
    static bool AnyDrawn(const QImage& picture, const QRect& rect)
    {
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                if (qAlpha(picture.pixel(x, y)) != 0)
                    return true;
        return false;
    }
    QImage Picture(QPoint press)
    {
        QImage picture = RenderTreeListDragPicture(ctrl, press);
        ApplyTreeListDragAlpha(picture);
        return picture;
    }

    CTreeListCtrl ctrl;
    CTreeListItem* a = nullptr;
    CTreeListItem* b = nullptr;
    CTreeListItem* b1 = nullptr;
    CTreeListItem* c = nullptr;
};

} // namespace

TEST_F(CTLCDragWndFixture, AlphaFallsFromThePressPoint)
{
    GiveFocusFlag(ctrl);
    const QPoint press(200, 27); // in b's cell of column 1, right of its text
    const QImage picture = Picture(press);
    ASSERT_EQ(picture.size(), QSize(320, 320));
    // The press point: the selection fill 0xA00000 at alpha 160, premultiplied.
    const QRgb centre = picture.pixel(160, 160);
    EXPECT_EQ(qAlpha(centre), 160);
    EXPECT_EQ(qBlue(centre), 0xA0 * 160 / 255);
    EXPECT_EQ(qRed(centre), 0);
    EXPECT_EQ(qGreen(centre), 0);
    // Along b's row: 160 pixels away nothing shows, 159 away alpha 1.
    EXPECT_EQ(picture.pixel(0, 160), 0u);
    EXPECT_EQ(qAlpha(picture.pixel(1, 160)), 1);
    const QRgb ten = picture.pixel(150, 160);
    EXPECT_EQ(qAlpha(ten), 150);
    EXPECT_EQ(qBlue(ten), 0xA0 * 150 / 255);
    // Undrawn pixels (right of the columns, below the rows) stay transparent.
    EXPECT_EQ(picture.pixel(At(press, 355, 27)), 0u);
    EXPECT_EQ(picture.pixel(At(press, 200, 150)), 0u);
}

TEST_F(CTLCDragWndFixture, OnlySelectedRowsAndTheirChildrenShowText)
{
    GiveFocusFlag(ctrl);
    const QPoint press(200, 27);
    const QImage picture = Picture(press);
    // Row a and row c: neither selected nor below a selected item: nothing at all.
    EXPECT_FALSE(AnyDrawn(picture, QRect(At(press, 101, 1), At(press, 300, 18))));
    EXPECT_FALSE(AnyDrawn(picture, QRect(At(press, 101, 55), At(press, 300, 72))));
    // Row b1, below the selected b: its text, without a fill.
    EXPECT_TRUE(AnyDrawn(picture, QRect(At(press, 101, 37), At(press, 200, 54))));
    EXPECT_EQ(picture.pixel(At(press, 300, 45)), 0u);
    // A tinted control background never reaches the picture.
    ctrl.SetStyle(TLCS_DRAGSOURCE | TLCS_TINTEDBACKGROUND | TLCS_STRIPEDROWS);
    EXPECT_EQ(Picture(press).pixel(At(press, 300, 10)), 0u);
}

TEST_F(CTLCDragWndFixture, WithoutFocusTheSelectionUsesItsPaleColours)
{
    const QPoint press(200, 27);
    ASSERT_FALSE(ctrl.HasFocusFlag());
    const QRgb centre = Picture(press).pixel(160, 160);
    EXPECT_EQ(qAlpha(centre), 160);
    EXPECT_EQ(qRed(centre), 0xA0 * 160 / 255); // 0xD0A0A0
    EXPECT_EQ(qGreen(centre), 0xA0 * 160 / 255);
    EXPECT_EQ(qBlue(centre), 0xD0 * 160 / 255);
}

TEST_F(CTLCDragWndFixture, LayeredWindowFollowsTheTipSwitch)
{
    ctrl.SelectItem(b, 1);
    {
        CTLCDragWnd layered(&ctrl);
        EXPECT_TRUE(layered.IsLayered());
        ASSERT_TRUE(layered.Create(QRect(100, 100, 320, 320)));
        EXPECT_EQ(layered.geometry(), QRect(100, 100, 320, 320));
    }
    ctrl.GetTip()->SetLayered(false);
    CTLCDragWnd plain(&ctrl);
    EXPECT_FALSE(plain.IsLayered());
    ASSERT_TRUE(plain.Create(QRect(100, 100, 320, 320)));
    EXPECT_EQ(plain.geometry(), QRect(100, 100, ctrl.GetClientRect().width(), ctrl.GetRowHeight()));

    // The one row: light yellow, the first selected item's row drawn over it.
    GiveFocusFlag(ctrl);
    QImage image(plain.size(), QImage::Format_RGB32);
    QPainter painter(&image);
    PaintTreeListDragRow(painter, ctrl, image.rect());
    painter.end();
    EXPECT_EQ(image.pixelColor(380, 9), QColor(0xE0, 0xFF, 0xFF));
    EXPECT_EQ(image.pixelColor(300, 9), QColor(0, 0, 0xA0));
}

TEST(CTLCDropWnd, ArrowShapeAndPlace)
{
    CTreeListCtrl ctrl;
    CTLCDropWnd marker(&ctrl);
    ASSERT_TRUE(marker.Create());
    EXPECT_EQ(marker.size(), QSize(80, 80));
    const QRegion mask = marker.mask();
    for (QPoint inside : {QPoint(0, 5), QPoint(3, 8), QPoint(0, 11), QPoint(6, 1), QPoint(13, 8)})
        EXPECT_TRUE(mask.contains(inside)) << inside.x() << "," << inside.y();
    for (QPoint outside : {QPoint(3, 4), QPoint(3, 13), QPoint(16, 8), QPoint(40, 40), QPoint(5, 0)})
        EXPECT_FALSE(mask.contains(outside)) << outside.x() << "," << outside.y();

    const QImage face = RenderTreeListDropMarker();
    EXPECT_EQ(face.pixelColor(3, 8), QColor(0, 0, 255));
    EXPECT_EQ(qAlpha(face.pixel(20, 8)), 0);

    marker.ShowAt(200, 100);
    EXPECT_EQ(marker.pos(), QPoint(182, 91));
    EXPECT_EQ(marker.pos() + QPoint(15, 8), QPoint(197, 99)); // the tip: 3 left and 1 up
    EXPECT_TRUE(marker.isVisible());
    EXPECT_NEAR(marker.windowOpacity(), 160 / 255.0, 1e-6);
    marker.Hide();
    EXPECT_FALSE(marker.isVisible());
    EXPECT_EQ(marker.pos(), QPoint(182, 91));

    ctrl.GetTip()->SetLayered(false);
    CTLCDropWnd opaque(&ctrl);
    opaque.Create();
    opaque.ShowAt(10, 10);
    EXPECT_DOUBLE_EQ(opaque.windowOpacity(), 1.0);
    opaque.Hide();
}
