/*
 * Keeps a tree of items shown as rows in columns, and turns mouse, wheel and key input into
 * selection, scrolling, expanding, checking, locking, editing and dragging. Inserting, deleting
 * and expanding correct the item and row counts up the parent chain, then RecalcLayout refits the
 * header and scroll bars. Geometry and hit testing build on the row height, the displayed columns
 * and the two scroll positions. Notify tells one listener of changes, and an answer of -1 stops
 * those that ask first. Columns are named by their index in m_columns; m_order lists the displayed
 * ones from left to right.
 */
#include "app/controls/CTreeListCtrl.h"

#include "app/controls/CTLCDragWnd.h"
#include "app/controls/CTreeListEditors.h"
#include "app/controls/CTreeListHeaderCtrl.h"
#include "app/controls/CTreeListTipCtrl.h"
#include "app/controls/TreeListPainter.h"
#include "app/controls/TreeListWalk.h"
#include "foundation/log/Log.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <exception>

namespace {

// Qt reports wheel turns in eighths of a degree; one notch of a common wheel is 15 degrees, so
// 120.
constexpr int kWheelStep = 120;

// Climbs from the item to the root. The top counts as part of its own subtree, and a null item is
// in none, so callers can pass pointers that may be unset.
bool IsInSubtree(const CTreeListItem* item, const CTreeListItem* top)
{
    for (const CTreeListItem* at = item; at != nullptr; at = at->GetParent()) {
        if (at == top)
            return true;
    }
    return false;
}

bool HasChildren(const CTreeListItem* item)
{
    return item->GetChild() != nullptr;
}

// Expanded once and found empty: nothing to expand or collapse.
bool IsSpentEmpty(const CTreeListItem* item)
{
    return (item->m_dwState & TLIS_EXPANDEDONCE) != 0 && !HasChildren(item);
}

// Adds up the rows the children take when their parent is open. It does not look at the parent's
// own state, so Expand can ask for the sum while the item is still collapsed.
int SumChildrenVisible(const CTreeListItem* item)
{
    int sum = 0;
    for (const CTreeListItem* child = item->GetChild(); child != nullptr; child = child->GetNextSibling())
        sum += child->GetVisibleCount();
    return sum;
}

// Every live control, for finding the drop target under the cursor.
std::vector<CTreeListCtrl*>& Registry()
{
    static std::vector<CTreeListCtrl*> controls;
    return controls;
}

} // namespace

// Searches from the newest control to the oldest. The first visible control whose rectangle holds
// the point decides the answer: if a child window such as the header covers that spot, the result
// is null and the search does not go on to older controls.
CTreeListCtrl* CTreeListCtrl::ControlAt(QPoint global)
{
    const std::vector<CTreeListCtrl*>& controls = Registry();
    for (auto at = controls.rbegin(); at != controls.rend(); ++at) {
        CTreeListCtrl* control = *at;
        if (!control->isVisible())
            continue;
        const QPoint local = control->mapFromGlobal(global);
        if (!control->rect().contains(local))
            continue;
        // The header and the editors are windows of their own; the scroll bars belong to
        // the control.
        QWidget* child = control->childAt(local);
        if (child != nullptr && child != control->m_pHBar && child != control->m_pVBar &&
            !control->m_pHBar->isAncestorOf(child) && !control->m_pVBar->isAncestorOf(child))
            return nullptr;
        return control;
    }
    return nullptr;
}

CTreeListCtrl::CTreeListCtrl(QWidget* parent, int id)
    : QWidget(parent), m_nId(id), m_pRoot(std::make_unique<CTreeListItem>(1))
{
    // The root is no row itself. It has to count as expanded, because AdjustCounts stops passing
    // on row changes at the first collapsed item, and no top-level item would then reach the
    // root's row count.
    m_pRoot->m_dwState |= TLIS_EXPANDED | TLIS_EXPANDEDONCE;
    m_pItemImages = &TreeListDefaultItemImages();
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);

    m_pHeader = new CTreeListHeaderCtrl(this);
    m_pTip = new CTreeListTipCtrl(this);
    m_pStatic = new CTreeListStaticCtrl(this);
    m_pEdit = new CTreeListEditCtrl(this);
    m_pCombo = new CTreeListComboCtrl(this);
    m_pStatic->hide();
    m_pEdit->hide();
    m_pCombo->hide();

    m_pHBar = new QScrollBar(Qt::Horizontal, this);
    m_pVBar = new QScrollBar(Qt::Vertical, this);
    m_pHBar->setRange(0, 0);
    m_pVBar->setRange(0, 0);
    m_pHBar->hide();
    m_pVBar->hide();
    m_pHBar->setSingleStep(1);
    m_pVBar->setSingleStep(1);
    // The header scrolls sideways with the rows, so both are repainted.
    QObject::connect(m_pHBar, &QScrollBar::valueChanged, this, [this](int) {
        m_pHeader->update();
        update();
    });
    // RecalcScrollBars keeps the vertical bar for as long as the position is above 0, even when
    // the rows would fit. The return to the top is therefore the moment to lay out again and drop
    // it. The m_bInLayout test keeps range changes made by the layout itself from starting another
    // one.
    QObject::connect(m_pVBar, &QScrollBar::valueChanged, this, [this](int value) {
        // Back at the top with every row fitting: the bar is no longer needed.
        if (!m_bInLayout && value == m_pVBar->minimum() && m_nRowHeight > 0 &&
            m_rcClient.height() / m_nRowHeight >= GetShownItemCount())
            RecalcLayout();
        update();
    });

    // The editing keys and the presses that end an edit reach the control first.
    for (QObject* watched :
         std::initializer_list<QObject*>{m_pStatic, m_pEdit, m_pCombo, m_pHeader, m_pHBar, m_pVBar})
        watched->installEventFilter(this);

    // The font comes first because it sets the row height that the layout divides and multiplies
    // by. Both need the header and the tip, and the layout needs the scroll bars, so they run
    // after the child widgets are made.
    UpdateFont();
    RecalcLayout();
    Registry().push_back(this);
}

CTreeListCtrl::~CTreeListCtrl()
{
    // Leaving the registry first means ControlAt can no longer hand this control out as a drop
    // target while it is being taken apart.
    std::erase(Registry(), this);
    // The child widgets are deleted by the QWidget base after this destructor has run, so they
    // must not send events to a filter whose members are gone.
    for (QObject* watched :
         std::initializer_list<QObject*>{m_pStatic, m_pEdit, m_pCombo, m_pHeader, m_pHBar, m_pVBar})
        watched->removeEventFilter(this);
    // The parent may be gone already: nothing is announced while the control is torn down.
    m_pListener = nullptr;
    m_expandTimer.stop();
    m_scrollTimer.stop();
    DestroyDragWindows();
    if (m_pDropTarget != nullptr)
        m_pDropTarget->ClearDropState();
    m_bDragging = false;
    m_pBackup.reset();
    m_bEditing = false;
    ++m_nDeleting;
    m_selection.clear();
    m_pFocusItem = nullptr;
    m_pEditItem = m_pDropHighlight = m_pHoverItem = nullptr;
    --m_nDeleting;
}

// Returns the listener's answer, or 0 when there is no listener or it throws. Callers treat only
// -1 as a refusal, so a failing listener lets the action go ahead. Exceptions end here because Qt
// does not support letting them pass through its event handling. A negative column is reported as
// 0.
int CTreeListCtrl::Notify(int code, CTreeListItem* item, int column)
{
    if (m_pListener == nullptr)
        return 0;
    TreeListNotify notify;
    notify.hwndFrom = this;
    notify.idFrom = m_nId;
    notify.code = code;
    notify.item = item;
    notify.column = column < 0 ? 0 : column;
    try {
        return m_pListener->OnTreeListNotify(notify);
    } catch (const std::exception& e) {
        LOG_ERROR("listener failed on code %d: %s", code, e.what());
    } catch (...) {
        LOG_ERROR("listener failed on code %d", code);
    }
    return 0;
}

bool CTreeListCtrl::IsSelfOrChild(const QWidget* widget) const
{
    for (const QWidget* at = widget; at != nullptr; at = at->parentWidget()) {
        if (at == this)
            return true;
    }
    return false;
}

