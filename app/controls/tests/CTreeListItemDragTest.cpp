// Item drags between two tree-list controls of one window: windows created beyond the
// drag distance, targets entered, asked and left, cursors and the drop marker, drops on
// items and on the empty area, self-drops, the target's expand and scroll timers, cancel
// mode, and timers that never act on a deleted hover item.
#include "app/controls/CTLCDragWnd.h"
#include "app/controls/CTreeListCtrl.h"
#include "app/controls/CTreeListHeaderCtrl.h"
#include "app/controls/CTreeListTipCtrl.h"
#include "app/controls/TreeListArt.h"
#include "app/controls/tests/TreeListTestSupport.h"

#include <QKeyEvent>
#include <gtest/gtest.h>

using namespace treelist_test;

namespace {

// Listener that keeps the drag notifications in the order they arrive, so tests can check both
// their counts and their sequence. Without a dragAnswer it returns 0, which lets the drag go on; a
// test installs a function returning -1 to refuse.
struct DragRecorder : Recorder
{
    std::vector<TreeListDragNotify> drags;
    std::function<int(const TreeListDragNotify&)> dragAnswer;

    int OnTreeListDragNotify(const TreeListDragNotify& notify) override
    {
        // Recorded before the answer is worked out, so refused notifications are counted as well.
        // The copied item pointer may belong to an item deleted later: compare it, but don't
        // dereference it.
        drags.push_back(notify);
        return dragAnswer ? dragAnswer(notify) : 0;
    }
    int DragCount(int code) const
    {
        int n = 0;
        for (const TreeListDragNotify& note : drags)
            n += note.code == code ? 1 : 0;
        return n;
    }
    // Searches backwards for the newest notification with this code and returns null when there is
    // none. The pointer goes into the vector, so it holds only until the next notification is
    // recorded or the list is cleared.
    const TreeListDragNotify* Last(int code) const
    {
        for (auto at = drags.rbegin(); at != drags.rend(); ++at)
            if (at->code == code)
                return &*at;
        return nullptr;
    }
};

// Comparing pixels lets two cursors built separately from the same picture count as equal. A
// cursor of a standard shape has no pixmap and yields a null image, so the plain arrow has to be
// checked by its shape instead.
QImage CursorImage(const QCursor& cursor)
{
    return cursor.pixmap().toImage();
}

// Source at (0, 0) and target at (320, 0) of one shown window; both 302 by 202 with two
// columns of 100 pixels and rows of 18 from y = 1 (no header).
class CTreeListItemDragFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.resize(700, 300);
        // Both controls are children of the window, which deletes them with itself; the fixture's
        // pointers own nothing.
        source = new CTreeListCtrl(&window, 1);
        target = new CTreeListCtrl(&window, 2);
        Fill(*source, TLCS_DRAGSOURCE, "s");
        Fill(*target, TLCS_DROPTARGET | TLCS_TREECOLUMN | TLCS_BUTTONS, "t");
        // The source ends at x = 302, so this leaves a gap from 302 to 319 that belongs to neither
        // control. The leave test moves through it at x = 311.
        target->move(320, 0);
        // The second root item gets children so that the expand timer has something to open. It
        // stays collapsed at first, so the third root item is still at row 2.
        t1a = target->InsertItem("t1a", item(*target, 1));
        target->InsertItem("t1b", item(*target, 1));
        source->SetListener(&sourceNotes);
        target->SetListener(&targetNotes);
        window.show();
    }
    void Fill(CTreeListCtrl& ctrl, uint32_t style, const char* prefix)
    {
        SetUpControl(ctrl, style);
        ctrl.InsertColumn("A");
        ctrl.InsertColumn("B");
        ctrl.SetColumnWidth(0, 100);
        ctrl.SetColumnWidth(1, 100);
        for (int i = 0; i < 3; ++i)
            ctrl.InsertItem(QStringLiteral("%1%2").arg(prefix).arg(i), ctrl.GetRootItem());
    }
    // Walks the root's direct children only and returns null past the end. The index equals the
    // shown row only while nothing above is expanded: with a child shown under item 1, item 2 is
    // at row 3.
    static CTreeListItem* item(const CTreeListCtrl& ctrl, int index)
    {
        CTreeListItem* at = ctrl.GetRootItem()->GetChild();
        for (int i = 0; i < index && at != nullptr; ++i)
            at = at->GetNextSibling();
        return at;
    }
    // A y close to the middle of a shown row: row 0 gives 9 and row 2 gives 1 + 36 + 8 = 45,
    // within the row's span of 37 to 54.
    static int RowY(int row) { return 1 + 18 * row + 8; }
    // A point of the target in the source's coordinates.
    QPoint OverTarget(int x, int y) const { return QPoint(320 + x, y); }
    // The three mouse helpers send every event to the source, even for points over the target, as
    // happens while the source holds the mouse. Points are therefore in the source's coordinates.
    void Press(QPoint point)
    {
        SendMouse(source, QEvent::MouseButtonPress, point, Qt::LeftButton, Qt::LeftButton);
    }
    // The left button must be reported as held, because a move without it ends the drag.
    void MoveTo(QPoint point) { SendMouse(source, QEvent::MouseMove, point, Qt::NoButton, Qt::LeftButton); }
    void Release(QPoint point)
    {
        SendMouse(source, QEvent::MouseButtonRelease, point, Qt::LeftButton, Qt::NoButton);
    }
    // Starts a drag of s1 and moves beyond the drag distance, still over the source.
    void StartDrag()
    {
        Press(QPoint(150, RowY(1)));
        MoveTo(QPoint(150, RowY(4)));
    }

    QWidget window;
    CTreeListCtrl* source = nullptr;
    CTreeListCtrl* target = nullptr;
    CTreeListItem* t1a = nullptr;
    DragRecorder sourceNotes;
    DragRecorder targetNotes;
};

} // namespace

