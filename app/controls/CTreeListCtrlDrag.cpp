// Item drag-and-drop of the tree-list control: the source follows the held left button,
// shows the drag picture and the drop marker, and asks the control under the cursor
// (found among the live controls by screen rectangle) through that control's listener;
// the target's listener moves or copies the items itself on TLN_DROP. A drop target
// expands the item held under the cursor and scrolls at its first and last shown rows.
#include "app/controls/CTLCDragWnd.h"
#include "app/controls/CTreeListCtrl.h"
#include "app/controls/CTreeListTipCtrl.h"
#include "app/controls/TreeListArt.h"
#include "foundation/log/Log.h"

#include <QApplication>
#include <QTimerEvent>
#include <algorithm>
#include <cstdlib>
#include <exception>

namespace {

// Half the side, in pixels, of the square drag window: DragMove creates it 320 by 320 with the
// cursor at its centre.
constexpr int kDragHalf = 160;
// Timer periods in milliseconds. EvaluateDrop picks the shorter of each pair when the point was
// refused, so a refusing item still expands and scrolls the target, at twice the pace.
constexpr int kExpandPeriod = 1000;
constexpr int kExpandPeriodRefused = 500;
constexpr int kScrollPeriod = 200;
constexpr int kScrollPeriodRefused = 100;

// Results of evaluating a point over a drop target.
constexpr int kRefused = 0;
// The drop would change nothing, as over the dragged selection itself: the cursor is a plain arrow
// instead of the refusal sign, and Drop sends no TLN_DROP.
constexpr int kNothing = 1;
constexpr int kOnItem = 2;
constexpr int kOnEmpty = 3;

} // namespace

// Asks this control's own listener, so the source calls it on the target to reach the target's
// listener. Callers read a negative answer as a refusal and anything else as consent; with no
// listener, or one that throws, the answer is 0 and therefore counts as consent. Exceptions stop
// here and do not unwind through the drag code.
int CTreeListCtrl::NotifyDrag(int code, CTreeListCtrl* source, CTreeListItem* item)
{
    if (m_pListener == nullptr)
        return 0;
    TreeListDragNotify notify;
    notify.hwndFrom = this;
    notify.idFrom = m_nId;
    notify.code = code;
    notify.source = source;
    notify.item = item;
    try {
        return m_pListener->OnTreeListDragNotify(notify);
    } catch (const std::exception& e) {
        LOG_ERROR("listener failed on drag code %d: %s", code, e.what());
    } catch (...) {
        LOG_ERROR("listener failed on drag code %d", code);
    }
    return 0;
}

// Only arms the drag: the windows appear in DragMove once the cursor has gone far enough from the
// point stored here. Returns false, with no state changed, if the control is no drag source or its
// listener refuses.
bool CTreeListCtrl::TryStartDrag(QPoint point)
{
    if (!(m_dwStyle & TLCS_DRAGSOURCE))
        return false;
    if (NotifyDrag(TLN_BEGINDRAG, this, nullptr) < 0)
        return false;
    m_bDragging = true;
    m_ptDragStart = point;
    m_dragOffset = QPoint(-kDragHalf, -kDragHalf);
    return true;
}

// Works at any stage of a drag, including before the threshold was passed, when neither window
// exists. DragMove takes a null m_pDropWnd as a sign that the drag ended during a listener call.
void CTreeListCtrl::DestroyDragWindows()
{
    if (m_pDragWnd != nullptr)
        m_pDragWnd->hide();
    if (m_pDropWnd != nullptr)
        m_pDropWnd->Hide();
    m_pDragWnd.reset();
    m_pDropWnd.reset();
}

void CTreeListCtrl::SetDragCursor(int result)
{
    if (result == kNothing)
        setCursor(Qt::ArrowCursor);
    else if (result == kOnItem || result == kOnEmpty)
        setCursor(TreeListCursor(TreeListCursorKind::DropAllowed));
    else
        setCursor(TreeListCursor(TreeListCursorKind::DropRefused));
}