// Guards the methods that change the tree. m_nDeleting is above 0 only while DeleteSubtree goes
// through its list of collected item pointers; an insertion, a deletion or an expansion by the
// listener at that time would make the list or the counts wrong.
bool CTreeListCtrl::StructureLocked() const
{
    if (m_nDeleting == 0)
        return false;
    LOG_ERROR("the tree cannot change while deleted items are announced");
    return true;
}

// ---- style and columns -------------------------------------------------------------

uint32_t CTreeListCtrl::SetStyle(uint32_t style)
{
    const uint32_t previous = m_dwStyle;
    m_dwStyle = style;
    // Only the three named header flags are cleared; the header's others pass through unchanged.
    // Shown and drag-drop are then set again from the style, while kFlag2 stays off.
    uint32_t flags = m_pHeader->GetFlags() & ~(CTreeListHeaderCtrl::kShown | CTreeListHeaderCtrl::kFlag2 |
                                               CTreeListHeaderCtrl::kDragDrop);
    if (style & TLCS_SHOWHEADER)
        flags |= CTreeListHeaderCtrl::kShown;
    if (style & TLCS_HEADERDRAGDROP)
        flags |= CTreeListHeaderCtrl::kDragDrop;
    m_pHeader->SetFlags(flags);
    RecalcLayout();
    update();
    return previous;
}

bool CTreeListCtrl::InsertColumn(const QString& caption, uint32_t format)
{
    try {
        auto column = std::make_unique<CTreeListColumnInfo>();
        column->m_dwFormat = format;
        column->m_strCaption = caption;
        // The new column's index is its place in m_columns. A hidden column gets an index too but
        // is left out of m_order, so it takes no width and cannot be hit or scrolled to.
        const int index = GetColumnCount();
        m_columns.push_back(std::move(column));
        if ((format & TLCF_HIDDEN) == 0)
            m_order.push_back(index);
        if ((format & TLCF_SORTMARK) && (format & (TLCF_SORTUP | TLCF_SORTDOWN)))
            m_sortColumns.push_back(index);
    } catch (const std::exception& e) {
        LOG_ERROR("cannot add a column: %s", e.what());
        return false;
    }
    RecalcLayout();
    update();
    return true;
}

CTreeListColumnInfo* CTreeListCtrl::GetColumnInfo(int column)
{
    if (column < 0 || column >= GetColumnCount())
        return nullptr;
    return m_columns[static_cast<size_t>(column)].get();
}

const CTreeListColumnInfo* CTreeListCtrl::GetColumnInfo(int column) const
{
    if (column < 0 || column >= GetColumnCount())
        return nullptr;
    return m_columns[static_cast<size_t>(column)].get();
}

bool CTreeListCtrl::IsColumnDisplayed(int column) const
{
    return std::find(m_order.begin(), m_order.end(), column) != m_order.end();
}

int CTreeListCtrl::GetColumnsWidth() const
{
    int width = 0;
    for (int column : m_order)
        width += m_columns[static_cast<size_t>(column)]->m_nWidth;
    return width;
}

// The 6 extra pixels are the margin around the text; FitColumnWidth adds the same 6 to the cell
// texts.
int CTreeListCtrl::GetTextWidth(const QString& text) const
{
    return QFontMetrics(font()).horizontalAdvance(text) + 6;
}

// Returns the widest need among the shown rows, never less than the start value. Rows under a
// collapsed item are not measured, so a column fitted before an item opens may be too narrow
// afterwards. For column 0 the indent, boxes and image are added with the same slot widths that
// GetLabelOffset uses; a change to one must be made in the other.
int CTreeListCtrl::FitColumnWidth(int column, int start) const
{
    int width = start;
    const QFontMetrics metrics(font());
    for (CTreeListItem* item = m_pRoot->GetChild(); item != nullptr; item = TreeListNextVisible(item)) {
        const QString* text = item->GetItemText(column);
        int need = (text != nullptr ? metrics.horizontalAdvance(*text) : 0) + 6 + 2;
        if (column == 0) {
            if (m_dwStyle & TLCS_TREECOLUMN) {
                // An item on level 1 gets no indent, one on level 2 gets one kIndent; lines or
                // buttons add one more on each level.
                need += kIndent * item->GetLevel() - kIndent;
                if (m_dwStyle & (TLCS_TREELINES | TLCS_BUTTONS))
                    need += kIndent;
            }
            if ((m_dwStyle & TLCS_CHECKBOXES) && (item->m_dwState & TLIS_SHOWCHECK))
                need += 16;
            if ((m_dwStyle & TLCS_LOCKBOXES) && (item->m_dwState & TLIS_SHOWLOCK))
                need += 8;
            if ((m_dwStyle & TLCS_IMAGES) && (item->m_dwState & TLIS_SHOWIMAGE))
                need += 16;
            if (m_dwStyle & (TLCS_LOCKBOXES | TLCS_IMAGES))
                need += 2;
        }
        width = std::max(width, need);
    }
    return width;
}

// Takes a width in pixels or one of four negative codes. With -1 and -3 the column is fitted to
// the shown rows, starting from the minimum; with -2 and -4 the caption counts as well, at its
// text width plus 6 plus 4. The limits are applied after that, so a fitted width obeys them too.
// Returns -1 for an unknown column, otherwise 0.
int CTreeListCtrl::SetColumnWidth(int column, int width, int minimum, int maximum)
{
    CTreeListColumnInfo* info = GetColumnInfo(column);
    if (info == nullptr) {
        LOG_ERROR("no column %d", column);
        return -1;
    }
    if (width == -1 || width == -3)
        width = FitColumnWidth(column, minimum);
    else if (width == -2 || width == -4)
        width = FitColumnWidth(column, GetTextWidth(info->m_strCaption) + 4);
    minimum = std::max(minimum, 0);
    maximum = std::max(maximum, 0);
    width = std::max(width, minimum);
    // A maximum of 0 means no limit. One below the minimum is raised to it: with minimum 50 and
    // maximum 30, both become 50 and so does the width.
    if (maximum != 0) {
        maximum = std::max(maximum, minimum);
        width = std::min(width, maximum);
    }
    info->m_nMinWidth = minimum;
    info->m_nMaxWidth = maximum;
    info->m_nWidth = width;
    RecalcLayout();
    update();
    return 0;
}

// ---- items -------------------------------------------------------------------------

void CTreeListCtrl::AdjustCounts(CTreeListItem* from, int totalDelta, int visibleDelta)
{
    bool shownChain = true;
    for (CTreeListItem* at = from; at != nullptr; at = at->m_pParent) {
        at->m_nTotal += totalDelta;
        if (shownChain && at->IsExpanded() && visibleDelta != 0) {
            at->m_nVisible += visibleDelta;
            if (at->m_pParent != nullptr)
                at->m_pParent->DropChildIndex(); // its row offsets moved
        } else {
            shownChain = false;
        }
    }
}