TEST_F(CTreeListItemDragFixture, WindowsAppearOnlyBeyondTheDragDistance)
{
    // The press alone selects the item, asks the source's listener and starts the drag state. The
    // windows wait for the distance.
    Press(QPoint(150, RowY(1)));
    EXPECT_TRUE(source->IsDragging());
    EXPECT_EQ(source->GetFirstSelectedItem(), item(*source, 1));
    ASSERT_EQ(sourceNotes.DragCount(TLN_BEGINDRAG), 1);
    EXPECT_EQ(sourceNotes.Last(TLN_BEGINDRAG)->source, source);
    EXPECT_EQ(sourceNotes.Last(TLN_BEGINDRAG)->item, nullptr);
    // A move of exactly the drag distance is still too short; it has to be exceeded.
    MoveTo(QPoint(150 + QApplication::startDragDistance(), RowY(1)));
    EXPECT_EQ(source->GetDragWindow(), nullptr);
    EXPECT_EQ(source->GetDropWindow(), nullptr);
    MoveTo(QPoint(150, RowY(4)));
    ASSERT_NE(source->GetDragWindow(), nullptr);
    ASSERT_NE(source->GetDropWindow(), nullptr);
    EXPECT_TRUE(source->GetDragWindow()->IsLayered());
    // Centred on the cursor; the picture shows the press point at its centre.
    EXPECT_EQ(source->GetDragWindow()->geometry(),
              QRect(source->mapToGlobal(QPoint(150, RowY(4))) - QPoint(160, 160), QSize(320, 320)));
    EXPECT_EQ(qAlpha(source->GetDragWindow()->GetPicture().pixel(160, 160)), 160);
    // Over the source itself, which is no drop target: refused.
    EXPECT_EQ(CursorImage(source->cursor()), CursorImage(TreeListCursor(TreeListCursorKind::DropRefused)));
    EXPECT_FALSE(source->GetDropWindow()->isVisible());

    // Keys and right presses are swallowed while dragging.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(source, &down);
    EXPECT_EQ(source->GetFocusItem(), item(*source, 1));
    SendMouse(source, QEvent::MouseButtonPress, QPoint(150, RowY(0)), Qt::RightButton,
              Qt::LeftButton | Qt::RightButton);
    EXPECT_EQ(source->GetFirstSelectedItem(), item(*source, 1));

    Release(QPoint(150, RowY(4)));
    EXPECT_FALSE(source->IsDragging());
    EXPECT_EQ(source->GetDragWindow(), nullptr);
    EXPECT_EQ(targetNotes.drags.size(), 0u);
}

