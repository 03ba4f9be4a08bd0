// The splitter: layout from the boundary, limits, the lower pane kept on resize, a drag
// on the bar and Escape during a drag.
#include "app/controls/CSSplitter.h"

#include "app/controls/tests/TreeListTestSupport.h"

#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <gtest/gtest.h>

using namespace treelist_test;

namespace {

class CSSplitterFixture : public ::testing::Test
{
protected:
    // The panes are made without a parent. Create gives them to the splitter, so they are deleted
    // along with it.
    void SetUp() override
    {
        parent.resize(400, 400);
        top = new QWidget;
        bottom = new QWidget;
        ASSERT_TRUE(splitter->Create(QRect(10, 10, 200, 300), &parent, top, bottom));
        parent.show(); // size changes reach a shown splitter at once
    }
    // Sends the key straight to the splitter, so the test does not depend on the keyboard focus.
    void Escape()
    {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(splitter, &key);
    }

    // Must come before `splitter`, whose initialiser uses it. As the Qt parent it also deletes the
    // splitter, so the fixture has no clean-up of its own.
    QWidget parent;
    CSSplitter* splitter = new CSSplitter(&parent);
    QWidget* top = nullptr;
    QWidget* bottom = nullptr;
};

} // namespace

TEST_F(CSSplitterFixture, CreateLeavesTheLowerPaneOneHundredHigh)
{
    EXPECT_EQ(splitter->geometry(), QRect(10, 10, 200, 300));
    EXPECT_EQ(top->parentWidget(), splitter);
    EXPECT_EQ(bottom->parentWidget(), splitter);
    // Boundary y = 300 - 1 - 100: the top pane ends at y - 2, the bar covers y - 2 to y,
    // the lower pane starts at y + 1.
    EXPECT_EQ(splitter->GetBoundary(), 199);
    EXPECT_EQ(bottom->geometry(), QRect(0, 200, 200, 100));
    EXPECT_EQ(top->geometry(), QRect(0, 0, 200, 197));
    // The area that takes the mouse is larger than the gap: rows 196 to 201 against the gap's 197
    // to 199, so it overlaps both panes.
    EXPECT_EQ(splitter->GetBarRect(), QRect(0, 196, 200, 6));

    splitter->SetSplitterPos(150); // half of 300
    // The position given is the top of the lower pane, one below the boundary: 150 means boundary
    // 149, and the top pane is 149 - 2 = 147 high.
    EXPECT_EQ(bottom->geometry(), QRect(0, 150, 200, 150));
    EXPECT_EQ(top->geometry(), QRect(0, 0, 200, 147));
    EXPECT_EQ(splitter->GetBottomHeight(), 150);
    splitter->SetSplitterPos(5); // no limits here
    EXPECT_EQ(bottom->geometry().top(), 5);
}

TEST_F(CSSplitterFixture, ResizeKeepsTheLowerPaneAndLimits)
{
    splitter->resize(200, 400);
    // 400 - 1 - 100 puts the boundary at 299, so the added height goes to the top pane.
    EXPECT_EQ(bottom->geometry(), QRect(0, 300, 200, 100));
    EXPECT_EQ(top->height(), 297);
    splitter->resize(200, 120); // 120 - 1 - 100 = 19 is raised to 30
    EXPECT_EQ(splitter->GetBoundary(), 30);
    EXPECT_EQ(bottom->geometry().top(), 31);
    EXPECT_EQ(splitter->GetBottomHeight(), 100); // kept for the next resize
    // The limits are 30 from the top and 30 from the bottom. At height 50 the lower one would be
    // 20, above the upper one, and 30 is kept.
    splitter->resize(200, 50);                   // lower than 60: the top limit wins
    EXPECT_EQ(splitter->GetBoundary(), 30);
    EXPECT_EQ(top->height(), 28);
    // The lower pane is 100 high again because being squeezed did not change the remembered
    // height.
    splitter->resize(200, 300);
    EXPECT_EQ(bottom->geometry(), QRect(0, 200, 200, 100));

    struct Case
    {
        int height;
        int y;
        int limited;
    };
    // At height 300 the range is 30 to 270. At 40 the limits cross, so 35 and 5 both give 30.
    const Case cases[] = {{300, 10, 30}, {300, 290, 270}, {300, 150, 150}, {40, 35, 30}, {40, 5, 30}};
    for (const Case& k : cases) {
        // The limit depends on the current height, so the resize has to come first.
        splitter->resize(200, k.height);
        EXPECT_EQ(splitter->LimitBoundary(k.y), k.limited) << k.height << " " << k.y;
    }
}