// Returns the new item, which the tree owns, or null on failure. A first child is owned by its
// parent's m_pChild and a later sibling by the m_pNext of the one before it; m_pPrev, m_pLastChild
// and m_pParent are plain pointers back. The parent is not checked to belong to this control.
CTreeListItem* CTreeListCtrl::InsertItem(const QString& text, CTreeListItem* parent,
                                         TreeListInsertAfter after)
{
    if (parent == nullptr) {
        LOG_ERROR("no parent item");
        return nullptr;
    }
    if (StructureLocked())
        return nullptr;
    std::unique_ptr<CTreeListItem> owned;
    try {
        // The item is created before any link is touched, so a failed allocation leaves the tree
        // as it was.
        owned = std::make_unique<CTreeListItem>(GetColumnCount());
    } catch (const std::exception& e) {
        LOG_ERROR("cannot create an item: %s", e.what());
        return nullptr;
    }
    CTreeListItem* item = owned.get();
    item->m_pParent = parent;
    item->m_nLevel = parent->m_nLevel + 1;
    item->SetItemText(0, text);
    // A new item takes over a checked or locked state. The test compares the whole mask, so a
    // parent that holds more than the one bit, such as one with differently locked children,
    // passes nothing on.
    if ((parent->m_dwState & TLIS_CHECKMASK) == TLIS_CHECKED)
        item->m_dwState = (item->m_dwState & ~TLIS_CHECKMASK) | TLIS_CHECKED;
    if ((parent->m_dwState & TLIS_LOCKMASK) == TLIS_LOCKED)
        item->m_dwState = (item->m_dwState & ~TLIS_LOCKMASK) | TLIS_LOCKED;

    // Where among the siblings: first, last, or after a child of this parent (an item
    // that is not one puts the new item first).
    CTreeListItem* afterItem = nullptr;
    bool first = false;
    if (const auto* pos = std::get_if<TreeListPos>(&after)) {
        first = *pos == TreeListPos::First;
    } else {
        afterItem = std::get<CTreeListItem*>(after);
        if (afterItem == nullptr || afterItem->m_pParent != parent) {
            afterItem = nullptr;
            first = true;
        }
    }
    const bool last = !first && afterItem == nullptr;

    // With no children yet, the wanted position does not matter: the item becomes both first and
    // last.
    if (parent->m_pChild == nullptr) {
        parent->m_pChild = std::move(owned);
        parent->m_pLastChild = item;
    } else if (last) {
        CTreeListItem* tail = parent->m_pLastChild;
        item->m_pPrev = tail;
        tail->m_pNext = std::move(owned);
        parent->m_pLastChild = item;
    } else if (first) {
        // The old first child is moved into the new item before the new item moves into m_pChild.
        // The other way round, the assignment would free the whole old chain of siblings.
        owned->m_pNext = std::move(parent->m_pChild);
        owned->m_pNext->m_pPrev = item;
        parent->m_pChild = std::move(owned);
    } else {
        // The rest of the chain goes to the new item first, then the new item goes behind
        // afterItem. If nothing followed, the new item is now the last child and m_pLastChild must
        // say so.
        owned->m_pNext = std::move(afterItem->m_pNext);
        if (owned->m_pNext)
            owned->m_pNext->m_pPrev = item;
        else
            parent->m_pLastChild = item;
        owned->m_pPrev = afterItem;
        afterItem->m_pNext = std::move(owned);
    }
    parent->m_nChildCount += 1;
    // The child index depends on the order and number of the children, so it is dropped whenever
    // either changes.
    parent->DropChildIndex();
    AdjustCounts(parent, 1, 1);
    RecalcLayout();
    update();
    return item;
}

// Announces and frees one item with all that hangs below it. Works in the order collect, announce,
// clear pointers, correct counts, unlink. Returns false only when collecting runs out of memory,
// and the tree is then unchanged. Must not be given the root, because the parent is used without a
// test. Callers do the layout and repaint.
bool CTreeListCtrl::DeleteSubtree(CTreeListItem* item)
{
    // Children before their parent, siblings in order, collected while the tree is whole.
    std::vector<CTreeListItem*> doomed;
    try {
        doomed.reserve(static_cast<size_t>(item->m_nTotal));
        // An item is pushed again as opened before its children and is listed when it comes up the
        // second time. For A with children B and C, the stack takes A, then A opened, C and B, and
        // the list becomes B, C, A. Children are pushed from last to first so that they come off
        // in sibling order.
        std::vector<std::pair<CTreeListItem*, bool>> stack{{item, false}};
        while (!stack.empty()) {
            auto [at, opened] = stack.back();
            stack.pop_back();
            if (opened) {
                doomed.push_back(at);
                continue;
            }
            stack.push_back({at, true});
            for (CTreeListItem* child = at->GetLastChild(); child != nullptr; child = child->m_pPrev)
                stack.push_back({child, false});
        }
    } catch (const std::exception& e) {
        LOG_ERROR("cannot delete %d items: %s", item->m_nTotal, e.what());
        return false;
    }

    // Announce every item before anything is taken apart; the listener sees a whole tree
    // and cannot change its structure meanwhile.
    ++m_nDeleting;
    // The answer is ignored here, so a listener cannot refuse a deletion. It gets the same code
    // that SelectItem sends before a change of selection.
    for (CTreeListItem* at : doomed)
        Notify(TLN_SELCHANGING, at, 0);
    --m_nDeleting;

    // Nothing may point at a freed item: an edit of it ends without a word, a drop timer
    // waiting on it stops.
    ++m_nDeletions;
    // Selected items anywhere in the subtree are dropped, not only the item itself, since the
    // whole subtree is freed. No selection notice is sent for this.
    std::erase_if(m_selection, [item](CTreeListItem* selected) { return IsInSubtree(selected, item); });
    for (CTreeListItem** pointer : {&m_pFocusItem, &m_pDropHighlight}) {
        if (IsInSubtree(*pointer, item))
            *pointer = nullptr;
    }
    if (IsInSubtree(m_pHoverItem, item)) {
        m_pHoverItem = nullptr;
        m_nHoverRow = -1;
        m_expandTimer.stop();
    }
    if (IsInSubtree(m_pEditItem, item))
        AbandonEdit();

    CTreeListItem* parent = item->m_pParent;
    parent->m_nChildCount -= 1;
    parent->DropChildIndex();
    // Uses the item's own counts, so it has to run before the item is unlinked. If the parent or
    // one further up is collapsed, the rows come off only below that point.
    AdjustCounts(parent, -item->m_nTotal, -item->m_nVisible);
    std::unique_ptr<CTreeListItem> owned;
    CTreeListItem* prev = item->m_pPrev;
    // Takes the item out of the one link that owns it, then closes the gap with its next sibling.
    // Moving m_pNext out of the item is essential: siblings own each other in a chain, so freeing
    // the item with that link intact would free the ones after it as well.
    if (prev != nullptr) {
        owned = std::move(prev->m_pNext);
        prev->m_pNext = std::move(owned->m_pNext);
    } else {
        owned = std::move(parent->m_pChild);
        parent->m_pChild = std::move(owned->m_pNext);
    }
    // Repairs the backward side: the next sibling points past the item, or, if there was none, the
    // previous one becomes the last child. That may be null when the parent is now empty.
    if (CTreeListItem* next = prev != nullptr ? prev->GetNextSibling() : parent->GetChild())
        next->m_pPrev = prev;
    else
        parent->m_pLastChild = prev;
    owned->m_pParent = nullptr;
    owned->m_pPrev = nullptr;
    return true; // `owned` frees the item and its subtree here
}

bool CTreeListCtrl::DeleteItem(CTreeListItem* item)
{
    if (item == nullptr || StructureLocked())
        return false;
    bool deleted = true;
    // The root itself cannot be deleted; passing it empties the tree instead. The loop ends at the
    // first failure, because the same child would otherwise be tried for ever.
    if (item == m_pRoot.get()) {
        while (deleted && m_pRoot->GetChild() != nullptr)
            deleted = DeleteSubtree(m_pRoot->GetChild());
    } else if (!IsInSubtree(item, m_pRoot.get())) {
        LOG_ERROR("the item does not belong to this control");
        return false;
    } else {
        deleted = DeleteSubtree(item);
    }
    RecalcLayout();
    update();
    return deleted;
}

bool CTreeListCtrl::DeleteAllItems()
{
    if (StructureLocked())
        return false;
    // Updates are switched off only if they were on, so that a caller who had switched them off
    // does not find them on again afterwards.
    const bool switchOff = isVisible() && updatesEnabled();
    if (switchOff)
        setUpdatesEnabled(false);
    bool deleted = true;
    while (deleted && m_pRoot->GetChild() != nullptr)
        deleted = DeleteSubtree(m_pRoot->GetChild());
    RecalcLayout();
    update();
    if (switchOff)
        setUpdatesEnabled(true);
    return deleted;
}

