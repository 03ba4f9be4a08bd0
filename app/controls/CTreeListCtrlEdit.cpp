// In-place editing of the tree-list control: one cell at a time under one backup of the
// item's texts; the listener may refuse a changed cell or item, and the control then
// restores or keeps the texts and shows the editor again where the rules say so.
#include "app/controls/CTreeListCtrl.h"
#include "app/controls/CTreeListEditors.h"
#include "app/controls/CTreeListHeaderCtrl.h"
#include "foundation/log/Log.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <algorithm>
#include <iterator>

namespace {

// A missing item or text reads as an empty string, so comparisons with the backup treat a missing
// text and an empty one as equal.
QString TextOf(const CTreeListItem* item, int column)
{
    const QString* text = item != nullptr ? item->GetItemText(column) : nullptr;
    return text != nullptr ? *text : QString();
}

// If several flags are set, left wins over right and right over centre; with none set, the text
// goes left.
Qt::Alignment EditorAlignment(uint32_t format)
{
    if (format & TLCF_TEXTLEFT)
        return Qt::AlignLeft;
    if (format & TLCF_TEXTRIGHT)
        return Qt::AlignRight;
    if (format & TLCF_TEXTCENTER)
        return Qt::AlignHCenter;
    return Qt::AlignLeft;
}

} // namespace

// Any kind other than edit or combo falls to the static editor, so a read-only cell also gets a
// widget that can hold the focus and pass keys to the event filter.
QWidget* CTreeListCtrl::EditorOfKind(int kind) const
{
    switch (kind) {
    case TLCE_EDIT:
        return m_pEdit;
    case TLCE_COMBO:
        return m_pCombo;
    default:
        return m_pStatic;
    }
}

// Null unless m_bEditing is set, which is why BeginEdit and EndEdit set the flag before calling
// ShowEditorAgain.
QWidget* CTreeListCtrl::GetActiveEditor() const
{
    const CTreeListColumnInfo* info = GetColumnInfo(m_nEditColumn);
    if (!m_bEditing || info == nullptr)
        return nullptr;
    return EditorOfKind(info->m_nEditKind);
}

// Has three cases: with no edit running it backs the item up and opens the cell; for another item
// it ends the present edit through FinishSwitch and starts over; for another cell of the same item
// it checks only the cell being left. Returns 0 where the edit could not be started or moved.
int CTreeListCtrl::BeginEdit(CTreeListItem* item, int column)
{
    if (m_dwStyle & TLCS_NOEDIT)
        return 0;
    if (item == nullptr || item == m_pRoot.get() || GetColumnInfo(column) == nullptr) {
        LOG_ERROR("no cell to edit (column %d)", column);
        return 0;
    }
    // While texts are being checked the listener cannot start another edit: the switch
    // below would report success without ending anything and begin again for ever.
    if (m_bCommitting)
        return 0;
    if (!m_bEditing) {
        // Built in a local first: if the allocation throws, the members still say that no edit is
        // running.
        std::unique_ptr<CTreeListItem> backup;
        try {
            backup = std::make_unique<CTreeListItem>(GetColumnCount());
        } catch (const std::exception& e) {
            LOG_ERROR("cannot back the item up: %s", e.what());
            return 0;
        }
        // All columns are copied, not just the edited one, since the user may tab through several
        // cells before the item as a whole is accepted or cancelled.
        for (int at = 0; at < GetColumnCount(); ++at)
            backup->SetItemText(at, TextOf(item, at));
        m_pBackup = std::move(backup);
        m_pEditItem = item;
        m_nEditColumn = column;
    } else if (item != m_pEditItem) {
        if (!FinishSwitch())
            return 0;
        // FinishSwitch has cleared the editing state through FinishEdit, so this call takes the
        // first branch and makes a fresh backup for the new item.
        return BeginEdit(item, column);
    } else {
        // The backup is kept here. Going from column 1 to column 3 checks column 1 alone, and the
        // later check of the item still compares with the texts from before the edit began.
        const bool accepted = FinishCell();
        if (m_pEditItem != item) // the listener deleted the item meanwhile
            return 0;
        // FinishCell leaves the flag cleared whatever its answer, but the edit of the item goes
        // on; without this, ShowEditorAgain would find no active editor.
        m_bEditing = true;
        if (!accepted) {
            ShowEditorAgain();
            update();
            return 0;
        }
        // Moved only after the old cell was accepted, because hiding, comparing and restoring all
        // work on m_nEditColumn.
        m_nEditColumn = column;
        const int shown = ShowEditor(column);
        update();
        return shown;
    }
    m_bEditing = true;
    ShowEditor(column);
    update();
    return 1;
}