// Handles one mouse move of the source: creates the windows on the first move past the threshold,
// settles which control is the target, has it evaluate the point and then sets cursor and marker
// from the result. Each listener call may run code that ends the drag, hence the checks of the
// state after them.
void CTreeListCtrl::DragMove(QPoint point)
{
    const QPoint global = mapToGlobal(point);
    if (m_pDragWnd == nullptr) {
        const int distance = QApplication::startDragDistance();
        // Both axes must stay within the distance for the move to be ignored. With a distance of
        // 10, a move of 10 right and 4 down does nothing, while 11 right starts the drag picture.
        if (std::abs(point.x() - m_ptDragStart.x()) <= distance &&
            std::abs(point.y() - m_ptDragStart.y()) <= distance)
            return;
        m_pDragWnd = std::make_unique<CTLCDragWnd>(this);
        m_pDragWnd->Create(QRect(global - QPoint(kDragHalf, kDragHalf), QSize(2 * kDragHalf, 2 * kDragHalf)));
        m_pDragWnd->show();
        if (m_pDragWnd->IsLayered())
            m_pDragWnd->RenderLayered();
        m_pDropWnd = std::make_unique<CTLCDropWnd>(this);
        m_pDropWnd->Create();
    }
    // A layered window is centred on the cursor by the offset of -160, -160; a plain one is kept
    // 20 right and 4 below, so that it does not cover the point being aimed at.
    m_pDragWnd->move(m_pDragWnd->IsLayered() ? global + m_dragOffset : global + QPoint(20, 4));

    CTreeListCtrl* under = ControlAt(global);
    if (under == nullptr) {
        if (m_pDropTarget != nullptr)
            m_pDropTarget->LeaveDrop(this);
        m_pDropTarget = nullptr;
        SetDragCursor(kRefused);
        m_pDropWnd->Hide();
        return;
    }
    // The old target hears TLN_DRAGLEAVE and drops its highlight and timers before the new one is
    // asked to enter, so two controls do not show drop state for one drag.
    if (m_pDropTarget != nullptr && m_pDropTarget != under) {
        m_pDropTarget->LeaveDrop(this);
        m_pDropTarget = nullptr;
    }
    // A target that refused is asked again at every move; one that accepted, once.
    if (m_pDropTarget == nullptr && (under->m_dwStyle & TLCS_DROPTARGET) &&
        under->NotifyDrag(TLN_DRAGENTER, this, nullptr) >= 0)
        m_pDropTarget = under;
    // The listeners may have ended the drag meanwhile.
    if (!m_bDragging || m_pDropWnd == nullptr)
        return;
    CTreeListCtrl* target = m_pDropTarget.data();
    if (target == nullptr) {
        SetDragCursor(kRefused);
        m_pDropWnd->Hide();
        return;
    }
    CTreeListItem* item = nullptr;
    const int result = target->EvaluateDrop(target->mapFromGlobal(global), this, &item);
    // EvaluateDrop asks the target's listener, which may cancel the drag or change the target. The
    // result and the item are then out of date, and the marker window may already be destroyed.
    if (!m_bDragging || m_pDropWnd == nullptr || m_pDropTarget != target)
        return;
    SetDragCursor(result);
    QRect row;
    // The marker sits at the left edge of the target's client area, halfway down the row: a row
    // top of 40 with a height of 20 puts it at 50, in the target's coordinates before mapping to
    // the screen.
    if (result == kOnItem && target->GetItemRect(item, row)) {
        m_pDropWnd->ShowAt(target->mapToGlobal(QPoint(target->m_rcClient.left(), 0)).x(),
                           target->mapToGlobal(QPoint(0, row.top() + target->m_nRowHeight / 2)).y());
    } else if (result == kOnEmpty) {
        const QPoint corner = target->mapToGlobal(target->m_rcClient.topLeft());
        m_pDropWnd->ShowAt(corner.x(), corner.y());
    } else {
        m_pDropWnd->Hide();
    }
}

// Tells whether the item is selected or lies below a selected item on the level of the first
// selected one. The climb stops at that level: with the first selection on level 1, an item on
// level 3 goes up two parents, and that ancestor is looked up. This keeps a branch from being
// dropped into itself. With nothing selected, the answer is false.
bool CTreeListCtrl::InDraggedSelection(const CTreeListItem* item) const
{
    const CTreeListItem* first = GetFirstSelectedItem();
    const CTreeListItem* at = item;
    if (first != nullptr) {
        while (at != nullptr && at->GetLevel() > first->GetLevel())
            at = at->GetParent();
    }
    const auto selected = [this](const CTreeListItem* candidate) {
        return std::find(m_selection.begin(), m_selection.end(), candidate) != m_selection.end();
    };
    return selected(item) || (at != nullptr && selected(at));
}