// Returns 0 when the item was opened or closed, but also for a null item, the root, a locked tree
// or a refusal by the listener. Returns 1 when there was nothing to do: the item already has the
// wanted state, or was opened before and has no children.
int CTreeListCtrl::Expand(CTreeListItem* item, TreeListExpandCode code, int column)
{
    if (item == nullptr || item == m_pRoot.get() || StructureLocked())
        return 0;
    if (IsSpentEmpty(item))
        return 1;
    const bool expanded = item->IsExpanded();
    const bool expand = code == TreeListExpandCode::Toggle ? !expanded : code == TreeListExpandCode::Expand;
    if (expand == expanded)
        return 1;
    if (Notify(TLN_ITEMEXPANDING, item, column) == -1)
        return 0;
    const bool switchOff = isVisible() && updatesEnabled();
    if (switchOff)
        setUpdatesEnabled(false);
    // The state is read again because the listener has just run and may have changed it. It may
    // also fill the item with children at this point: while the item is collapsed they add only to
    // the totals, and their rows are counted below.
    if (expand && !item->IsExpanded()) {
        // The flag must be set before the counts are adjusted, since AdjustCounts passes row
        // changes only through expanded items. With three collapsed children, the item and its
        // expanded ancestors gain three rows.
        item->m_dwState |= TLIS_EXPANDED | TLIS_EXPANDEDONCE;
        AdjustCounts(item, 0, SumChildrenVisible(item));
    } else if (!expand && item->IsExpanded()) {
        // Collapsing goes the other way round: the rows come off while the item still counts as
        // expanded, and only then is the flag cleared.
        const int rows = SumChildrenVisible(item);
        AdjustCounts(item, 0, -rows);
        item->m_dwState &= ~TLIS_EXPANDED;
    }
    if (switchOff)
        setUpdatesEnabled(true);
    RecalcLayout();
    update();
    Notify(TLN_ITEMEXPANDED, item, column);
    return 0;
}

// Selects an item and makes it the focus item, or clears the selection for a null item, in which
// case the focus item and column stay as they are. The listener may refuse beforehand and hears of
// the result afterwards. The front of m_selection is the item most recently added or brought
// forward, and GetFirstSelectedItem relies on that.
void CTreeListCtrl::SelectItem(CTreeListItem* item, int column, bool clearOthers)
{
    // The item is already in front with the same column: it is only scrolled into view, and the
    // listener hears nothing.
    if (!m_selection.empty() && item == m_selection.front() && column == m_nFocusColumn) {
        EnsureVisible(item, column);
        return;
    }
    if (Notify(TLN_SELCHANGING, item, column) == -1)
        return;
    auto clearAll = [this] {
        for (CTreeListItem* selected : m_selection)
            selected->m_dwState &= ~TLIS_SELECTED;
        m_selection.clear();
    };
    if (item == nullptr) {
        clearAll();
        Notify(TLN_SELCHANGED, nullptr, column);
        update();
        return;
    }
    if (!(m_dwStyle & TLCS_MULTISELECT) || clearOthers) {
        if (m_dwStyle & TLCS_MULTISELECT)
            clearAll();
        else if (m_selection.size() == 1)
            clearAll();
        item->m_dwState |= TLIS_SELECTED;
        m_selection.push_back(item);
    } else {
        // With multiple selection and clearOthers false, the item is switched: out if it was
        // selected, otherwise in at the front. Either way it becomes the focus item below, so the
        // focus item need not be a selected one.
        auto found = std::find(m_selection.begin(), m_selection.end(), item);
        if (found != m_selection.end()) {
            item->m_dwState &= ~TLIS_SELECTED;
            m_selection.erase(found);
        } else {
            item->m_dwState |= TLIS_SELECTED;
            m_selection.insert(m_selection.begin(), item);
        }
    }
    m_pFocusItem = item;
    m_nFocusColumn = column;
    Notify(TLN_SELCHANGED, item, column);
    EnsureVisible(item, column);
    update();
}

void CTreeListCtrl::SetFocusItem(CTreeListItem* item, int column)
{
    if (item == nullptr)
        return;
    // Moves the focus without changing which items are selected and without telling the listener.
    // The rotation brings the item to the front and keeps the order of the rest: with A, B, C and
    // the item C the result is C, A, B. Without multiple selection only the column changes.
    if (m_dwStyle & TLCS_MULTISELECT) {
        auto found = std::find(m_selection.begin(), m_selection.end(), item);
        if (found != m_selection.end())
            std::rotate(m_selection.begin(), found, found + 1);
        m_pFocusItem = item;
    }
    m_nFocusColumn = column;
    EnsureVisible(item, column);
    update();
}

// Scrolls as little as needed to show the item's row and the given column. An item without a row
// is passed over, and so is a column that is not displayed. The result is 1 in each case.
int CTreeListCtrl::EnsureVisible(CTreeListItem* item, int column)
{
    const int row = GetRowOfItem(item);
    if (row < 0)
        return 1;
    const int top = GetScrollPosV();
    // The page is reduced by one to give the distance from the first to the last whole row. With
    // the top at 10 and 8 rows per page the last whole row is 17; for row 20 the new top is 13,
    // which shows rows 13 to 20.
    int page = GetRowsPerPage();
    if (page > 0)
        page -= 1;
    if (row < top)
        ScrollVerticalTo(row);
    else if (top + page < row)
        ScrollVerticalTo(row - page);

    if (IsColumnDisplayed(column)) {
        int left = 0;
        for (int at : m_order) {
            if (at == column)
                break;
            left += m_columns[static_cast<size_t>(at)]->m_nWidth;
        }
        const int right = left + m_columns[static_cast<size_t>(column)]->m_nWidth;
        // In the first column the indent is skipped, so that a deep item is scrolled to where its
        // content begins.
        if (column == 0)
            left += kIndent * item->GetLevel() - kIndent;
        const int position = GetScrollPosH();
        const int clientWidth = m_rcClient.width();
        // The column starts right of the view's left edge. If its end is visible too, nothing
        // moves. Otherwise its right edge is aligned if it fits, else its left edge: with a client
        // width of 200 at position 0, a column from 150 to 300 fits and the position becomes 100.
        if (position < left) {
            if (right - position <= clientWidth) {
                update();
                return 1;
            }
            m_pHBar->setValue(right - left <= clientWidth ? right - clientWidth : left);
        } else {
            m_pHBar->setValue(left);
        }
    }
    update();
    return 1;
}

// Below the top level at most one child of a parent stays checked after a toggle: the siblings are
// unchecked first, whether the item itself goes on or off. Top-level items are independent of each
// other. Returns false for null, the root or a refusal.
bool CTreeListCtrl::ToggleCheck(CTreeListItem* item)
{
    if (item == nullptr || item == m_pRoot.get())
        return false;
    if (Notify(TLN_ITEMCHECK, item, 0) == -1)
        return false;
    auto setAlone = [](CTreeListItem* at, uint32_t bit) {
        at->m_dwState = (at->m_dwState & ~TLIS_CHECKMASK) | bit;
    };
    if (item->m_pParent != m_pRoot.get()) {
        for (CTreeListItem* sibling = item->m_pParent->GetChild(); sibling != nullptr;
             sibling = sibling->GetNextSibling()) {
            if (sibling != item)
                setAlone(sibling, TLIS_UNCHECKED);
        }
    }
    setAlone(item, (item->m_dwState & TLIS_CHECKED) ? TLIS_UNCHECKED : TLIS_CHECKED);
    update();
    return true;
}

// Switches the item's lock and, unless the style makes locks independent, carries the new state
// down to its subtree and up to its ancestors. The listener is asked once, for the item only;
// changes that follow from it are not announced.
bool CTreeListCtrl::ToggleLock(CTreeListItem* item)
{
    if (item == nullptr || item == m_pRoot.get())
        return false;
    if (Notify(TLN_ITEMLOCK, item, 0) == -1)
        return false;
    const uint32_t bit = (item->m_dwState & TLIS_LOCKED) ? TLIS_UNLOCKED : TLIS_LOCKED;
    item->m_dwState = (item->m_dwState & ~TLIS_LOCKMASK) | bit;
    if (m_dwStyle & TLCS_INDEPENDENTLOCKS) {
        update();
        return true;
    }
    // The whole subtree takes the new state ...
    for (CTreeListItem* at = item->GetChild(); at != nullptr;) {
        at->m_dwState = (at->m_dwState & ~TLIS_LOCKMASK) | bit;
        if (at->GetChild() != nullptr) {
            at = at->GetChild();
            continue;
        }
        while (at != nullptr && at != item && at->GetNextSibling() == nullptr)
            at = at->m_pParent;
        at = (at == nullptr || at == item) ? nullptr : at->GetNextSibling();
    }
    // ... and every ancestor shows what its lock-showing children hold together.
    for (CTreeListItem* at = item->m_pParent; at != nullptr && at != m_pRoot.get(); at = at->m_pParent) {
        uint32_t bits = 0;
        for (CTreeListItem* child = at->GetChild(); child != nullptr; child = child->GetNextSibling()) {
            if (child->m_dwState & TLIS_SHOWLOCK)
                bits |= child->m_dwState & TLIS_LOCKMASK;
        }
        at->m_dwState = (at->m_dwState & ~TLIS_LOCKMASK) | bits;
    }
    update();
    return true;
}