// Fills and places the editor for a cell of m_pEditItem. TLN_BEGINCELLEDIT goes out before the
// text and the column's data are read, so changes the listener makes to them are picked up; the
// item is checked afterwards because the listener may also have deleted it. Returns 0 if the cell
// has no visible rectangle.
int CTreeListCtrl::ShowEditor(int column)
{
    m_pStatic->SetText(QString());
    m_pEdit->clear();
    m_pCombo->clear();
    CTreeListItem* item = m_pEditItem;
    Notify(TLN_BEGINCELLEDIT, item, column);
    const CTreeListColumnInfo* info = GetColumnInfo(column);
    if (m_pEditItem != item || item == nullptr || info == nullptr)
        return 0;
    QRect rect;
    if (!GetCellRect(rect, item, column) || rect.isEmpty())
        return 0;
    const QString text = TextOf(item, column);
    QWidget* editor = EditorOfKind(info->m_nEditKind);
    if (info->m_nEditKind == TLCE_COMBO) {
        // The drop-down shows six rows below the cell.
        rect.translate(0, -1);
        m_pCombo->setMaxVisibleItems(6);
        for (const QString& choice : info->m_strChoices.split(QLatin1Char('|')))
            m_pCombo->addItem(choice);
        // The present text must be among the entries, or HideEditor would write another choice
        // into the cell without the user having picked it. With choices "low|high" and the text
        // "mid", the list becomes mid, low, high with mid selected. The match is case sensitive,
        // so "Low" is inserted as well.
        int index = m_pCombo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index < 0) {
            m_pCombo->insertItem(0, text);
            index = 0;
        }
        m_pCombo->setCurrentIndex(index);
    } else {
        // If the cell's rectangle is narrower than the column's minimum or than the text, the
        // editor takes the full column width instead.
        if (rect.width() < info->m_nMinWidth || rect.width() < GetTextWidth(text))
            rect.setWidth(info->m_nWidth);
        // Moving the top edge leaves the bottom in place, so a rectangle 20 high becomes 21 and
        // covers the grid line above; the left edge below works the same way.
        if (m_dwStyle & TLCS_ROWLINES)
            rect.setTop(rect.top() - 1);
        if (m_dwStyle & TLCS_COLUMNLINES)
            rect.setLeft(rect.left() - 1);
        const Qt::Alignment alignment = EditorAlignment(info->m_dwFormat);
        if (info->m_nEditKind == TLCE_EDIT) {
            m_pEdit->setAlignment(alignment | Qt::AlignVCenter);
            m_pEdit->setText(text);
            m_pEdit->selectAll();
        } else {
            m_pStatic->SetAlignment(alignment);
            m_pStatic->SetText(text);
        }
    }
    editor->setGeometry(rect);
    // HideEditor disables the widget, and a disabled widget cannot take the focus, so enabling has
    // to precede setFocus.
    editor->setEnabled(true);
    editor->show();
    editor->raise();
    editor->setFocus(Qt::OtherFocusReason);
    return 1;
}

// Brings the widget back without reloading it or sending TLN_BEGINCELLEDIT. After FinishCell has
// restored a refused cell, the editor therefore still shows what the user typed, ready to be
// corrected.
void CTreeListCtrl::ShowEditorAgain()
{
    QWidget* editor = GetActiveEditor();
    QRect rect;
    if (editor == nullptr || !GetCellRect(rect, m_pEditItem, m_nEditColumn))
        return;
    editor->setGeometry(rect);
    editor->setEnabled(true);
    editor->show();
    editor->raise();
    editor->setFocus(Qt::OtherFocusReason);
}

// Moves the typed text into the item and then tells the listener, so the comparison with the
// backup is meaningful only after this call. A static cell has nothing to write back, and a column
// for which the item holds no text is left alone.
void CTreeListCtrl::HideEditor()
{
    const CTreeListColumnInfo* info = GetColumnInfo(m_nEditColumn);
    if (info == nullptr)
        return;
    QWidget* editor = EditorOfKind(info->m_nEditKind);
    if (info->m_nEditKind == TLCE_EDIT || info->m_nEditKind == TLCE_COMBO) {
        const QString text = info->m_nEditKind == TLCE_EDIT ? m_pEdit->text() : m_pCombo->currentText();
        if (m_pEditItem != nullptr && m_pEditItem->GetItemText(m_nEditColumn) != nullptr)
            m_pEditItem->SetItemText(m_nEditColumn, text);
    }
    // The focus stays with the control instead of wandering off with the hidden editor.
    if (editor->hasFocus())
        setFocus(Qt::OtherFocusReason);
    editor->hide();
    editor->setEnabled(false);
    Notify(TLN_ENDCELLEDIT, m_pEditItem, m_nEditColumn);
}

bool CTreeListCtrl::CellDiffersFromBackup(int column) const
{
    return m_pEditItem != nullptr && m_pBackup != nullptr &&
           TextOf(m_pEditItem, column) != TextOf(m_pBackup.get(), column);
}