TEST_F(CSSplitterFixture, DragMovesTheBoundaryOnRelease)
{
    // Inside the bar but one above the boundary at 199, so the drag starts slightly off it.
    const QPoint press(50, 198);
    SendMouse(splitter, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(splitter->IsDragging());
    EXPECT_EQ(splitter->cursor().shape(), Qt::SizeVerCursor);
    EXPECT_EQ(splitter->GetTrackerRect(), QRect(0, 197, 200, 3)); // over the bar
    SendMouse(splitter, QEvent::MouseMove, QPoint(50, 120), Qt::NoButton, Qt::LeftButton);
    // The band moves by the distance the mouse went, 198 - 120 = 78, and does not jump to the
    // pointer.
    EXPECT_EQ(splitter->GetTrackerRect(), QRect(0, 197 - 78, 200, 3));
    EXPECT_EQ(bottom->geometry().top(), 200); // panes move only on release
    SendMouse(splitter, QEvent::MouseMove, QPoint(50, 2), Qt::NoButton, Qt::LeftButton);
    // The pointer is what gets limited: 2 counts as 30, which is 90 above the last 120. The band
    // keeps its place one above the pointer, at 29.
    EXPECT_EQ(splitter->GetTrackerRect().top(), 197 - 78 - 90); // limited to 30
    SendMouse(splitter, QEvent::MouseButtonRelease, QPoint(50, 2), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(splitter->IsDragging());
    EXPECT_TRUE(splitter->GetTrackerRect().isEmpty());
    EXPECT_EQ(splitter->GetBoundary(), 30);
    // The limited pointer position becomes the boundary, so the lower pane starts at 31 and has
    // 300 - 31 = 269 rows.
    EXPECT_EQ(bottom->geometry(), QRect(0, 31, 200, 269));
    EXPECT_EQ(splitter->GetBottomHeight(), 269);
    // The height left by the drag is now the one kept on resize, in place of the first 100.
    splitter->resize(200, 350);
    EXPECT_EQ(bottom->height(), 269);

    // A press beside the bar starts nothing.
    SendMouse(splitter, QEvent::MouseButtonPress, QPoint(50, 100), Qt::LeftButton, Qt::LeftButton);
    EXPECT_FALSE(splitter->IsDragging());
}

TEST_F(CSSplitterFixture, EscapeLeavesBothPanesAsTheyWere)
{
    const QRect topBefore = top->geometry();
    const QRect bottomBefore = bottom->geometry();
    SendMouse(splitter, QEvent::MouseButtonPress, QPoint(50, 199), Qt::LeftButton, Qt::LeftButton);
    SendMouse(splitter, QEvent::MouseMove, QPoint(50, 100), Qt::NoButton, Qt::LeftButton);
    Escape();
    EXPECT_FALSE(splitter->IsDragging());
    EXPECT_TRUE(splitter->GetTrackerRect().isEmpty());
    // The button still comes up after Escape, and this late release must not move the panes.
    SendMouse(splitter, QEvent::MouseButtonRelease, QPoint(50, 100), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(top->geometry(), topBefore);
    EXPECT_EQ(bottom->geometry(), bottomBefore);
    // The remembered height must be unchanged too, or the next resize would move the boundary.
    EXPECT_EQ(splitter->GetBottomHeight(), 100);
}

TEST_F(CSSplitterFixture, TrackerBandInvertsTheButtonFace)
{
    QImage image(10, 3, QImage::Format_RGB32);
    QPainter painter(&image);
    // The image is not filled beforehand, so the result has to come from the colour passed in:
    // 0xFF - 0xF0 = 0x0F in each channel.
    PaintSplitterTracker(painter, image.rect(), QColor(0xF0, 0xF0, 0xF0));
    painter.end();
    EXPECT_EQ(image.pixelColor(5, 1), QColor(0x0F, 0x0F, 0x0F));
}

// Stands outside the fixture, which gives the splitter two panes. Create and a resize must cope
// with null panes.
TEST(CSSplitter, WithoutPanesLaysOutNothing)
{
    QWidget parent;
    CSSplitter* splitter = new CSSplitter(&parent);
    EXPECT_TRUE(splitter->Create(QRect(0, 0, 100, 200), &parent, nullptr, nullptr));
    parent.show();
    splitter->resize(100, 300);
    // The rectangle is still worked out without a pane to place: 300 - 1 - 100 = 199, so it starts
    // at 200.
    EXPECT_EQ(splitter->GetBottomPaneRect(), QRect(0, 200, 100, 100));
}
