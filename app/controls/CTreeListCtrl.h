// The program's own multi-column tree list: a tree of items in the first column and more
// texts per item in further columns under a header. Items keep subtree counts so that rows
// and items map onto each other along one path. The parent hears of changes through a
// synchronous listener (codes TLN_*), which may refuse them. Painting is a plain function
// (TreeListPainter.h) over the state kept here. User-interface thread only.
#pragma once

#include "app/controls/CTreeListColumnInfo.h"
#include "app/controls/CTreeListItem.h"
#include "app/controls/TreeListArt.h"
#include "app/controls/TreeListTypes.h"

#include <QBasicTimer>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

class CTLCDragWnd;
class CTLCDropWnd;
class CTreeListHeaderCtrl;
class CTreeListTipCtrl;
class CTreeListStaticCtrl;
class CTreeListEditCtrl;
class CTreeListComboCtrl;
class QScrollBar;

class CTreeListCtrl : public QWidget
{
public:
    explicit CTreeListCtrl(QWidget* parent = nullptr, int id = 0);
    ~CTreeListCtrl() override;

    static constexpr int kIndent = 16;

    void SetListener(ITreeListListener* listener) { m_pListener = listener; }
    int GetId() const { return m_nId; }

    // Stores the style, shows or hides the header, and returns the previous style.
    uint32_t SetStyle(uint32_t style);
    uint32_t GetStyle() const { return m_dwStyle; }

    // Columns. A column index is its place in insertion order.
    bool InsertColumn(const QString& caption, uint32_t format = TLCF_DEFAULT);
    // Width -1/-3: fit the content from `minimum`; -2/-4: fit from the caption's width.
    // Negative limits count as 0, a maximum of 0 means none. Returns 0, or -1 for a
    // column that does not exist.
    int SetColumnWidth(int column, int width, int minimum = 0, int maximum = 0);
    int GetColumnCount() const { return static_cast<int>(m_columns.size()); }
    CTreeListColumnInfo* GetColumnInfo(int column);
    const CTreeListColumnInfo* GetColumnInfo(int column) const;
    const std::vector<int>& GetDisplayOrder() const { return m_order; }
    const std::vector<int>& GetSortColumns() const { return m_sortColumns; }
    bool IsColumnDisplayed(int column) const;
    int GetColumnsWidth() const;
    // The text's width in the control's font plus 6.
    int GetTextWidth(const QString& text) const;

    // Items. The root item is invisible; its children are the top-level rows.
    CTreeListItem* GetRootItem() const { return m_pRoot.get(); }
    // Inserts a child of `parent` (the root for top-level rows); returns null when the
    // parent is null or memory runs out.
    CTreeListItem* InsertItem(const QString& text, CTreeListItem* parent,
                              TreeListInsertAfter after = TreeListPos::Last);
    // Deletes the item and its subtree (the root: every top-level item). Every deleted item
    // is announced with TLN_SELCHANGING while the tree is still whole; then the selection,
    // focus, hover, drop-highlight and edit pointers to it are cleared (an edit of it ends
    // unannounced, a drop timer waiting on it stops) and it is freed.
    bool DeleteItem(CTreeListItem* item);
    bool DeleteAllItems();
    // Returns 1 when nothing had to be done, 0 otherwise (also when refused or null).
    int Expand(CTreeListItem* item, TreeListExpandCode code, int column = 0);
    void SelectItem(CTreeListItem* item, int column = 0, bool clearOthers = true);
    void SetFocusItem(CTreeListItem* item, int column);
    int EnsureVisible(CTreeListItem* item, int column);
    // Check and lock box toggles as a click does; false when refused.
    bool ToggleCheck(CTreeListItem* item);
    bool ToggleLock(CTreeListItem* item);