// Runs on the target with a point in its own coordinates and returns one of the four results, with
// the item under the point in the out parameter. It also updates the highlight, the hover item and
// the timers, so a caller that only wants the answer must clear that state afterwards, as Drop
// does through LeaveDrop.
int CTreeListCtrl::EvaluateDrop(QPoint point, CTreeListCtrl* source, CTreeListItem** item)
{
    m_ptDropCursor = mapToGlobal(point);
    CTreeListItem* hit = HitTest(point, nullptr, nullptr, nullptr);
    // Remembered so that a deletion made by the listener during TLN_DRAGOVER can be noticed; the
    // pointer from the first hit test could then refer to a destroyed item.
    const int deletions = m_nDeletions;
    int result = kRefused;
    const bool target = (m_dwStyle & TLCS_DROPTARGET) != 0;
    if (source != this) {
        if (target && hit != nullptr)
            result = NotifyDrag(TLN_DRAGOVER, source, hit) < 0 ? kRefused : kOnItem;
        else if (hit == nullptr)
            result = target && (m_dwStyle & TLCS_DROPONROOT) ? kOnEmpty : kRefused;
    } else if (!target || !(m_dwStyle & TLCS_DROPSELF)) {
        result = kNothing;
    } else if (hit == nullptr) {
        // With nothing selected nothing is dragged: there is nothing to do.
        const CTreeListItem* first = GetFirstSelectedItem();
        // A drop on the empty area means a move to the root level, which is pointless if the first
        // selected item already is a child of the root.
        result = (m_dwStyle & TLCS_DROPONROOT) && first != nullptr && first->GetParent() != m_pRoot.get()
                     ? kOnEmpty
                     : kNothing;
    } else if (InDraggedSelection(hit)) {
        result = kNothing;
    } else {
        result = NotifyDrag(TLN_DRAGOVER, source, hit) < 0 ? kRefused : kOnItem;
    }
    // The listener may have deleted items while it was asked: take the item anew.
    if (deletions != m_nDeletions) {
        hit = HitTest(point, nullptr, nullptr, nullptr);
        if (result == kOnItem && hit == nullptr)
            result = kRefused;
    }
    if (item != nullptr)
        *item = hit;
    if (result == kRefused || result == kOnItem) {
        // A refused item is not highlighted but is still remembered as hovered, because the expand
        // timer acts only on the hovered item.
        m_pDropHighlight = result == kOnItem ? hit : nullptr;
        m_pHoverItem = hit;
        m_nHoverRow = hit != nullptr ? GetRowOfItem(hit) : -1;
        update();
        if (m_dwStyle & TLCS_TREECOLUMN) {
            m_nScrollPeriod = result == kRefused ? kScrollPeriodRefused : kScrollPeriod;
            m_nExpandPeriod = result == kRefused ? kExpandPeriodRefused : kExpandPeriod;
            // Starting a running timer restarts it, so each evaluated move begins the wait anew:
            // an accepted item expands only after the cursor has rested for 1000 ms.
            m_scrollTimer.start(m_nScrollPeriod, this);
            m_expandTimer.start(m_nExpandPeriod, this);
        }
    } else {
        ClearDropState();
    }
    return result;
}

void CTreeListCtrl::ClearDropState()
{
    m_pDropHighlight = nullptr;
    m_pHoverItem = nullptr;
    m_nHoverRow = -1;
    // Once the drag has left, nothing is held over the control: its timers stop.
    m_expandTimer.stop();
    m_scrollTimer.stop();
    update();
}

void CTreeListCtrl::LeaveDrop(CTreeListCtrl* source)
{
    NotifyDrag(TLN_DRAGLEAVE, source, nullptr);
    ClearDropState();
}

