/*
 * Checks the three editor widgets that a tree-list control brings along: their hidden start, the
 * label's handling of keys and the control's reaction to lost focus. Each test builds its own
 * control and fetches the editors from it. The event tests send synthetic Qt events to an editor
 * and read the effect from the control's focus item or focus flag.
 */
#include "app/controls/CTreeListEditors.h"

#include "app/controls/tests/TreeListTestSupport.h"

#include <QKeyEvent>
#include <gtest/gtest.h>

using namespace treelist_test;

namespace {

bool Accepted(QWidget* widget, int key)
{
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    // Key events are constructed accepted, so the flag is cleared first. Qt offers an unaccepted
    // key to the parent widgets too, so true can also mean that the control took it.
    event.setAccepted(false);
    QApplication::sendEvent(widget, &event);
    return event.isAccepted();
}

// Delivers only the event and leaves the real focus alone, so a test has to move the focus itself
// first.
void SendFocusOut(QWidget* widget)
{
    QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
    QApplication::sendEvent(widget, &out);
}

} // namespace

TEST(CTreeListEditors, ControlCreatesThemHidden)
{
    CTreeListCtrl ctrl;
    SetUpControl(ctrl, 0);
    ASSERT_NE(ctrl.GetStaticEditor(), nullptr);
    ASSERT_NE(ctrl.GetEditEditor(), nullptr);
    ASSERT_NE(ctrl.GetComboEditor(), nullptr);
    // isVisibleTo() answers even while the control is not on screen; isVisible() would then be
    // false for any child.
    EXPECT_FALSE(ctrl.GetStaticEditor()->isVisibleTo(&ctrl));
    EXPECT_FALSE(ctrl.GetEditEditor()->isVisibleTo(&ctrl));
    EXPECT_FALSE(ctrl.GetComboEditor()->isVisibleTo(&ctrl));
    EXPECT_EQ(ctrl.GetStaticEditor()->GetText(), "123");
    EXPECT_EQ(ctrl.GetEditEditor()->font().pixelSize(), 12);
}

TEST(CTreeListEditors, ArrowKeysOnTheLabelMoveNothing)
{
    CTreeListCtrl ctrl;
    SetUpControl(ctrl, 0);
    ctrl.InsertColumn("A");
    ctrl.SetColumnWidth(0, 100);
    CTreeListItem* first = ctrl.InsertItem("a", ctrl.GetRootItem());
    ctrl.InsertItem("b", ctrl.GetRootItem());
    ctrl.SelectItem(first, 0);
    CTreeListStaticCtrl* label = ctrl.GetStaticEditor();
    for (int key : {Qt::Key_Left, Qt::Key_Up, Qt::Key_Right, Qt::Key_Down})
        EXPECT_TRUE(Accepted(label, key)) << key;
    // Down, the last key sent, would take the focus from the first item to the second if it
    // reached the control.
    EXPECT_EQ(ctrl.GetFocusItem(), first);
    // Other keys go their normal way, up to the control.
    Accepted(label, Qt::Key_End);
    EXPECT_NE(ctrl.GetFocusItem(), first);
}

TEST(CTreeListEditors, FocusLeavingTheControlDropsItsFocusColours)
{
    CTreeListCtrl ctrl;
    SetUpControl(ctrl, 0);
    ctrl.show();
    QApplication::setActiveWindow(&ctrl);
    ctrl.setFocus();
    QApplication::processEvents();
    if (QApplication::focusWidget() != &ctrl)
        GTEST_SKIP() << "the platform gives no keyboard focus";
    EXPECT_TRUE(ctrl.HasFocusFlag());
    SendFocusOut(ctrl.GetEditEditor()); // focus still within the control: kept
    EXPECT_TRUE(ctrl.HasFocusFlag());

    QWidget elsewhere;
    elsewhere.setFocusPolicy(Qt::StrongFocus);
    elsewhere.show();
    QApplication::setActiveWindow(&elsewhere);
    elsewhere.setFocus();
    QApplication::processEvents();
    SendFocusOut(ctrl.GetComboEditor());
    EXPECT_FALSE(ctrl.HasFocusFlag());
}