TEST_F(CTreeListItemDragFixture, RefusedBeginDragStartsNothing)
{
    // The source's own listener can veto the drag at the press. Dragging then never starts, so the
    // later long move creates no window.
    sourceNotes.dragAnswer = [](const TreeListDragNotify&) { return -1; };
    Press(QPoint(150, RowY(1)));
    EXPECT_FALSE(source->IsDragging());
    MoveTo(QPoint(150, RowY(4)));
    EXPECT_EQ(source->GetDragWindow(), nullptr);
}

TEST_F(CTreeListItemDragFixture, TargetIsEnteredOnceAndAskedAtEveryMove)
{
    StartDrag();
    // The first move over the target sends both the enter and the over notification. Later moves
    // inside it send only the over.
    MoveTo(OverTarget(50, RowY(0)));
    EXPECT_EQ(source->GetDropTarget(), target);
    EXPECT_EQ(targetNotes.DragCount(TLN_DRAGENTER), 1);
    ASSERT_EQ(targetNotes.DragCount(TLN_DRAGOVER), 1);
    // This pointer is used up before the next MoveTo, which records another notification and may
    // reallocate the vector.
    const TreeListDragNotify* over = targetNotes.Last(TLN_DRAGOVER);
    EXPECT_EQ(over->hwndFrom, target);
    EXPECT_EQ(over->source, source);
    EXPECT_EQ(over->item, item(*target, 0));
    EXPECT_EQ(target->GetDropHighlightItem(), item(*target, 0));
    EXPECT_EQ(target->GetHoverItem(), item(*target, 0));
    EXPECT_EQ(target->GetHoverRow(), 0);
    EXPECT_EQ(CursorImage(source->cursor()), CursorImage(TreeListCursor(TreeListCursorKind::DropAllowed)));
    // The marker's tip at the target's client left edge, 3 pixels left and 1 up of the
    // row's middle.
    ASSERT_TRUE(source->GetDropWindow()->isVisible());
    const QPoint middle = target->mapToGlobal(QPoint(1, 1 + 9));
    EXPECT_EQ(source->GetDropWindow()->pos(), middle - QPoint(18, 9));
    // Timer 1 expands the hovered item and timer 2 scrolls. These are the intervals for an
    // accepted position; a refused one halves them to 500 and 100.
    EXPECT_EQ(target->GetDropTimerInterval(1), 1000);
    EXPECT_EQ(target->GetDropTimerInterval(2), 200);
    EXPECT_EQ(source->GetDragWindow()->pos(),
              source->mapToGlobal(OverTarget(50, RowY(0))) - QPoint(160, 160));

    MoveTo(OverTarget(60, RowY(2)));
    EXPECT_EQ(targetNotes.DragCount(TLN_DRAGENTER), 1);
    EXPECT_EQ(targetNotes.DragCount(TLN_DRAGOVER), 2);
    EXPECT_EQ(target->GetDropHighlightItem(), item(*target, 2));

    // Between the controls: the target is left.
    MoveTo(QPoint(311, RowY(2)));
    EXPECT_EQ(targetNotes.DragCount(TLN_DRAGLEAVE), 1);
    EXPECT_EQ(source->GetDropTarget(), nullptr);
    EXPECT_EQ(target->GetDropHighlightItem(), nullptr);
    EXPECT_EQ(target->GetHoverRow(), -1);
    EXPECT_EQ(target->GetDropTimerInterval(1), 0);
    EXPECT_FALSE(source->GetDropWindow()->isVisible());
    EXPECT_EQ(CursorImage(source->cursor()), CursorImage(TreeListCursor(TreeListCursorKind::DropRefused)));
}

TEST_F(CTreeListItemDragFixture, RefusedEnterIsAskedAgainAtEveryMove)
{
    targetNotes.dragAnswer = [](const TreeListDragNotify& n) { return n.code == TLN_DRAGENTER ? -1 : 0; };
    StartDrag();
    // A refused target is not remembered as the drop target, so each of the three moves counts as
    // a new enter and no over notification follows.
    for (int i = 0; i < 3; ++i)
        MoveTo(OverTarget(50 + i, RowY(0)));
    EXPECT_EQ(targetNotes.DragCount(TLN_DRAGENTER), 3);
    EXPECT_EQ(targetNotes.DragCount(TLN_DRAGOVER), 0);
    EXPECT_EQ(source->GetDropTarget(), nullptr);
    EXPECT_EQ(CursorImage(source->cursor()), CursorImage(TreeListCursor(TreeListCursorKind::DropRefused)));
    EXPECT_FALSE(source->GetDropWindow()->isVisible());
}