    CTreeListItem* GetNextSelectedItem(const CTreeListItem* item) const;
    CTreeListItem* GetFirstSelectedItem() const;
    const std::vector<CTreeListItem*>& GetSelection() const { return m_selection; }
    CTreeListItem* GetFocusItem() const { return m_pFocusItem; }
    int GetFocusColumn() const { return m_nFocusColumn; }
    CTreeListItem* GetNextVisibleItem(const CTreeListItem* item) const;
    CTreeListItem* GetPrevVisibleItem(const CTreeListItem* item) const;
    CTreeListItem* GetLastChild(const CTreeListItem* item) const;
    CTreeListItem* GetItemByRow(int row) const;
    int GetRowOfItem(const CTreeListItem* item) const;
    int GetShownItemCount() const { return m_pRoot->GetVisibleCount() - 1; }

    // Geometry, in the control's own widget coordinates.
    bool GetItemRect(const CTreeListItem* item, QRect& rect) const;
    bool GetCellRect(QRect& rect, const CTreeListItem* item, int column) const;
    // Where the label of column 0 begins, from the cell's left edge.
    int GetLabelOffset(const CTreeListItem* item) const;
    QRect GetClientRect() const { return m_rcClient; }
    QRect GetHeaderRect() const { return m_rcHeader; }
    QRect GetRowsRect() const { return m_rcRows; }
    int GetRowHeight() const { return m_nRowHeight; }
    int GetScrollPosH() const;
    int GetScrollPosV() const;
    // Whole rows that fit in the rows rectangle.
    int GetRowsPerPage() const;
    QScrollBar* GetHorizontalBar() const { return m_pHBar; }
    QScrollBar* GetVerticalBar() const { return m_pVBar; }
    void RecalcLayout();
    void RecalcScrollBars();

    // Font: the row height follows the logical font height h (negative: character height
    // in pixels): h > 0 gives h + 5, h < 0 gives 5 - h, 0 gives 20, odd results grow by 1.
    static int RowHeightFromFontHeight(int logicalHeight);
    // The logical height of `font` on a screen of `dpi` dots per inch.
    static int LogicalFontHeight(const QFont& font, int dpi);
    int LogicalFontHeight() const;
    // Takes the parent's font (or keeps its own) and recomputes the row height; returns
    // the previous row height.
    int UpdateFont();

    // Hit testing in widget coordinates; every out argument may be null.
    CTreeListItem* HitTest(QPoint point, int* column, uint32_t* flags, QRect* label) const;

    // In-place editing, one cell at a time; the listener may refuse changed texts
    // (TLN_CELLCHANGED, TLN_ITEMCHANGED). BeginEdit starts an edit of the item (keeping a
    // backup of its texts) or moves the edit to another cell; 1 when the edit is then in
    // progress, 0 when refused (TLCS_NOEDIT, a refused change, or while texts are checked).
    int BeginEdit(CTreeListItem* item, int column);
    // Ends the edit keeping the texts; false when the listener refused (the editor shows
    // again, the backup stays) or no edit was in progress. True at once while texts are
    // being checked.
    bool EndEdit();
    // Ends the edit restoring every text of the item; false when no edit was in progress.
    bool CancelEdit();
    bool IsEditing() const { return m_bEditing; }
    int GetEditColumn() const { return m_nEditColumn; }
    // The copy of the edited item's texts taken when the edit began, or null.
    const CTreeListItem* GetBackupItem() const { return m_pBackup.get(); }
    // The editor of the edited column's kind, or null when no edit is in progress.
    QWidget* GetActiveEditor() const;

    // Whether the keyboard focus is on the control or one of its children.
    bool HasFocusFlag() const { return m_bFocus; }

    // Items drawn with a highlight by an item drag: the drop target row and the row the
    // dragged items hover over (none while no drag is under way). Deleting them clears them.
    CTreeListItem* GetDropHighlightItem() const { return m_pDropHighlight; }
    CTreeListItem* GetHoverItem() const { return m_pHoverItem; }
    int GetHoverRow() const { return m_nHoverRow; }
    void SetDropHighlightItem(CTreeListItem* item);
    void SetHoverItem(CTreeListItem* item);
    CTreeListItem* GetEditItem() const { return m_pEditItem; }

