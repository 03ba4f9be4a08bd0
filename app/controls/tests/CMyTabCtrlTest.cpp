// The tab control: pages shown and hidden, clicks on enabled and disabled tabs, caption
// colours, tabs at the top or the bottom, and SelectPage on an index of no page.
#include "app/controls/CMyTabCtrl.h"

#include "app/controls/tests/TreeListTestSupport.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using namespace treelist_test;

namespace {

class CMyTabCtrlFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QFont font = TestFont();
        font.setStyleStrategy(QFont::NoAntialias); // caption pixels in their pure colour
        tabs.setFont(font);
        tabs.resize(300, 200);
        // The pages are children before they are added, because isVisibleTo needs `tabs` to be
        // their ancestor.
        for (QWidget* page : {&first, &second, &third}) {
            page->setParent(&tabs);
            page->resize(100, 100);
        }
    }
    // Kept out of SetUp so that a test can set the tab side, page offset or colours before any
    // page is placed.
    void AddAll()
    {
        tabs.AddPage("first", &first);
        tabs.AddPage("second", &second);
        tabs.AddPage("third", &third);
    }
    QImage Render()
    {
        QImage image(tabs.size(), QImage::Format_RGB32);
        QPainter painter(&image);
        PaintMyTabCtrl(painter, tabs);
        return image;
    }
    // Whether any pixel of `rect` has exactly `color`.
    static bool HasPixel(const QImage& image, const QRect& rect, const QColor& color)
    {
        // QRect's bottom and right are the last pixels inside it, hence <= in both loops.
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                if (image.pixelColor(x, y) == color)
                    return true;
        return false;
    }

    // Declared before the pages so that it is destroyed after them. The pages are its children but
    // not on the heap, and a parent destroyed first would try to delete them.
    CMyTabCtrl tabs;
    QWidget first;
    QWidget second;
    QWidget third;
};

} // namespace

TEST_F(CMyTabCtrlFixture, FirstPageShownOthersHiddenAndPlaced)
{
    AddAll();
    EXPECT_EQ(tabs.GetCurSel(), 0);
    // isVisibleTo tells whether the page would show if `tabs` did, so the test works without
    // opening a window.
    EXPECT_TRUE(first.isVisibleTo(&tabs));
    EXPECT_FALSE(second.isVisibleTo(&tabs));
    EXPECT_FALSE(third.isVisibleTo(&tabs));
    EXPECT_EQ(first.pos(), QPoint(-6, 18)); // offsets 4 and 28 less 10
    EXPECT_EQ(first.size(), QSize(100, 100));
    EXPECT_EQ(tabs.AddPage("none", nullptr), -1);

    CMyTabCtrl other;
    QWidget page(&other);
    other.SetPageOffset(10, 10);
    other.AddPage("p", &page);
    // Offsets of 10 less the same 10 put the page at the corner.
    EXPECT_EQ(page.pos(), QPoint(0, 0));
}

// Tries both ways to a disabled page, a click and SelectPage, and expects the old page to stay
// selected and shown.
TEST_F(CMyTabCtrlFixture, ClickSelectsEnabledTabsOnly)
{
    AddAll();
    Click(&tabs, tabs.GetTabRect(1).center());
    EXPECT_EQ(tabs.GetCurSel(), 1);
    EXPECT_FALSE(first.isVisibleTo(&tabs));
    EXPECT_TRUE(second.isVisibleTo(&tabs));

    tabs.EnablePage(2, false);
    Click(&tabs, tabs.GetTabRect(2).center());
    EXPECT_EQ(tabs.GetCurSel(), 1);
    EXPECT_TRUE(second.isVisibleTo(&tabs));
    EXPECT_FALSE(third.isVisibleTo(&tabs));
    EXPECT_EQ(tabs.SelectPage(2), 0);
    EXPECT_EQ(tabs.GetCurSel(), 1);
    // The same click now works, so it was the disabled state that stopped it before.
    tabs.EnablePage(2, true);
    Click(&tabs, tabs.GetTabRect(2).center());
    EXPECT_EQ(tabs.GetCurSel(), 2);
    EXPECT_TRUE(third.isVisibleTo(&tabs));
}

TEST_F(CMyTabCtrlFixture, SelectPageOnTheCurrentOrNoPage)
{
    AddAll();
    second.show(); // a page shown by its owner stays as it is
    // Selecting the current page succeeds but leaves visibility alone, so the second page stays
    // shown beside the first.
    EXPECT_EQ(tabs.SelectPage(0), 1);
    EXPECT_TRUE(second.isVisibleTo(&tabs));
    second.hide();
    // 3 is the first index past the three pages.
    for (int index : {3, -1, 100}) {
        EXPECT_EQ(tabs.SelectPage(index), 0) << index;
        EXPECT_EQ(tabs.GetCurSel(), 0);
        EXPECT_TRUE(first.isVisibleTo(&tabs));
    }
    EXPECT_EQ(tabs.SelectPage(2), 1);
    EXPECT_FALSE(first.isVisibleTo(&tabs));
    EXPECT_TRUE(third.isVisibleTo(&tabs));

    CMyTabCtrl empty;
    // With no pages the selection is -1, so -1 equals the current index and must still be refused.
    for (int index : {0, -1}) {
        EXPECT_EQ(empty.SelectPage(index), 0) << index;
        EXPECT_EQ(empty.GetCurSel(), -1);
    }
}