TEST_F(CTreeListItemDragFixture, RefusedOverShortensTheTimersAndStillExpands)
{
    // The enter is accepted and only the position is refused. The hover item is therefore still
    // tracked while the highlight and marker stay away, which lets the user open a branch to reach
    // an acceptable item inside it.
    targetNotes.dragAnswer = [](const TreeListDragNotify& n) { return n.code == TLN_DRAGOVER ? -1 : 0; };
    StartDrag();
    MoveTo(OverTarget(50, RowY(1)));
    EXPECT_EQ(target->GetDropHighlightItem(), nullptr);
    EXPECT_EQ(target->GetHoverItem(), item(*target, 1));
    EXPECT_EQ(target->GetDropTimerInterval(1), 500);
    EXPECT_EQ(target->GetDropTimerInterval(2), 100);
    EXPECT_FALSE(source->GetDropWindow()->isVisible());
    EXPECT_EQ(CursorImage(source->cursor()), CursorImage(TreeListCursor(TreeListCursorKind::DropRefused)));
    target->OnDropTimer(1);
    EXPECT_TRUE(item(*target, 1)->IsExpanded());
    EXPECT_EQ(target->GetDropTimerInterval(1), 0);
}

TEST_F(CTreeListItemDragFixture, ExpandTimerActsOnlyOnTheItemStillUnderTheCursor)
{
    StartDrag();
    MoveTo(OverTarget(50, RowY(1)));
    ASSERT_EQ(target->GetHoverItem(), item(*target, 1));
    // The tests call the timer handler directly instead of waiting for real ticks, so the result
    // doesn't depend on timing.
    target->OnDropTimer(1);
    EXPECT_TRUE(item(*target, 1)->IsExpanded());
    target->OnDropTimer(1); // stopped: a second tick does nothing
    EXPECT_EQ(targetNotes.Count(TLN_ITEMEXPANDED), 1);

    // The hover item changed under the cursor (the timer 2 path): nothing expands.
    target->Expand(item(*target, 1), TreeListExpandCode::Collapse);
    MoveTo(OverTarget(50, RowY(1)));
    // The cursor is still over row 1 while the hover item is now item 0. The handler compares the
    // two, and a mismatch must expand neither.
    target->SetHoverItem(item(*target, 0));
    target->OnDropTimer(1);
    EXPECT_FALSE(item(*target, 1)->IsExpanded());
}

TEST_F(CTreeListItemDragFixture, DropTimersNeverActOnADeletedHoverItem)
{
    StartDrag();
    MoveTo(OverTarget(50, RowY(1)));
    ASSERT_EQ(target->GetDropTimerInterval(1), 1000);
    // The target's parent removes the hovered item and puts a new one at its row.
    ASSERT_TRUE(target->DeleteItem(item(*target, 1)));
    CTreeListItem* fresh = target->InsertItem("fresh", target->GetRootItem(), item(*target, 0));
    // The child makes the new item expandable; without it the check that it stays collapsed would
    // prove nothing.
    target->InsertItem("child", fresh);
    // Deleting the hovered item must clear the hover, the highlight and the expand timer together.
    // Otherwise the next tick would use a dangling pointer or open the new item that took over the
    // row.
    EXPECT_EQ(target->GetHoverItem(), nullptr);
    EXPECT_EQ(target->GetHoverRow(), -1);
    EXPECT_EQ(target->GetDropHighlightItem(), nullptr);
    EXPECT_EQ(target->GetDropTimerInterval(1), 0);
    target->OnDropTimer(1);
    EXPECT_FALSE(fresh->IsExpanded());

    // Deleted by the listener while it is asked about that very item.
    targetNotes.dragAnswer = [&](const TreeListDragNotify& n) {
        if (n.code == TLN_DRAGOVER && n.item == fresh)
            target->DeleteItem(fresh);
        return 0;
    };
    MoveTo(OverTarget(50, RowY(1)));
    // With the new item gone, the rows are item 0 and then the former third item, so row 1 now
    // shows that one. Hover and highlight must both point to it.
    CTreeListItem* now = target->HitTest(QPoint(50, RowY(1)), nullptr, nullptr, nullptr);
    EXPECT_EQ(target->GetHoverItem(), now);
    EXPECT_EQ(target->GetDropHighlightItem(), now);
}