// Ends the drag on button release. The windows go first; the point is then evaluated once more, so
// the drop follows the current items and not the last move. The target gets TLN_DRAGLEAVE before
// TLN_DROP, which also stops the timers that the evaluation has just started.
void CTreeListCtrl::Drop(QPoint point)
{
    DestroyDragWindows();
    const QPoint global = mapToGlobal(point);
    if (CTreeListCtrl* under = ControlAt(global)) {
        QPointer<CTreeListCtrl> target(under);
        CTreeListItem* item = nullptr;
        const int result = under->EvaluateDrop(under->mapFromGlobal(global), this, &item);
        // Taken after the evaluation and compared after LeaveDrop: if the listener deletes items
        // on hearing the leave, the item pointer may be stale and must not be passed on.
        const int deletions = target != nullptr ? target->m_nDeletions : 0;
        if (target != nullptr)
            target->LeaveDrop(this);
        if (target != nullptr && (result == kOnItem || result == kOnEmpty)) {
            if (result == kOnItem && deletions != target->m_nDeletions)
                LOG_ERROR("the drop target's items changed before the drop; nothing is dropped");
            else
                target->NotifyDrag(TLN_DROP, this, result == kOnItem ? item : nullptr);
        }
    }
    m_pDropTarget = nullptr;
    m_bDragging = false;
    unsetCursor();
}

// Gives the drag up without TLN_DROP; a target that had accepted the drag still hears that it
// left.
void CTreeListCtrl::CancelDrag()
{
    DestroyDragWindows();
    if (m_pDropTarget != nullptr)
        m_pDropTarget->LeaveDrop(this);
    m_pDropTarget = nullptr;
    m_bDragging = false;
    unsetCursor();
}

void CTreeListCtrl::CancelMode()
{
    if (m_bDragging)
        CancelDrag();
    if (m_bCaptured)
        m_bCaptured = false;
}

int CTreeListCtrl::GetDropTimerInterval(int id) const
{
    if (id == 1)
        return m_expandTimer.isActive() ? m_nExpandPeriod : 0;
    if (id == 2)
        return m_scrollTimer.isActive() ? m_nScrollPeriod : 0;
    return 0;
}

// Id 1 is the expand timer and id 2 the scroll timer. Both test the screen point saved by the last
// EvaluateDrop, mapped back into the control, since no mouse move need have happened since.
void CTreeListCtrl::OnDropTimer(int id)
{
    const QPoint point = mapFromGlobal(m_ptDropCursor);
    if (id == 1 && m_expandTimer.isActive()) {
        // The timer repeats by itself; stopping it makes the expansion happen once per rest of the
        // cursor.
        m_expandTimer.stop();
        CTreeListItem* item = HitTest(point, nullptr, nullptr, nullptr);
        if (item != nullptr && item == m_pHoverItem)
            Expand(item, TreeListExpandCode::Expand, m_nFocusColumn);
    } else if (id == 2 && m_scrollTimer.isActive()) {
        const int row = GetRowOfItem(HitTest(point, nullptr, nullptr, nullptr));
        const int first = GetScrollPosV();
        const int page = GetRowsPerPage();
        int step = 0;
        // With first 5 and page 10, row 5 scrolls up and row 15 or beyond scrolls down, while rows
        // 6 to 14 stop the timer until the next evaluation. Row 0 cannot scroll up any further.
        if (row >= 0 && row == first && row != 0)
            step = -1;
        else if (row >= 0 && row >= first + page)
            step = 1;
        if (step == 0) {
            m_scrollTimer.stop();
            return;
        }
        // The rows shift under a resting cursor, so a wait begun for the former item must not
        // expand its successor. The hover item is then taken anew, and the marker is hidden
        // because its row has moved.
        m_expandTimer.stop();
        ScrollRows(step);
        m_pHoverItem = HitTest(point, nullptr, nullptr, nullptr);
        m_nHoverRow = m_pHoverItem != nullptr ? GetRowOfItem(m_pHoverItem) : -1;
        update();
        if (m_bDragging && m_pDropWnd != nullptr)
            m_pDropWnd->Hide();
    }
}

void CTreeListCtrl::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_expandTimer.timerId())
        OnDropTimer(1);
    else if (event->timerId() == m_scrollTimer.timerId())
        OnDropTimer(2);
    else
        QWidget::timerEvent(event);
}

void CTreeListCtrl::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A hidden control can no longer hear the button go up.
    if (m_bDragging)
        CancelMode();
}