CTreeListItem* CTreeListCtrl::GetNextSelectedItem(const CTreeListItem* item) const
{
    // Passing the root starts a walk through the selection. An item that is not selected, or is
    // the last one, gives null.
    if (item == m_pRoot.get())
        return GetFirstSelectedItem();
    auto found = std::find(m_selection.begin(), m_selection.end(), item);
    if (found == m_selection.end() || found + 1 == m_selection.end())
        return nullptr;
    return *(found + 1);
}

CTreeListItem* CTreeListCtrl::GetFirstSelectedItem() const
{
    return m_selection.empty() ? nullptr : m_selection.front();
}

CTreeListItem* CTreeListCtrl::GetNextVisibleItem(const CTreeListItem* item) const
{
    return TreeListNextVisible(item);
}

CTreeListItem* CTreeListCtrl::GetPrevVisibleItem(const CTreeListItem* item) const
{
    return TreeListPrevVisible(item);
}

CTreeListItem* CTreeListCtrl::GetLastChild(const CTreeListItem* item) const
{
    return TreeListLastChild(item);
}

CTreeListItem* CTreeListCtrl::GetItemByRow(int row) const
{
    return TreeListItemByRow(m_pRoot.get(), row);
}

// Gives -1 for a null item or an empty tree, which EnsureVisible and GetItemRect take as not
// shown.
int CTreeListCtrl::GetRowOfItem(const CTreeListItem* item) const
{
    if (item == nullptr || m_pRoot->GetChild() == nullptr)
        return -1;
    return TreeListRowOfItem(item);
}

// ---- geometry ----------------------------------------------------------------------

int CTreeListCtrl::GetScrollPosH() const
{
    return m_pHBar->value();
}

int CTreeListCtrl::GetScrollPosV() const
{
    return m_pVBar->value();
}

// Counts whole rows only. A row cut off at the bottom is not included, and callers that want it
// allow for one more.
int CTreeListCtrl::GetRowsPerPage() const
{
    return m_nRowHeight > 0 ? m_rcRows.height() / m_nRowHeight : 0;
}

// Gives the full row in widget coordinates, shifted by the horizontal scroll position, so it may
// reach beyond the rows area on either side. The rectangle is left untouched when the result is
// false.
bool CTreeListCtrl::GetItemRect(const CTreeListItem* item, QRect& rect) const
{
    const int row = GetRowOfItem(item);
    const int first = GetScrollPosV();
    // Rows a little past the last whole one are accepted, so a partly shown bottom row counts.
    // With 105 pixels of rows at 20 each and the top at row 10, five fit whole, row 15 is cut off,
    // and rows 10 to 16 pass.
    if (row < first || row > first + GetRowsPerPage() + 1)
        return false;
    rect = QRect(m_rcRows.left() - GetScrollPosH(), m_rcRows.top() + (row - first) * m_nRowHeight,
                 GetColumnsWidth(), m_nRowHeight);
    return true;
}

// Gives the x offset in column 0 where the label begins, after indent, check box, lock box and
// image. HitTest computes the same slots on its own, and the order and widths have to match there,
// or clicks would land beside what the offset says.
int CTreeListCtrl::GetLabelOffset(const CTreeListItem* item) const
{
    int x = 2;
    if (m_dwStyle & TLCS_TREECOLUMN) {
        x += kIndent * (item->GetLevel() - 1);
        if (m_dwStyle & (TLCS_TREELINES | TLCS_BUTTONS))
            x += kIndent;
    }
    if ((m_dwStyle & TLCS_CHECKBOXES) && (item->m_dwState & TLIS_SHOWCHECK))
        x += 16;
    if ((m_dwStyle & TLCS_LOCKBOXES) && (item->m_dwState & TLIS_SHOWLOCK))
        x += 8;
    if ((m_dwStyle & TLCS_IMAGES) && (item->m_dwState & TLIS_SHOWIMAGE))
        x += 16;
    if (m_dwStyle & (TLCS_LOCKBOXES | TLCS_IMAGES))
        x += 2;
    return x;
}

// For column 0 the result is only the part from the label on, not the indent and boxes; for the
// others it is the whole cell. A label less than 2 pixels wide gives false, as do an item out of
// view and a hidden column.
bool CTreeListCtrl::GetCellRect(QRect& rect, const CTreeListItem* item, int column) const
{
    QRect row;
    if (!GetItemRect(item, row) || !IsColumnDisplayed(column))
        return false;
    int left = row.left();
    for (int at : m_order) {
        if (at == column)
            break;
        left += m_columns[static_cast<size_t>(at)]->m_nWidth;
    }
    QRect cell(left, row.top(), m_columns[static_cast<size_t>(column)]->m_nWidth, row.height());
    if (column == 0) {
        cell.setLeft(cell.left() + GetLabelOffset(item));
        if (cell.width() < 2)
            return false;
    }
    rect = cell;
    return true;
}

// The entry point after anything that changes rows, columns, font or size. Does nothing before the
// header and tip exist or while a layout is running. The tip is hidden because the cell it belongs
// to may move.
void CTreeListCtrl::RecalcLayout()
{
    if (m_pHeader == nullptr || m_pTip == nullptr || m_bInLayout)
        return;
    HideTip();
    RecalcScrollBars();
}

// Divides the space inside the one-pixel frame among header, rows and scroll bars. The order
// matters: first which bars are needed, then the client area, the header, the rows below it, and
// last the ranges, which use the rows per page of the new area. m_bInLayout is held throughout, as
// changing a range can send valueChanged back into this control.
void CTreeListCtrl::RecalcScrollBars()
{
    if (m_pHeader == nullptr || m_bInLayout)
        return;
    m_bInLayout = true;
    const QRect window = rect().adjusted(1, 1, -1, -1);
    const int barWidth = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    const int contentWidth = GetColumnsWidth();
    const int headerHeight = m_pHeader->GetHeaderHeight();
    const int items = GetShownItemCount();
    const int contentHeight = headerHeight + m_nRowHeight * items;

    bool needH = false;
    bool needV = false;
    // One bar takes room from the other direction and may make the second necessary. In a window
    // of 200 by 100 with bars 16 thick, content of 250 by 90 needs the horizontal bar, and since
    // only 84 pixels of height remain, the vertical one too.
    if (window.width() < contentWidth) {
        needH = true;
        needV = window.height() - barWidth < contentHeight;
    } else if (window.height() < contentHeight) {
        needV = true;
        needH = window.width() - barWidth < contentWidth;
    }
    // A view that is scrolled away from the start keeps room for its bar, even if the content has
    // become small enough to fit.
    needH = needH || m_pHBar->value() > m_pHBar->minimum();
    needV = needV || m_pVBar->value() > m_pVBar->minimum();

    QRect client = window;
    if (needV)
        client.setWidth(std::max(0, client.width() - barWidth));
    if (needH)
        client.setHeight(std::max(0, client.height() - barWidth));
    m_rcClient = client;

    // The header takes its height from the top; the rows take what is left below it.
    QRect header = client;
    // The header is handed the whole client area and cuts the rectangle down to what it uses; a
    // height of 0 or less means it is not shown.
    m_pHeader->Layout(header);
    m_rcHeader = header;
    m_pHeader->setGeometry(header);
    if (header.height() <= 0) {
        m_rcRows = client;
    } else {
        m_rcRows = client;
        m_rcRows.setTop(header.top() + header.height());
        if (m_rcRows.height() < 0)
            m_rcRows.setHeight(0);
    }

    if (client.width() < contentWidth) {
        m_pHBar->setRange(0, contentWidth - client.width());
        m_pHBar->setPageStep(std::max(1, client.width()));
    } else {
        m_pHBar->setRange(0, 0);
    }
    m_pHBar->setVisible(m_pHBar->maximum() > 0);

    const int position = m_pVBar->value();
    // A scrolled view is not pulled back to the top when rows disappear; it is only limited to the
    // last row. With 12 rows left, 10 per page and position 15, the upper end is the larger of 2
    // and 11, so the view moves to row 11.
    if (client.height() < contentHeight || position > 0) {
        const int page = std::max(1, GetRowsPerPage());
        const int end = std::max(0, items - 1);
        m_pVBar->setRange(0, std::max(items - page, std::min(position, end)));
        m_pVBar->setPageStep(page);
        m_pVBar->setVisible(true);
    } else {
        m_pVBar->setRange(0, 0);
        m_pVBar->setVisible(false);
    }
    m_pVBar->setGeometry(window.left() + client.width(), window.top(), barWidth, client.height());
    m_pHBar->setGeometry(window.left(), window.top() + client.height(), client.width(), barWidth);
    m_bInLayout = false;
}