    // Item drag (TLCS_DRAGSOURCE): a left press on an item that the listener lets go
    // (TLN_BEGINDRAG) drags the selected items while the button is held; the controls
    // under the cursor (TLCS_DROPTARGET) are asked through their listeners.
    bool IsDragging() const { return m_bDragging; }
    QPoint GetDragStartPoint() const { return m_ptDragStart; }
    CTLCDragWnd* GetDragWindow() const { return m_pDragWnd.get(); }
    CTLCDropWnd* GetDropWindow() const { return m_pDropWnd.get(); }
    CTreeListCtrl* GetDropTarget() const { return m_pDropTarget.data(); }
    // Ends a drag without a drop, as when the window loses the activation or the mouse.
    void CancelMode();
    // Timers of a drop target: 1 expands the item held under the cursor, 2 scrolls while
    // the cursor stays on the first or last shown row. The period of a running timer, else
    // 0; a tick of a running timer does its work (a stopped one nothing).
    int GetDropTimerInterval(int id) const;
    void OnDropTimer(int id);
    // Sends a drag notification to this control's listener; no listener counts as not
    // refused.
    int NotifyDrag(int code, CTreeListCtrl* source, CTreeListItem* item);
    // The live, shown control at `global` (screen coordinates), not counting its header
    // and editors; null when there is none.
    static CTreeListCtrl* ControlAt(QPoint global);

    // The item image list: the default list unless the caller points it at its own
    // (which must outlive the control); null restores the default.
    void SetItemImageList(const TreeListImageList* list);
    const TreeListImageList& GetItemImageList() const { return *m_pItemImages; }

    // The mark that ends the head of a text its owner cut ("…（已截断）", from
    // the owner's language table); empty by default. A cell text that holds
    // it and does not fit its cell ends in it, and so does its tip
    // (app/controls/ShownText.h).
    void SetCutMark(const QString& mark) { m_strCutMark = mark; }
    const QString& GetCutMark() const { return m_strCutMark; }

    CTreeListHeaderCtrl* GetHeader() const { return m_pHeader; }
    CTreeListTipCtrl* GetTip() const { return m_pTip; }
    // The pointer at `point` (control coordinates) with `buttons` held, no drag under way:
    // the tip of the cell there shows (none over the header, off the rows or while a
    // button is held) and the cursor says what lies there. The control's own moves come
    // here, and so do those its tip gets itself.
    void HoverAt(QPoint point, Qt::MouseButtons buttons);
    CTreeListStaticCtrl* GetStaticEditor() const { return m_pStatic; }
    CTreeListEditCtrl* GetEditEditor() const { return m_pEdit; }
    CTreeListComboCtrl* GetComboEditor() const { return m_pCombo; }

    // Sends a notification; no listener counts as not refused. A listener that throws
    // is logged and counts as not refused.
    int Notify(int code, CTreeListItem* item, int column);

    // Whether `widget` is the control or one of its children.
    bool IsSelfOrChild(const QWidget* widget) const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class CTreeListHeaderCtrl;
    friend class CTreeListEditorFocus;

    void LeftButtonDown(QPoint point, Qt::KeyboardModifiers modifiers);
    void RightButtonDown(QPoint point, Qt::KeyboardModifiers modifiers);
    void SetCursorFor(uint32_t flags);
    void ToggleExpandByClick(CTreeListItem* item, int column);
    void CollapseByClick(CTreeListItem* item, int column);
    bool HandleNavigationKey(int key, Qt::KeyboardModifiers modifiers);
    void ScrollRows(int delta);
    void ScrollVerticalTo(int position);
    void AdjustCounts(CTreeListItem* from, int totalDelta, int visibleDelta);
    bool DeleteSubtree(CTreeListItem* item);
    int FitColumnWidth(int column, int start) const;
    bool StructureLocked() const;
    void ShowTipAt(QPoint point, bool buttonsHeld);
    void HideTip();