bool CTreeListCtrl::ItemDiffersFromBackup() const
{
    for (int column = 0; column < GetColumnCount(); ++column) {
        if (CellDiffersFromBackup(column))
            return true;
    }
    return false;
}

void CTreeListCtrl::RestoreCell(int column)
{
    if (m_pEditItem != nullptr && m_pBackup != nullptr && m_pEditItem->GetItemText(column) != nullptr)
        m_pEditItem->SetItemText(column, TextOf(m_pBackup.get(), column));
}

void CTreeListCtrl::RestoreItem()
{
    for (int column = 0; column < GetColumnCount(); ++column)
        RestoreCell(column);
}

// Only resets the state; hiding the widget is up to the callers. The cleared m_pEditItem is also
// what lets code further up the call stack see that the edit ended during a notification.
void CTreeListCtrl::FinishEdit()
{
    m_pBackup.reset();
    m_pEditItem = nullptr;
    m_nEditColumn = -1;
    m_bEditing = false;
    m_bCommitting = false;
    update();
}

// Drops the edit at once: the listener hears nothing, the typed text is not stored and the backup
// is not restored. All three editors are hidden whatever the column, so no valid edit column is
// needed.
void CTreeListCtrl::AbandonEdit()
{
    for (QWidget* editor : {static_cast<QWidget*>(m_pStatic), static_cast<QWidget*>(m_pEdit),
                            static_cast<QWidget*>(m_pCombo)}) {
        if (editor == nullptr)
            continue;
        if (editor->hasFocus())
            setFocus(Qt::OtherFocusReason);
        editor->hide();
        editor->setEnabled(false);
    }
    FinishEdit();
}

// Checks only the cell being left and returns false if the listener refused it, in which case just
// that cell gets its backup text. With no edit running, or during another check, there is nothing
// to do and it returns true.
bool CTreeListCtrl::FinishCell()
{
    if (m_bCommitting || !m_bEditing)
        return true;
    // Set before HideEditor, which already notifies the listener: BeginEdit, EndEdit and
    // CancelEdit called from there return at once instead of nesting a second commit.
    m_bCommitting = true;
    HideEditor();
    const int column = m_nEditColumn;
    if (CellDiffersFromBackup(column) && Notify(TLN_CELLCHANGED, m_pEditItem, column) < 0) {
        RestoreCell(column);
        m_bEditing = false;
        m_bCommitting = false;
        return false;
    }
    m_bEditing = false;
    m_bCommitting = false;
    return true;
}

// Ends the whole edit in two steps: the cell is offered with TLN_CELLCHANGED, then the item with
// TLN_ITEMCHANGED if any column differs from the backup. On a refusal the edit stays open and
// false is returned. True also comes back during a running check, while false with no edit running
// means there was nothing to end.
bool CTreeListCtrl::EndEdit()
{
    if (m_bCommitting)
        return true;
    if (!m_bEditing)
        return false;
    m_bCommitting = true;
    HideEditor();
    // Kept to compare with m_pEditItem after each notification; a difference means the listener
    // removed the item, and the local pointer must then not be used.
    CTreeListItem* item = m_pEditItem;
    bool refused = CellDiffersFromBackup(m_nEditColumn) && Notify(TLN_CELLCHANGED, item, m_nEditColumn) < 0;
    if (!refused && m_pEditItem == item) {
        if (!ItemDiffersFromBackup()) {
            // The last argument is 1 for an item that ends unchanged and 0 after a change was
            // offered.
            Notify(TLN_ENDITEMEDIT, item, 1);
        } else {
            refused = Notify(TLN_ITEMCHANGED, item, 0) < 0;
            if (!refused && m_pEditItem == item)
                Notify(TLN_ENDITEMEDIT, item, 0);
        }
    }
    if (m_pEditItem != item) // the listener deleted the item: the edit is over
        return true;
    if (refused) {
        // The texts stay as the user left them; the editor comes back with them.
        m_bCommitting = false;
        m_bEditing = true;
        ShowEditorAgain();
        update();
        return false;
    }
    FinishEdit();
    return true;
}