TEST_F(CMyTabCtrlFixture, PaintsTheSelectedCaptionInItsColour)
{
    // Colours are 0x00BBGGRR here too, so the high byte gives blue.
    tabs.SetSelectedTextColor(0xFF0000); // blue
    AddAll();
    tabs.EnablePage(2, false);
    const QColor blue(0, 0, 255);
    QImage image = Render();
    EXPECT_TRUE(HasPixel(image, tabs.GetTabRect(0), blue));
    EXPECT_FALSE(HasPixel(image, tabs.GetTabRect(1), blue));
    EXPECT_TRUE(HasPixel(image, tabs.GetTabRect(1), tabs.palette().color(QPalette::ButtonText)));
    EXPECT_TRUE(HasPixel(image, tabs.GetTabRect(2), tabs.CaptionColor(2)));
    EXPECT_EQ(tabs.CaptionColor(2), tabs.palette().color(QPalette::Disabled, QPalette::WindowText));
    // The tab face is the button face; the strip lies at the top.
    const QRect tab = tabs.GetTabRect(1);
    EXPECT_LT(tab.bottom(), tabs.GetStripHeight());
    // Probes just inside the corner of an unselected tab, to read the face and not the caption.
    EXPECT_EQ(image.pixelColor(tab.left() + 2, tab.top() + 3), tabs.palette().color(QPalette::Button));

    // Rendering again after the change shows that the colour follows the selection and does not
    // stay with tab 0.
    tabs.SelectPage(1);
    image = Render();
    EXPECT_FALSE(HasPixel(image, tabs.GetTabRect(0), blue));
    EXPECT_TRUE(HasPixel(image, tabs.GetTabRect(1), blue));
}

TEST_F(CMyTabCtrlFixture, TabsAtTheBottom)
{
    // Side and offset are set before the pages are added, so the first placement already uses
    // them.
    tabs.SetTabSide(CMyTabCtrl::TabSide::Bottom);
    tabs.SetPageOffset(10, 10);
    AddAll();
    const QRect tab = tabs.GetTabRect(1);
    // The strip takes the last GetStripHeight() rows of the control, so its tabs start no higher
    // than that.
    EXPECT_GE(tab.top(), tabs.height() - tabs.GetStripHeight());
    EXPECT_EQ(first.pos(), QPoint(0, 0));
    Click(&tabs, tab.center());
    EXPECT_EQ(tabs.GetCurSel(), 1);
    Click(&tabs, QPoint(tab.center().x(), 5)); // the page area holds no tab
    EXPECT_EQ(tabs.GetCurSel(), 1);
}

TEST_F(CMyTabCtrlFixture, HoverTrackingColoursTheTabUnderTheMouse)
{
    AddAll();
    // Green reads the same in either byte order, so CaptionColor must give (0, 255, 0).
    tabs.SetHotTextColor(0x00FF00);
    SendMouse(&tabs, QEvent::MouseMove, tabs.GetTabRect(1).center(), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(tabs.GetHotTab(), -1); // off by default
    tabs.SetHoverTracking(true);
    SendMouse(&tabs, QEvent::MouseMove, tabs.GetTabRect(1).center(), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(tabs.GetHotTab(), 1);
    EXPECT_EQ(tabs.CaptionColor(1), QColor(0, 255, 0));
    // This point is below the strip, and leaving the tabs must clear the hot tab.
    SendMouse(&tabs, QEvent::MouseMove, QPoint(150, 150), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(tabs.GetHotTab(), -1);
}

TEST_F(CMyTabCtrlFixture, DeleteAllPagesRemovesTabsAndKeepsPages)
{
    AddAll();
    // This is the page added again below, which must then come back enabled.
    tabs.EnablePage(1, false);
    tabs.DeleteAllPages();
    EXPECT_EQ(tabs.GetPageCount(), 0);
    EXPECT_EQ(tabs.GetCurSel(), -1);
    EXPECT_EQ(first.parentWidget(), &tabs) << "the pages stay with their owner";
    EXPECT_EQ(tabs.AddPage("again", &second), 0);
    // The first page added to an empty control is selected and shown without a call to SelectPage.
    EXPECT_EQ(tabs.GetCurSel(), 0);
    EXPECT_TRUE(tabs.IsPageEnabled(0)) << "the enabled flags went with the tabs";
    EXPECT_TRUE(second.isVisibleTo(&tabs));
}