TEST_F(CTreeListItemDragFixture, ScrollTimerScrollsOnTheEdgeRows)
{
    // Makes 33 root items, far more than fit, so that the target can scroll.
    for (int i = 0; i < 30; ++i)
        target->InsertItem(QStringLiteral("more %1").arg(i), target->GetRootItem());
    const int page = target->GetRowsPerPage();
    // Row 3 serves below as a row that is neither the first nor at the bottom edge, which needs a
    // page of more than three rows.
    ASSERT_GT(page, 3);
    StartDrag();
    // The partly shown row below the last whole row.
    MoveTo(OverTarget(50, 1 + 18 * page + 1));
    ASSERT_EQ(target->GetDropTimerInterval(2), 200);
    target->OnDropTimer(2);
    EXPECT_EQ(target->GetScrollPosV(), 1);
    // The cursor hasn't moved, but the content has gone up by one row. The hover must follow to
    // the item now under it: shown row `page` plus a scroll position of 1.
    EXPECT_EQ(target->GetHoverItem(), target->GetItemByRow(page + 1));
    EXPECT_EQ(target->GetDropTimerInterval(1), 0); // no expanding while scrolling
    target->OnDropTimer(2);
    EXPECT_EQ(target->GetScrollPosV(), 2);
    // The first shown row scrolls back up.
    MoveTo(OverTarget(50, RowY(0)));
    target->OnDropTimer(2);
    EXPECT_EQ(target->GetScrollPosV(), 1);
    // A middle row stops the timer.
    MoveTo(OverTarget(50, RowY(3)));
    target->OnDropTimer(2);
    EXPECT_EQ(target->GetScrollPosV(), 1);
    EXPECT_EQ(target->GetDropTimerInterval(2), 0);
}

TEST_F(CTreeListItemDragFixture, DropOnAnItemThenTheTargetIsQuiet)
{
    StartDrag();
    MoveTo(OverTarget(50, RowY(2)));
    // Clears the enter and over from the move, so that only what the release sends is compared.
    targetNotes.drags.clear();
    Release(OverTarget(50, RowY(2)));
    // The release asks about the position once more, then leaves the target and only then reports
    // the drop. The leave clears the target's hover item, so the drop has to carry the item found
    // before it.
    ASSERT_EQ(targetNotes.drags.size(), 3u);
    EXPECT_EQ(targetNotes.drags[0].code, TLN_DRAGOVER);
    EXPECT_EQ(targetNotes.drags[1].code, TLN_DRAGLEAVE);
    EXPECT_EQ(targetNotes.drags[2].code, TLN_DROP);
    EXPECT_EQ(targetNotes.drags[2].item, item(*target, 2));
    EXPECT_EQ(targetNotes.drags[2].source, source);
    EXPECT_FALSE(source->IsDragging());
    EXPECT_EQ(source->GetDragWindow(), nullptr);
    EXPECT_EQ(source->GetDropWindow(), nullptr);
    EXPECT_EQ(source->GetDropTarget(), nullptr);
    EXPECT_EQ(target->GetDropHighlightItem(), nullptr);
    EXPECT_EQ(target->GetHoverItem(), nullptr);
    // The control changes no item on a drop, and its timers no longer run.
    EXPECT_EQ(item(*target, 2)->GetParent(), target->GetRootItem());
    EXPECT_EQ(target->GetDropTimerInterval(1), 0);
    EXPECT_EQ(target->GetDropTimerInterval(2), 0);
}

TEST_F(CTreeListItemDragFixture, DropOnTheEmptyAreaWithDropOnRoot)
{
    target->SetStyle(TLCS_DROPTARGET | TLCS_DROPONROOT);
    StartDrag();
    // With three rows, row 6 at y = 117 is below the last item. The marker then points at the top
    // left corner of the client area instead of at a row.
    MoveTo(OverTarget(50, RowY(6)));
    ASSERT_TRUE(source->GetDropWindow()->isVisible());
    EXPECT_EQ(source->GetDropWindow()->pos(), target->mapToGlobal(QPoint(1, 1)) - QPoint(18, 9));
    EXPECT_EQ(CursorImage(source->cursor()), CursorImage(TreeListCursor(TreeListCursorKind::DropAllowed)));
    Release(OverTarget(50, RowY(6)));
    const TreeListDragNotify* drop = targetNotes.Last(TLN_DROP);
    ASSERT_NE(drop, nullptr);
    // A null item in the drop notification stands for the empty area.
    EXPECT_EQ(drop->item, nullptr);

    // Without DROPONROOT the empty area refuses.
    target->SetStyle(TLCS_DROPTARGET);
    // Removes the drop of the first drag, which would otherwise be counted in the check below. It
    // also ends the life of the `drop` pointer.
    targetNotes.drags.clear();
    StartDrag();
    MoveTo(OverTarget(50, RowY(6)));
    EXPECT_EQ(CursorImage(source->cursor()), CursorImage(TreeListCursor(TreeListCursorKind::DropRefused)));
    Release(OverTarget(50, RowY(6)));
    EXPECT_EQ(targetNotes.DragCount(TLN_DROP), 0);
}