// Ends the edit because another item is to be edited. Unlike EndEdit it does not reopen the editor
// on a refusal: the refused texts are put back, the edit ends, and false keeps BeginEdit from
// opening the new item.
bool CTreeListCtrl::FinishSwitch()
{
    if (m_bCommitting)
        return true;
    if (!m_bEditing)
        return false;
    m_bCommitting = true;
    HideEditor();
    CTreeListItem* item = m_pEditItem;
    if (CellDiffersFromBackup(m_nEditColumn) && Notify(TLN_CELLCHANGED, item, m_nEditColumn) < 0) {
        if (m_pEditItem == item) {
            // Only this cell goes back; cells accepted earlier in the same edit keep their new
            // texts.
            RestoreCell(m_nEditColumn);
            Notify(TLN_ENDITEMEDIT, item, 0);
        }
        if (m_pEditItem == item)
            FinishEdit();
        return false;
    }
    if (m_pEditItem != item)
        return true;
    if (!ItemDiffersFromBackup()) {
        Notify(TLN_ENDITEMEDIT, item, 1);
        if (m_pEditItem == item)
            FinishEdit();
        return true;
    }
    const bool refused = Notify(TLN_ITEMCHANGED, item, 0) < 0;
    if (m_pEditItem == item) {
        // The listener refused the item as a whole, so every column returns to its backup,
        // including cells it had accepted one by one. This comes before TLN_ENDITEMEDIT so that
        // the listener finds the final texts.
        if (refused)
            RestoreItem();
        Notify(TLN_ENDITEMEDIT, item, 0);
    }
    if (m_pEditItem == item)
        FinishEdit();
    return !refused;
}

// Puts all texts back to the state before the edit, including cells already accepted on the way.
// The restore has to follow HideEditor, which writes the typed text into the item.
bool CTreeListCtrl::CancelEdit()
{
    if (m_bCommitting)
        return true;
    if (!m_bEditing)
        return false;
    CTreeListItem* item = m_pEditItem;
    HideEditor();
    // The listener may have ended the edit while hearing of the hidden editor.
    if (!m_bEditing || m_pEditItem != item || m_pBackup == nullptr)
        return true;
    RestoreItem();
    Notify(TLN_ENDITEMEDIT, item, 1);
    if (m_pEditItem == item)
        FinishEdit();
    return true;
}

// Returns true if the key is used up and must not reach the editor. Tab and Shift+Tab go to the
// nearest column that is not static, in the order of m_order, and do not wrap round at the ends.
bool CTreeListCtrl::HandleEditingKey(int key, Qt::KeyboardModifiers modifiers)
{
    if (m_order.empty())
        return true;
    switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab: {
        const bool back = key == Qt::Key_Backtab || (modifiers & Qt::ShiftModifier);
        auto at = std::find(m_order.begin(), m_order.end(), m_nEditColumn);
        if (at == m_order.end())
            return true;
        const auto editable = [this](int column) {
            return m_columns[static_cast<size_t>(column)]->m_nEditKind != TLCE_STATIC;
        };
        if (back) {
            // The reverse iterator starts at the element before the current one. With m_order 2,
            // 0, 1 and column 0 being edited, this loop begins at column 2 and the forward loop at
            // column 1.
            for (auto prev = std::make_reverse_iterator(at); prev != m_order.rend(); ++prev) {
                if (editable(*prev)) {
                    BeginEdit(m_pEditItem, *prev);
                    break;
                }
            }
        } else {
            for (auto next = at + 1; next != m_order.end(); ++next) {
                if (editable(*next)) {
                    BeginEdit(m_pEditItem, *next);
                    break;
                }
            }
        }
        return true;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
        EndEdit();
        return true;
    case Qt::Key_Escape:
        CancelEdit();
        return true;
    default:
        return false;
    }
}

// While a drag is running every key is swallowed, so typing cannot alter or end an edit under it.
bool CTreeListCtrl::EditorKeyFilter(QKeyEvent* event)
{
    if (m_bDragging || (m_bEditing && HandleEditingKey(event->key(), event->modifiers()))) {
        event->accept();
        return true;
    }
    return false;
}

// Sees events of the editors, the header and the scroll bars before they do; returning true keeps
// the event from the watched widget.
bool CTreeListCtrl::eventFilter(QObject* watched, QEvent* event)
{
    const bool editor = watched == m_pStatic || watched == m_pEdit || watched == m_pCombo;
    if (editor && event->type() == QEvent::KeyPress)
        return EditorKeyFilter(static_cast<QKeyEvent*>(event));
    if (editor && m_bDragging &&
        (event->type() == QEvent::KeyRelease || event->type() == QEvent::ShortcutOverride))
        return true;
    const bool press =
        event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
    // Past this point the event is a mouse press or double click, which the cast below relies on.
    if (!press)
        return QWidget::eventFilter(watched, event);
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (watched == m_pHeader) {
        if (mouse->button() == Qt::RightButton && m_bDragging)
            return true;
        // A press on the header ends the edit first (a right press cancels it); a press
        // whose edit cannot end is dropped.
        if (m_bEditing && mouse->button() == Qt::LeftButton)
            return !EndEdit();
        if (m_bEditing && mouse->button() == Qt::RightButton) {
            CancelEdit();
            return true;
        }
    } else if (watched == m_pHBar || watched == m_pVBar) {
        // The scroll bars belong to the control's frame: a press there gives up the edit.
        if (m_bEditing)
            CancelEdit();
    }
    return QWidget::eventFilter(watched, event);
}