// ---- font --------------------------------------------------------------------------

int CTreeListCtrl::RowHeightFromFontHeight(int logicalHeight)
{
    int height = logicalHeight > 0 ? logicalHeight + 5 : logicalHeight < 0 ? 5 - logicalHeight : 20;
    if (height % 2 != 0)
        height += 1;
    return height;
}

// Gives the size as a negative pixel height. A size in points is converted by the resolution and
// rounded: 9 points at 96 dpi are 12 pixels, so -12. A font with neither size gives 0, for which
// the row height falls back to 20.
int CTreeListCtrl::LogicalFontHeight(const QFont& font, int dpi)
{
    if (font.pixelSize() > 0)
        return -font.pixelSize();
    if (font.pointSizeF() > 0)
        return -static_cast<int>(font.pointSizeF() * dpi / 72.0 + 0.5);
    return 0;
}

int CTreeListCtrl::LogicalFontHeight() const
{
    return LogicalFontHeight(font(), logicalDpiY());
}

// Sets the row height from the current font and passes the font change on to header, tip and
// editors. Returns the previous row height. It does not lay out, so callers follow it with
// RecalcLayout, as the constructor and changeEvent do.
int CTreeListCtrl::UpdateFont()
{
    const int previous = m_nRowHeight;
    m_nRowHeight = RowHeightFromFontHeight(LogicalFontHeight());
    if (m_pHeader != nullptr) {
        m_pHeader->UpdateFont();
        m_pHeader->UpdateHeight();
    }
    if (m_pTip != nullptr)
        m_pTip->UpdateFont();
    for (QWidget* editor : {static_cast<QWidget*>(m_pStatic), static_cast<QWidget*>(m_pEdit),
                            static_cast<QWidget*>(m_pCombo)}) {
        if (editor != nullptr)
            editor->setFont(font());
    }
    update();
    return previous;
}

// ---- hit testing -------------------------------------------------------------------

CTreeListItem* CTreeListCtrl::HitTest(QPoint point, int* column, uint32_t* flags, QRect* label) const
{
    if (column != nullptr)
        *column = 0;
    if (flags != nullptr)
        *flags = 0;
    if (label != nullptr)
        *label = QRect();
    if (!m_rcRows.contains(point) || m_nRowHeight <= 0)
        return nullptr;
    const int first = GetScrollPosV();
    // The distance from the top of the rows area is divided by the row height: at 18 pixels a row,
    // 40 pixels down is the third row of the view, two past the first.
    const int row = first + (point.y() - m_rcRows.top()) / m_nRowHeight;
    if (row > first + GetRowsPerPage() + 1)
        return nullptr;
    CTreeListItem* item = GetItemByRow(row);
    if (item == nullptr)
        return nullptr;
    const int top = m_rcRows.top() + (row - first) * m_nRowHeight;

    int left = m_rcRows.left() - GetScrollPosH();
    for (int index : m_order) {
        const int width = m_columns[static_cast<size_t>(index)]->m_nWidth;
        // A column of width 0 is passed over, so it cannot be hit.
        if (width <= 0)
            continue;
        const QRect cell(left, top, width, m_nRowHeight);
        left += width;
        if (point.x() < cell.left() || point.x() > cell.right())
            continue;
        uint32_t hit = 0;
        QRect labelRect;
        if (index != 0) {
            hit = TLHT_ONLABEL;
            labelRect = cell;
        } else {
            int x = 2;
            const int px = point.x() - cell.left();
            if (m_dwStyle & TLCS_TREECOLUMN) {
                // This is where the button's slot begins. Without lines and buttons the label
                // follows here directly, which agrees with GetLabelOffset as long as kIndent is
                // 16; the 14 has to change along with it.
                x = kIndent * item->GetLevel() - 14;
                if (m_dwStyle & (TLCS_TREELINES | TLCS_BUTTONS)) {
                    if (!IsSpentEmpty(item)) {
                        const int cx = cell.left() + x + 16 / 2 - 1;
                        const int cy = top + m_nRowHeight / 2 - 1;
                        // The button reacts in a 9 by 9 box around its centre. With x at 2 and a
                        // row 18 high, that is pixels 5 to 13 across and 4 to 12 down in the cell.
                        // An item known to be empty has no button, so nothing is tested for it.
                        if (QRect(cx - 4, cy - 4, 9, 9).contains(point))
                            hit |= TLHT_ONBUTTON;
                    }
                    x = kIndent * item->GetLevel() + 2;
                }
            }
            // Tests one slot and moves x past it whether or not it was hit, so the slots must be
            // called in the order in which they are laid out.
            auto slot = [&](int width, uint32_t flag) {
                if (px >= x && px < x + width)
                    hit |= flag;
                x += width;
            };
            if ((m_dwStyle & TLCS_CHECKBOXES) && (item->m_dwState & TLIS_SHOWCHECK))
                slot(16, TLHT_ONCHECKBOX);
            if ((m_dwStyle & TLCS_LOCKBOXES) && (item->m_dwState & TLIS_SHOWLOCK))
                slot(8, TLHT_ONLOCKBOX);
            if ((m_dwStyle & TLCS_IMAGES) && (item->m_dwState & TLIS_SHOWIMAGE))
                slot(16, TLHT_ONIMAGE);
            if (m_dwStyle & (TLCS_LOCKBOXES | TLCS_IMAGES))
                x += 2;
            if (cell.width() > x && px >= x) {
                hit |= TLHT_ONLABEL;
                labelRect = QRect(cell.left() + x, top, cell.width() - x, m_nRowHeight);
            }
        }
        // Nothing particular was hit, for instance in the indent: the point still belongs to the
        // item's row.
        if (hit == 0)
            hit = TLHT_ONITEM;
        if (column != nullptr)
            *column = index;
        if (flags != nullptr)
            *flags = hit;
        if (label != nullptr)
            *label = labelRect;
        return item;
    }
    return nullptr;
}

void CTreeListCtrl::SetDropHighlightItem(CTreeListItem* item)
{
    m_pDropHighlight = item;
    update();
}

void CTreeListCtrl::SetHoverItem(CTreeListItem* item)
{
    m_pHoverItem = item;
    update();
}

void CTreeListCtrl::SetItemImageList(const TreeListImageList* list)
{
    // Only the pointer is kept, so the caller's list has to outlive its use here. Null brings back
    // the default images.
    m_pItemImages = list != nullptr ? list : &TreeListDefaultItemImages();
    update();
}

// ---- events ------------------------------------------------------------------------

void CTreeListCtrl::paintEvent(QPaintEvent* event)
{
    // An exception must not leave a Qt event handler, so a failed paint is logged and given up.
    try {
        QPainter painter(this);
        PaintTreeList(painter, *this, event->rect());
    } catch (const std::exception& e) {
        LOG_ERROR("painting failed: %s", e.what());
    }
}

void CTreeListCtrl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    RecalcLayout();
}

void CTreeListCtrl::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The row height follows the font, so the layout is redone after UpdateFont and not before.
    if (event->type() == QEvent::FontChange) {
        UpdateFont();
        RecalcLayout();
    } else if (event->type() == QEvent::EnabledChange) {
        m_pHeader->setEnabled(isEnabled());
        update();
    }
}

bool CTreeListCtrl::event(QEvent* event)
{
    // Tab moves an edit to the next cell (and is swallowed while dragging) before the
    // focus chain can take it.
    if (event->type() == QEvent::KeyPress && (m_bEditing || m_bDragging)) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            if (m_bEditing && !m_bDragging)
                HandleEditingKey(key->key(), key->modifiers());
            event->accept();
            return true;
        }
    }
    // Losing the activation to another window ends a drag, as the cancel-mode message does
    // (the drag's own windows never take it); the header's width change or column drag
    // ends likewise.
    if (event->type() == QEvent::WindowDeactivate) {
        QWidget* active = QApplication::activeWindow();
        // No active window means that another application has taken over, which also ends the
        // drag.
        if (active == nullptr || (active != m_pDragWnd.get() && active != m_pDropWnd.get())) {
            CancelMode();
            if (m_pHeader != nullptr)
                m_pHeader->CancelMode();
        }
    }
    return QWidget::event(event);
}