TEST_F(CTreeListItemDragFixture, SelfDropOnTheOwnSelectionDoesNothing)
{
    source->SetStyle(TLCS_DRAGSOURCE | TLCS_DROPTARGET | TLCS_DROPSELF);
    CTreeListItem* s1 = item(*source, 1);
    CTreeListItem* child = source->InsertItem("child", s1);
    // The shown rows are now item 0, item 1, its child and item 2, so the child is at row 2 and
    // item 2 at row 3.
    source->Expand(s1, TreeListExpandCode::Expand);
    source->SelectItem(s1, 1);
    // A press and release without moving: no window; the release evaluates the point.
    Press(QPoint(150, RowY(1)));
    Release(QPoint(150, RowY(1)));
    EXPECT_EQ(sourceNotes.DragCount(TLN_DROP), 0);
    // Even without a move the release enters the source as its own target and leaves it again, but
    // the dragged item itself takes no drop.
    EXPECT_EQ(sourceNotes.DragCount(TLN_DRAGLEAVE), 1);

    // Over a child of the dragged item: the standard arrow and no drop.
    Press(QPoint(150, RowY(1)));
    MoveTo(QPoint(150, RowY(2)));
    // Row 2 is only 18 pixels from the press. The detour to 48 pixels creates the windows even
    // where the drag distance is larger, and coming back close to the press doesn't remove them.
    MoveTo(QPoint(150, RowY(2) + 30));
    MoveTo(QPoint(150, RowY(2)));
    EXPECT_EQ(source->HitTest(QPoint(150, RowY(2)), nullptr, nullptr, nullptr), child);
    EXPECT_EQ(source->cursor().shape(), Qt::ArrowCursor);
    EXPECT_FALSE(source->GetDropWindow()->isVisible());
    Release(QPoint(150, RowY(2)));
    EXPECT_EQ(sourceNotes.DragCount(TLN_DROP), 0);

    // Over another item of its own: asked, and dropped.
    Press(QPoint(150, RowY(1)));
    MoveTo(QPoint(150, RowY(3) + 30));
    MoveTo(QPoint(150, RowY(3)));
    // Item 2 lies outside the dragged selection, so the listener is asked as for any other target.
    EXPECT_EQ(sourceNotes.Last(TLN_DRAGOVER)->item, item(*source, 2));
    Release(QPoint(150, RowY(3)));
    ASSERT_EQ(sourceNotes.DragCount(TLN_DROP), 1);
    EXPECT_EQ(sourceNotes.Last(TLN_DROP)->item, item(*source, 2));
}

TEST_F(CTreeListItemDragFixture, CancelModeAndALostButtonEndTheDrag)
{
    StartDrag();
    MoveTo(OverTarget(50, RowY(0)));
    source->CancelMode();
    EXPECT_FALSE(source->IsDragging());
    EXPECT_EQ(source->GetDragWindow(), nullptr);
    EXPECT_EQ(targetNotes.DragCount(TLN_DRAGLEAVE), 1);
    EXPECT_EQ(targetNotes.DragCount(TLN_DROP), 0);
    EXPECT_EQ(target->GetDropHighlightItem(), nullptr);
    // The release that follows a cancelled drag must not be taken for a drop.
    Release(OverTarget(50, RowY(0)));
    EXPECT_EQ(targetNotes.DragCount(TLN_DROP), 0);

    // A move without the left button: the button went up unheard.
    StartDrag();
    MoveTo(OverTarget(50, RowY(0)));
    SendMouse(source, QEvent::MouseMove, OverTarget(55, RowY(0)), Qt::NoButton, Qt::NoButton);
    EXPECT_FALSE(source->IsDragging());
    // The recorder isn't cleared between the three endings, so the count grows by exactly one
    // leave for each.
    EXPECT_EQ(targetNotes.DragCount(TLN_DRAGLEAVE), 2);

    // Hiding the source ends the drag too.
    StartDrag();
    MoveTo(OverTarget(50, RowY(0)));
    source->hide();
    EXPECT_FALSE(source->IsDragging());
    EXPECT_EQ(targetNotes.DragCount(TLN_DRAGLEAVE), 3);
}