    // Editing steps.
    QWidget* EditorOfKind(int kind) const;
    int ShowEditor(int column);
    void ShowEditorAgain();
    void HideEditor();
    bool CellDiffersFromBackup(int column) const;
    bool ItemDiffersFromBackup() const;
    void RestoreCell(int column);
    void RestoreItem();
    void FinishEdit();
    void AbandonEdit();
    bool FinishCell();
    bool FinishSwitch();
    bool HandleEditingKey(int key, Qt::KeyboardModifiers modifiers);
    bool EditorKeyFilter(QKeyEvent* event);

    // Drag steps.
    bool TryStartDrag(QPoint point);
    void DragMove(QPoint point);
    void Drop(QPoint point);
    void CancelDrag();
    void DestroyDragWindows();
    void SetDragCursor(int result);
    int EvaluateDrop(QPoint point, CTreeListCtrl* source, CTreeListItem** item);
    bool InDraggedSelection(const CTreeListItem* item) const;
    void LeaveDrop(CTreeListCtrl* source);
    void ClearDropState();

    int m_nId = 0;
    ITreeListListener* m_pListener = nullptr;
    uint32_t m_dwStyle = 0;
    std::unique_ptr<CTreeListItem> m_pRoot;
    std::vector<std::unique_ptr<CTreeListColumnInfo>> m_columns;
    std::vector<int> m_order;
    std::vector<int> m_sortColumns;
    std::vector<CTreeListItem*> m_selection;
    CTreeListItem* m_pFocusItem = nullptr;
    int m_nFocusColumn = -1;
    int m_nRowHeight = 20;

    // Pointers into the tree that a drag or an edit would set; cleared when their item is
    // deleted.
    CTreeListItem* m_pEditItem = nullptr;
    CTreeListItem* m_pDropHighlight = nullptr;
    CTreeListItem* m_pHoverItem = nullptr;

    // Editing state.
    int m_nEditColumn = -1;
    std::unique_ptr<CTreeListItem> m_pBackup;
    bool m_bCommitting = false;

    // Drag state (as source), and as drop target: hover row, timers, last cursor point.
    bool m_bDragging = false;
    QPoint m_ptDragStart;
    QPoint m_dragOffset{-160, -160};
    std::unique_ptr<CTLCDragWnd> m_pDragWnd;
    std::unique_ptr<CTLCDropWnd> m_pDropWnd;
    QPointer<CTreeListCtrl> m_pDropTarget;
    int m_nHoverRow = -1;
    QBasicTimer m_expandTimer; // 1
    QBasicTimer m_scrollTimer; // 2
    int m_nExpandPeriod = 0;
    int m_nScrollPeriod = 0;
    QPoint m_ptDropCursor; // screen coordinates
    int m_nDeletions = 0;  // grows with every deleted subtree

    bool m_bFocus = false;
    bool m_bEditing = false;
    bool m_bCaptured = false;
    bool m_bInLayout = false;
    int m_nDeleting = 0; // > 0 while deleted items are being announced
    int m_nWheelRemainder = 0;

    const TreeListImageList* m_pItemImages = nullptr;
    QString m_strCutMark;

    QRect m_rcClient;
    QRect m_rcHeader;
    QRect m_rcRows;

    CTreeListHeaderCtrl* m_pHeader = nullptr;
    CTreeListTipCtrl* m_pTip = nullptr;
    CTreeListStaticCtrl* m_pStatic = nullptr;
    CTreeListEditCtrl* m_pEdit = nullptr;
    CTreeListComboCtrl* m_pCombo = nullptr;
    QScrollBar* m_pHBar = nullptr;
    QScrollBar* m_pVBar = nullptr;
};