void CTreeListCtrl::HideTip()
{
    if (m_pTip != nullptr)
        m_pTip->Hide();
}

void CTreeListCtrl::SetCursorFor(uint32_t flags)
{
    if (flags & TLHT_ONBUTTON)
        setCursor(TreeListCursor(TreeListCursorKind::Expand));
    else if (flags & TLHT_ONCHECKBOX)
        setCursor(TreeListCursor(TreeListCursorKind::Check));
    else if (flags & TLHT_ONLOCKBOX)
        setCursor(TreeListCursor(TreeListCursorKind::Lock));
    else
        unsetCursor();
}

// Shows the tip for the cell under the point and sets the cursor for the part that was hit. With a
// button held the tip is hidden, but the cursor still follows.
void CTreeListCtrl::ShowTipAt(QPoint point, bool buttonsHeld)
{
    int column = 0;
    uint32_t flags = 0;
    QRect label;
    CTreeListItem* item = HitTest(point, &column, &flags, &label);
    if (item == nullptr) {
        HideTip();
        unsetCursor();
        return;
    }
    if (buttonsHeld) {
        HideTip();
    } else if (const QString* text = item->GetItemText(column)) {
        const CTreeListColumnInfo* info = GetColumnInfo(column);
        const uint32_t format = info != nullptr ? info->m_dwFormat : 0;
        m_pTip->Show(*text, format, label);
    }
    SetCursorFor(flags);
}

void CTreeListCtrl::HoverAt(QPoint point, Qt::MouseButtons buttons)
{
    if (m_bDragging)
        return;
    if (m_rcHeader.contains(point)) {
        HideTip();
        return;
    }
    ShowTipAt(point, buttons & (Qt::LeftButton | Qt::RightButton | Qt::MiddleButton));
}

void CTreeListCtrl::leaveEvent(QEvent* event)
{
    // A tip shows while the pointer hovers its cell, with the focus or without. Where the
    // window system gives the tip the pointer after all, the control hears a Leave as the
    // tip shows over the cell, the pointer still on it: the tip stays, and hands on itself
    // what it gets.
    if (m_pTip == nullptr || !m_pTip->IsOverCell(QCursor::pos()))
        HideTip();
    QWidget::leaveEvent(event);
}

void CTreeListCtrl::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if (m_bDragging) {
        // A move without the left button: the button went up where the control could not
        // hear it, and the drag is lost.
        if (event->buttons() & Qt::LeftButton)
            DragMove(point);
        else
            CancelMode();
        return;
    }
    HoverAt(point, event->buttons());
}

void CTreeListCtrl::ToggleExpandByClick(CTreeListItem* item, int column)
{
    if (!IsSpentEmpty(item))
        Expand(item, TreeListExpandCode::Toggle, column);
}

void CTreeListCtrl::CollapseByClick(CTreeListItem* item, int column)
{
    if (!IsSpentEmpty(item) && item->IsExpanded())
        Expand(item, TreeListExpandCode::Collapse, column);
}

// Works through the parts of a press in a fixed order: button, boxes, a running edit, selection
// and a possible drag, and last opening by a click on the label. Focus is taken first. A press
// where there is no item ends the edit and clears the selection.
void CTreeListCtrl::LeftButtonDown(QPoint point, Qt::KeyboardModifiers modifiers)
{
    setFocus(Qt::MouseFocusReason);
    int column = 0;
    uint32_t flags = 0;
    CTreeListItem* item = HitTest(point, &column, &flags, nullptr);
    if (item == nullptr) {
        EndEdit();
        SelectItem(nullptr, 0, true);
    } else {
        const bool tree = (m_dwStyle & TLCS_TREECOLUMN) != 0;
        if (tree && (flags & TLHT_ONBUTTON)) {
            ToggleExpandByClick(item, column);
            SetCursorFor(TLHT_ONBUTTON);
        }
        if (flags & TLHT_ONCHECKBOX)
            ToggleCheck(item);
        else if (flags & TLHT_ONLOCKBOX)
            ToggleLock(item);
        if ((flags & TLHT_ONLABEL) && m_bEditing) {
            // A press on another cell of the edited item moves the edit there; on another item it
            // ends the edit.
            if (item == m_pEditItem)
                BeginEdit(item, column);
            else
                EndEdit();
        }
        if ((flags & (TLHT_ONITEM | TLHT_ONIMAGE | TLHT_ONLABEL)) &&
            !(flags & (TLHT_ONBUTTON | TLHT_ONCHECKBOX | TLHT_ONLOCKBOX))) {
            // A press on an item that is already selected keeps the others selected, so several
            // rows can be held for a drag. For the same reason Ctrl does not deselect here.
            if (item->m_dwState & TLIS_SELECTED)
                SetFocusItem(item, column);
            else
                SelectItem(item, column, !(modifiers & Qt::ControlModifier));
            if (TryStartDrag(point))
                m_bCaptured = true;
        }
        // A click on a label (or in any other column) also opens and closes the item.
        if (tree && (flags & (TLHT_ONIMAGE | TLHT_ONLABEL)))
            ToggleExpandByClick(item, column);
    }
    RecalcLayout();
    update();
}

void CTreeListCtrl::RightButtonDown(QPoint point, Qt::KeyboardModifiers modifiers)
{
    setFocus(Qt::MouseFocusReason);
    int column = 0;
    uint32_t flags = 0;
    CTreeListItem* item = HitTest(point, &column, &flags, nullptr);
    if (item != nullptr) {
        // A press on the expand button alone does not change the selection; one on any other part
        // does.
        if (flags & ~TLHT_ONBUTTON)
            SelectItem(item, column, !(modifiers & Qt::ControlModifier));
    } else {
        CancelEdit();
        SelectItem(nullptr, 0, true);
    }
    RecalcLayout();
    update();
    // The parent hears of the click after this event, as a posted message would arrive.
    QTimer::singleShot(0, this, [this] {
        if (m_pListener == nullptr)
            return;
        try {
            m_pListener->OnTreeListRightButtonDown(this);
        } catch (const std::exception& e) {
            LOG_ERROR("listener failed on a right click: %s", e.what());
        } catch (...) {
            LOG_ERROR("listener failed on a right click");
        }
    });
}

void CTreeListCtrl::mousePressEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    event->accept();
    if (event->button() == Qt::LeftButton) {
        // A press over another item than the edited one ends the edit first; when the
        // edit cannot end, the press is dropped.
        if (m_bEditing) {
            CTreeListItem* item = HitTest(point, nullptr, nullptr, nullptr);
            if (item != nullptr && item != m_pEditItem && !EndEdit())
                return;
        }
        LeftButtonDown(point, event->modifiers());
    } else if (event->button() == Qt::RightButton) {
        if (m_bDragging)
            return;
        // During an edit a right press in the rows is used up. It cancels the edit when it lies
        // outside the edited item and does nothing inside it.
        if (m_bEditing && m_rcRows.contains(point)) {
            if (HitTest(point, nullptr, nullptr, nullptr) != m_pEditItem)
                CancelEdit();
            return;
        }
        RightButtonDown(point, event->modifiers());
    }
}

void CTreeListCtrl::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_bDragging) {
        m_bCaptured = false;
        Drop(event->position().toPoint());
        update();
    } else if (event->button() == Qt::LeftButton) {
        if (m_bCaptured)
            m_bCaptured = false;
        uint32_t flags = 0;
        // After a plain click the cursor is set anew, as the press may have changed what lies
        // under the pointer.
        if (HitTest(event->position().toPoint(), nullptr, &flags, nullptr) != nullptr)
            SetCursorFor(flags);
    }
    event->accept();
}