TEST_F(CTreeListItemDragFixture, ATargetDestroyedDuringTheDragIsForgotten)
{
    StartDrag();
    MoveTo(OverTarget(50, RowY(0)));
    ASSERT_EQ(source->GetDropTarget(), target);
    // Deleting the child also takes it out of the window's child list, so the window won't delete
    // it a second time. The drag goes on without a target, and the following move and release
    // cover the place where it was.
    delete target;
    target = nullptr;
    EXPECT_EQ(source->GetDropTarget(), nullptr);
    MoveTo(OverTarget(50, RowY(1)));
    Release(OverTarget(50, RowY(1)));
    EXPECT_FALSE(source->IsDragging());
}

TEST_F(CTreeListItemDragFixture, OneRowDragWindowWithoutTranslucency)
{
    // The drag window takes its translucency from the tip control. This has to be set before the
    // drag, since the window is created during it.
    source->GetTip()->SetLayered(false);
    StartDrag();
    CTLCDragWnd* picture = source->GetDragWindow();
    ASSERT_NE(picture, nullptr);
    EXPECT_FALSE(picture->IsLayered());
    EXPECT_EQ(picture->size(), QSize(source->GetClientRect().width(), source->GetRowHeight()));
    // Here the window sits beside the cursor, 20 pixels right and 4 down, instead of being centred
    // on it.
    EXPECT_EQ(picture->pos(), source->mapToGlobal(QPoint(150, RowY(4))) + QPoint(20, 4));
    EXPECT_TRUE(picture->GetPicture().isNull());
}

TEST_F(CTreeListItemDragFixture, LosingTheActivationCancelsTheDrag)
{
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
    // Some platforms never activate a window, and a loss of activation can't be tested there.
    if (!window.isActiveWindow())
        GTEST_SKIP() << "the platform activates no window";
    StartDrag();
    MoveTo(OverTarget(50, RowY(0)));
    QApplication::processEvents();
    ASSERT_TRUE(source->IsDragging()); // the drag's own windows never take the activation
    QWidget elsewhere;
    elsewhere.show();
    QApplication::setActiveWindow(&elsewhere);
    QApplication::processEvents();
    EXPECT_FALSE(source->IsDragging());
    EXPECT_EQ(source->GetDragWindow(), nullptr);
    EXPECT_EQ(targetNotes.DragCount(TLN_DRAGLEAVE), 1);
}

TEST(CTreeListItemDrag, LosingTheActivationEndsAHeaderWidthChange)
{
    QWidget window;
    CTreeListCtrl* ctrl = new CTreeListCtrl(&window);
    SetUpControl(*ctrl, TLCS_SHOWHEADER);
    ctrl->InsertColumn("A");
    ctrl->SetColumnWidth(0, 100);
    window.show();
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
    if (!window.isActiveWindow())
        GTEST_SKIP() << "the platform activates no window";
    CTreeListHeaderCtrl* header = ctrl->GetHeader();
    int x = 0;
    // Scans for the first x that hits the divider rather than assuming how wide its grip zone is
    // around the column's edge at 100. If none is found, x stops at 200 and the assertion below
    // fails.
    while (x < 200 && !header->HitTestDivider(QPoint(x, 5), nullptr, nullptr))
        ++x;
    ASSERT_LT(x, 200);
    SendMouse(header, QEvent::MouseButtonPress, QPoint(x, 5), Qt::LeftButton, Qt::LeftButton);
    ASSERT_TRUE(header->IsSizing());
    QWidget elsewhere;
    elsewhere.show();
    QApplication::setActiveWindow(&elsewhere);
    QApplication::processEvents();
    // No release is sent, so only the lost activation can have ended the width change.
    EXPECT_FALSE(header->IsSizing());
}