// Qt sends the second press of a double click as this event and not as a press. Buttons and boxes
// therefore pass it on, or quick clicks on a check box would count only half. On a label it is not
// passed on, so a double click opens an item once and does not close it again.
void CTreeListCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    uint32_t flags = 0;
    CTreeListItem* item = HitTest(point, nullptr, &flags, nullptr);
    if (event->button() == Qt::RightButton) {
        // Handled as a press, with the press's rules for drags and edits.
        mousePressEvent(event);
        return;
    } else if (event->button() == Qt::LeftButton) {
        // A double click on a button or a box acts as a second click.
        if (item != nullptr && (flags & (TLHT_ONBUTTON | TLHT_ONCHECKBOX | TLHT_ONLOCKBOX))) {
            mousePressEvent(event);
            return;
        } else if (item != nullptr) {
            SetCursorFor(flags);
            RecalcLayout();
            update();
        }
    }
    event->accept();
}

void CTreeListCtrl::ScrollVerticalTo(int position)
{
    m_pVBar->setValue(std::clamp(position, m_pVBar->minimum(), m_pVBar->maximum()));
    update();
}

void CTreeListCtrl::ScrollRows(int delta)
{
    ScrollVerticalTo(GetScrollPosV() + delta);
}

// Scrolls one page for each full notch and keeps the rest for the next event. A positive turn
// scrolls up: a rest of 80 and a new 50 make 130, which is one page up with 10 left over.
void CTreeListCtrl::wheelEvent(QWheelEvent* event)
{
    HideTip();
    const int delta = event->angleDelta().y();
    // Small steps of fine wheels and touchpads add up; a turn the other way starts afresh.
    if ((delta > 0 && m_nWheelRemainder < 0) || (delta < 0 && m_nWheelRemainder > 0))
        m_nWheelRemainder = 0;
    m_nWheelRemainder += delta;
    const int page = std::max(1, m_pVBar->pageStep());
    while (m_nWheelRemainder >= kWheelStep) {
        m_nWheelRemainder -= kWheelStep;
        ScrollRows(-page);
    }
    while (m_nWheelRemainder <= -kWheelStep) {
        m_nWheelRemainder += kWheelStep;
        ScrollRows(page);
    }
    event->accept();
}

// Returns true when the key was used; otherwise the base class gets it. At least one column must
// be displayed, which keyPressEvent makes sure of, because the left and right keys index m_order
// without a further test.
bool CTreeListCtrl::HandleNavigationKey(int key, Qt::KeyboardModifiers modifiers)
{
    const bool tree = (m_dwStyle & TLCS_TREECOLUMN) != 0;
    const bool shift = (modifiers & Qt::ShiftModifier) != 0;
    const bool keypad = (modifiers & Qt::KeypadModifier) != 0;
    auto select = [this](CTreeListItem* item) {
        if (item != nullptr)
            SelectItem(item, m_nFocusColumn, true);
    };
    const bool rowKey = key == Qt::Key_PageUp || key == Qt::Key_PageDown || key == Qt::Key_End ||
                        key == Qt::Key_Home || key == Qt::Key_Up || key == Qt::Key_Down;
    // The focus column may have been hidden; row keys then go on in column 0.
    if (rowKey && !IsColumnDisplayed(m_nFocusColumn))
        m_nFocusColumn = 0;

    switch (key) {
    case Qt::Key_Space:
        if (!tree)
            return false;
        if (m_pFocusItem != nullptr)
            ToggleExpandByClick(m_pFocusItem, m_nFocusColumn);
        return true;
    case Qt::Key_PageUp: {
        const int page = std::max(1, GetRowsPerPage());
        const int first = GetScrollPosV();
        // A focus item above the view is only brought back into sight. With no focus item its row
        // is -1, so the key then does nothing.
        if (GetRowOfItem(m_pFocusItem) < first) {
            EnsureVisible(m_pFocusItem, m_nFocusColumn);
        } else if (GetItemByRow(first) != m_pFocusItem) {
            // The first press goes to the top row of the view; only when the focus is already
            // there does the next one turn a page.
            select(GetItemByRow(first));
        } else {
            ScrollVerticalTo(std::max(0, first - page));
            select(GetItemByRow(GetScrollPosV()));
        }
        return true;
    }
    case Qt::Key_PageDown: {
        const int whole = GetRowsPerPage();
        const int count = GetShownItemCount();
        // The number of rows between the first and the last whole row of a page, so first + f is
        // the last row seen whole.
        const int f = whole >= 1 ? whole - 1 : 0;
        const int first = GetScrollPosV();
        int target = std::min(first + f, count - 1);
        if (GetRowOfItem(m_pFocusItem) > target) {
            EnsureVisible(m_pFocusItem, m_nFocusColumn);
        } else if (GetItemByRow(target) != m_pFocusItem) {
            select(GetItemByRow(target));
        } else {
            // The focus is on the last whole row, so a page is turned. With 25 rows, 10 per page
            // and the top at 0, the focus on row 9 scrolls to 10 and selects row 19. The next
            // press would go past the limit of 15, so it does not scroll here; it selects row 24,
            // and EnsureVisible moves the top to 15.
            const int step = whole >= 1 ? whole : 1;
            if (first + step < count - f - 1)
                ScrollVerticalTo(first + step);
            target = std::min(target + f + 1, count - 1);
            select(GetItemByRow(target));
        }
        return true;
    }
    case Qt::Key_End:
        select(TreeListLastVisible(m_pRoot.get()));
        return true;
    case Qt::Key_Home:
        select(m_pRoot->GetChild());
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right: {
        const bool left = key == Qt::Key_Left;
        // With Shift the keys close and open the item; without it they move the focus between
        // columns.
        if (shift && tree) {
            if (m_pFocusItem != nullptr) {
                if (left)
                    CollapseByClick(m_pFocusItem, m_nFocusColumn);
                else
                    Expand(m_pFocusItem, TreeListExpandCode::Expand, m_nFocusColumn);
            }
            return true;
        }
        // Moves one place in display order, not by column index, and stops at both ends. If the
        // focus column is not displayed, the first displayed one is taken.
        auto at = std::find(m_order.begin(), m_order.end(), m_nFocusColumn);
        int index = at == m_order.end() ? 0 : static_cast<int>(at - m_order.begin());
        if (at != m_order.end())
            index = left ? std::max(0, index - 1) : std::min(static_cast<int>(m_order.size()) - 1, index + 1);
        const int column = m_order[static_cast<size_t>(index)];
        CTreeListItem* item = m_pFocusItem != nullptr ? m_pFocusItem : m_pRoot->GetChild();
        if (item != nullptr)
            SelectItem(item, column, true);
        return true;
    }
    case Qt::Key_Up:
        select(m_pFocusItem != nullptr ? TreeListPrevVisible(m_pFocusItem) : m_pRoot->GetChild());
        return true;
    case Qt::Key_Down:
        select(m_pFocusItem != nullptr ? TreeListNextVisible(m_pFocusItem) : m_pRoot->GetChild());
        return true;
    case Qt::Key_Plus:
        // Only the keypad's plus and minus open and close; those of the main keyboard are left to
        // the base class.
        if (!tree || !keypad)
            return false;
        Expand(m_pFocusItem, TreeListExpandCode::Expand, m_nFocusColumn);
        return true;
    case Qt::Key_Minus:
        if (!tree || !keypad)
            return false;
        if (m_pFocusItem != nullptr)
            CollapseByClick(m_pFocusItem, m_nFocusColumn);
        return true;
    default:
        return false;
    }
}

void CTreeListCtrl::keyPressEvent(QKeyEvent* event)
{
    // While dragging, or with no column displayed, keys are swallowed and do not reach the parent.
    if (m_bDragging || m_order.empty()) {
        event->accept();
        return;
    }
    if (m_bEditing) {
        if (HandleEditingKey(event->key(), event->modifiers()))
            event->accept();
        else
            QWidget::keyPressEvent(event);
        return;
    }
    if (HandleNavigationKey(event->key(), event->modifiers())) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CTreeListCtrl::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    HideTip();
    m_bFocus = true;
    update();
}

void CTreeListCtrl::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    HideTip();
    // Focus that moves to a child, such as the cell editor, still counts as this control's, so the
    // edit goes on. A change of the active window ends it even then.
    if (!IsSelfOrChild(QApplication::focusWidget()) || event->reason() == Qt::ActiveWindowFocusReason) {
        if (m_bEditing)
            CancelEdit();
        m_bFocus = false;
    }
    update();
}
