// In-place editing of the tree-list control: editors placed per kind, refusals by the
// listener, Tab between cells, switching items, cancelling, and re-entry while texts are
// being checked.
#include "app/controls/CTreeListCtrl.h"
#include "app/controls/CTreeListEditors.h"
#include "app/controls/tests/TreeListTestSupport.h"

#include <QKeyEvent>
#include <gtest/gtest.h>

using namespace treelist_test;

namespace {

// Columns: 0 static (100 px), 1 edit (100 px), 2 static (60 px), 3 combo (80 px), 4 edit
// (60 px). Rows of 18 pixels from y = 1; no header.
class CTreeListEditingFixture : public ::testing::Test
{
protected:
    // Each test calls this itself, since the style differs between tests. Texts go in after the
    // columns exist, and the listener is attached last.
    void Build(uint32_t style = 0)
    {
        SetUpControl(ctrl, style, QSize(452, 202));
        const int kinds[] = {TLCE_STATIC, TLCE_EDIT, TLCE_STATIC, TLCE_COMBO, TLCE_EDIT};
        const int widths[] = {100, 100, 60, 80, 60};
        for (int i = 0; i < 5; ++i) {
            ctrl.InsertColumn(QStringLiteral("c%1").arg(i));
            ctrl.SetColumnWidth(i, widths[i]);
            ctrl.GetColumnInfo(i)->m_nEditKind = kinds[i];
        }
        // The trailing separator is deliberate: it yields a third, empty choice that
        // EditorsArePlacedPerKind counts.
        ctrl.GetColumnInfo(3)->m_strChoices = QStringLiteral("red|green|");
        a = ctrl.InsertItem("a", ctrl.GetRootItem());
        b = ctrl.InsertItem("b", ctrl.GetRootItem());
        for (int i = 1; i < 5; ++i) {
            a->SetItemText(i, QStringLiteral("a%1").arg(i));
            b->SetItemText(i, QStringLiteral("b%1").arg(i));
        }
        ctrl.SetListener(&recorder);
    }
    // The codes in the order they were sent. Tests compare the whole list, so an extra or
    // misplaced notification fails as well as a lacking one.
    std::vector<int> Codes() const
    {
        std::vector<int> codes;
        for (const TreeListNotify& note : recorder.notes)
            codes.push_back(note.code);
        return codes;
    }
    // The flag of the last TLN_ENDITEMEDIT, or -1.
    int EndFlag() const
    {
        // Searches from the end to find the latest one. The flag travels in the `column` field: 1
        // when nothing changed or the edit was cancelled, 0 when a text had changed, even if a
        // refused switch then restored it.
        for (auto at = recorder.notes.rbegin(); at != recorder.notes.rend(); ++at)
            if (at->code == TLN_ENDITEMEDIT)
                return at->column;
        return -1;
    }
    bool Key(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        // Qt creates events as accepted, so the flag is cleared first; otherwise a key that no
        // widget handled would be reported as taken.
        event.setAccepted(false);
        QApplication::sendEvent(widget, &event);
        return event.isAccepted();
    }
    // A point 8 pixels below the top of the row; row 1 gives y = 27. The columns start at x = 1,
    // 101, 201, 261 and 341, so 150 lies in column 1 and 370 in column 4.
    static QPoint InRow(int row, int x) { return QPoint(x, 1 + 18 * row + 8); }

    CTreeListCtrl ctrl;
    Recorder recorder;
    CTreeListItem* a = nullptr;
    CTreeListItem* b = nullptr;
};

} // namespace

TEST_F(CTreeListEditingFixture, NoEditStyleShowsNothing)
{
    Build(TLCS_NOEDIT);
    // The refusal comes before anything is sent or shown. With no edit under way, ending and
    // cancelling both return false.
    EXPECT_EQ(ctrl.BeginEdit(a, 1), 0);
    EXPECT_FALSE(ctrl.IsEditing());
    EXPECT_FALSE(ctrl.GetEditEditor()->isVisibleTo(&ctrl));
    EXPECT_TRUE(recorder.notes.empty());
    EXPECT_FALSE(ctrl.EndEdit());
    EXPECT_FALSE(ctrl.CancelEdit());
}

TEST_F(CTreeListEditingFixture, EditorsArePlacedPerKind)
{
    Build(TLCS_ROWLINES | TLCS_COLUMNLINES);
    ASSERT_EQ(ctrl.BeginEdit(a, 1), 1);
    EXPECT_EQ(Codes(), (std::vector<int>{TLN_BEGINCELLEDIT}));
    EXPECT_EQ(recorder.notes[0].column, 1);
    CTreeListEditCtrl* edit = ctrl.GetEditEditor();
    EXPECT_TRUE(edit->isVisibleTo(&ctrl));
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_EQ(edit->text(), "a1");
    EXPECT_EQ(edit->selectedText(), "a1");
    // The cell begins at (101, 1) and is 100 by 18, so the editor takes (100, 0) and 101 by 19.
    EXPECT_EQ(edit->geometry(), QRect(101 - 1, 1 - 1, 100 + 1, 18 + 1)); // one pixel over both grid lines
    EXPECT_EQ(ctrl.GetActiveEditor(), edit);

    // Column 0 edits its label only; a text wider than the label widens it to the column.
    a->SetItemText(0, QStringLiteral("a label far wider than the cell"));
    // Beginning in another cell of the same item moves the edit there, so the line editor of
    // column 1 must disappear.
    ASSERT_EQ(ctrl.BeginEdit(a, 0), 1);
    EXPECT_FALSE(edit->isVisibleTo(&ctrl));
    CTreeListStaticCtrl* label = ctrl.GetStaticEditor();
    EXPECT_TRUE(label->isVisibleTo(&ctrl));
    // The label begins 2 pixels inside the cell, then moves 1 to the left over the grid line: x =
    // 2.
    EXPECT_EQ(label->geometry(), QRect(1 + 2 - 1, 0, 100 + 1, 19));
    EXPECT_EQ(label->GetText(), a->GetItemText(0) ? *a->GetItemText(0) : QString());

    // The combo sits one pixel up and lists its choices, the cell text first when missing.
    ASSERT_EQ(ctrl.BeginEdit(a, 3), 1);
    CTreeListComboCtrl* combo = ctrl.GetComboEditor();
    EXPECT_TRUE(combo->isVisibleTo(&ctrl));
    EXPECT_EQ(combo->geometry().topLeft(), QPoint(261, 0));
    // The four entries are a3, which is not among the choices, then red, green and the empty one.
    // For b the text green is already a choice, so the list keeps three entries and selects index
    // 1.
    ASSERT_EQ(combo->count(), 4);
    EXPECT_EQ(combo->itemText(0), "a3");
    EXPECT_EQ(combo->itemText(1), "red");
    EXPECT_EQ(combo->itemText(3), ""); // the empty part after the last "|"
    EXPECT_EQ(combo->currentText(), "a3");
    EXPECT_EQ(combo->maxVisibleItems(), 6);
    // Closes the edit of a, so that the next BeginEdit on b starts fresh and not as a switch
    // between items.
    ctrl.CancelEdit();
    b->SetItemText(3, QStringLiteral("green"));
    ASSERT_EQ(ctrl.BeginEdit(b, 3), 1);
    EXPECT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->currentIndex(), 1);
}

TEST_F(CTreeListEditingFixture, EndWithoutChangeSendsOnlyTheUnchangedEnd)
{
    Build();
    ctrl.BeginEdit(a, 1);
    recorder.notes.clear();
    EXPECT_TRUE(ctrl.EndEdit());
    // An unchanged text asks the listener nothing: neither TLN_CELLCHANGED nor TLN_ITEMCHANGED is
    // sent, so there is no point at which it could refuse.
    EXPECT_EQ(Codes(), (std::vector<int>{TLN_ENDCELLEDIT, TLN_ENDITEMEDIT}));
    EXPECT_EQ(EndFlag(), 1);
    EXPECT_FALSE(ctrl.IsEditing());
    // Item, column, backup and editor are all reset together; later calls rely on none of them
    // being left over from a finished edit.
    EXPECT_EQ(ctrl.GetEditItem(), nullptr);
    EXPECT_EQ(ctrl.GetEditColumn(), -1);
    EXPECT_EQ(ctrl.GetBackupItem(), nullptr);
    EXPECT_FALSE(ctrl.GetEditEditor()->isVisibleTo(&ctrl));
    EXPECT_FALSE(ctrl.GetEditEditor()->isEnabled());
}

TEST_F(CTreeListEditingFixture, AcceptedChangeKeepsTheText)
{
    Build();
    ctrl.BeginEdit(a, 1);
    ctrl.GetEditEditor()->setText("new");
    recorder.notes.clear();
    // Return takes the same path as EndEdit. The cell is checked first, then the item as a whole,
    // and only after both are accepted is the end of the item edit announced.
    EXPECT_TRUE(Key(ctrl.GetEditEditor(), Qt::Key_Return));
    EXPECT_EQ(Codes(),
              (std::vector<int>{TLN_ENDCELLEDIT, TLN_CELLCHANGED, TLN_ITEMCHANGED, TLN_ENDITEMEDIT}));
    EXPECT_EQ(EndFlag(), 0);
    EXPECT_EQ(*a->GetItemText(1), "new");
    EXPECT_FALSE(ctrl.IsEditing());
}

TEST_F(CTreeListEditingFixture, RefusedItemChangeKeepsTheEditorThenCancelRestores)
{
    Build();
    recorder.answer = [](const TreeListNotify& n) { return n.code == TLN_ITEMCHANGED ? -1 : 0; };
    ctrl.BeginEdit(a, 1);
    ctrl.GetEditEditor()->setText("typed");
    EXPECT_FALSE(ctrl.EndEdit());
    EXPECT_TRUE(ctrl.IsEditing());
    EXPECT_TRUE(ctrl.GetEditEditor()->isVisibleTo(&ctrl));
    EXPECT_EQ(ctrl.GetEditEditor()->text(), "typed");
    // The typed text is already in the item when TLN_ITEMCHANGED is sent, and a refusal leaves it
    // there. The original survives only in the backup, which must therefore live until the edit is
    // really over.
    EXPECT_EQ(*a->GetItemText(1), "typed");
    ASSERT_NE(ctrl.GetBackupItem(), nullptr);
    EXPECT_EQ(*ctrl.GetBackupItem()->GetItemText(1), "a1");
    EXPECT_EQ(recorder.Count(TLN_ENDITEMEDIT), 0);

    recorder.notes.clear();
    // The listener would still refuse, but cancelling sends no change notification, so the user
    // can always leave this way. The old text comes back from the backup.
    EXPECT_TRUE(Key(ctrl.GetEditEditor(), Qt::Key_Escape));
    EXPECT_EQ(*a->GetItemText(1), "a1");
    EXPECT_EQ(Codes(), (std::vector<int>{TLN_ENDCELLEDIT, TLN_ENDITEMEDIT}));
    EXPECT_EQ(EndFlag(), 1);
    EXPECT_FALSE(ctrl.IsEditing());
    EXPECT_EQ(ctrl.GetBackupItem(), nullptr);
}

TEST_F(CTreeListEditingFixture, RefusedCellChangeOnEndKeepsTheTypedText)
{
    Build();
    recorder.answer = [](const TreeListNotify& n) { return n.code == TLN_CELLCHANGED ? -1 : 0; };
    ctrl.BeginEdit(a, 1);
    ctrl.GetEditEditor()->setText("typed");
    EXPECT_FALSE(ctrl.EndEdit());
    EXPECT_EQ(*a->GetItemText(1), "typed");
    EXPECT_TRUE(ctrl.IsEditing());
    // The cell check comes first, so its refusal stops the end before the item check is reached.
    // The typed text stays in the item here, unlike when moving to another cell.
    EXPECT_EQ(recorder.Count(TLN_ITEMCHANGED), 0);
}

TEST_F(CTreeListEditingFixture, TabMovesToTheNextEditableColumn)
{
    Build();
    ctrl.BeginEdit(a, 1);
    ctrl.GetEditEditor()->setText("x1");
    EXPECT_TRUE(Key(ctrl.GetEditEditor(), Qt::Key_Tab)); // column 2 is static: to 3
    EXPECT_EQ(ctrl.GetEditColumn(), 3);
    EXPECT_TRUE(ctrl.GetComboEditor()->isVisibleTo(&ctrl));
    EXPECT_EQ(*a->GetItemText(1), "x1");
    // Leaving column 1 writes and checks its text at once, without waiting for the end of the item
    // edit. The later moves change no text and add no further TLN_CELLCHANGED.
    EXPECT_EQ(recorder.Count(TLN_CELLCHANGED), 1);
    EXPECT_TRUE(Key(ctrl.GetComboEditor(), Qt::Key_Tab));
    EXPECT_EQ(ctrl.GetEditColumn(), 4);
    EXPECT_TRUE(Key(ctrl.GetEditEditor(), Qt::Key_Tab)); // the last: the editor stays
    // Tab does not wrap round or go on to the next item; the key is still taken, so the focus does
    // not leave the editor.
    EXPECT_EQ(ctrl.GetEditColumn(), 4);
    EXPECT_TRUE(ctrl.GetEditEditor()->isVisibleTo(&ctrl));
    EXPECT_TRUE(Key(ctrl.GetEditEditor(), Qt::Key_Backtab, Qt::ShiftModifier));
    EXPECT_EQ(ctrl.GetEditColumn(), 3);
    // The control itself takes Tab from the focus chain while an edit is in progress.
    EXPECT_TRUE(Key(&ctrl, Qt::Key_Tab));
    EXPECT_EQ(ctrl.GetEditColumn(), 4);
    EXPECT_TRUE(Key(&ctrl, Qt::Key_Backtab, Qt::ShiftModifier));
    EXPECT_EQ(ctrl.GetEditColumn(), 3);
    // One backup for the whole item edit.
    EXPECT_EQ(*ctrl.GetBackupItem()->GetItemText(1), "a1");
    EXPECT_EQ(recorder.Count(TLN_ENDITEMEDIT), 0);
}

TEST_F(CTreeListEditingFixture, RefusedCellOnTabRestoresAndShowsTheEditorAgain)
{
    Build();
    recorder.answer = [](const TreeListNotify& n) { return n.code == TLN_CELLCHANGED ? -1 : 0; };
    ctrl.BeginEdit(a, 1);
    ctrl.GetEditEditor()->setText("bad");
    // A refused move puts the old text back into the item, whereas a refused EndEdit leaves the
    // typed one there. The editor itself keeps what the user typed in both cases.
    EXPECT_EQ(ctrl.BeginEdit(a, 3), 0);
    EXPECT_EQ(*a->GetItemText(1), "a1");
    EXPECT_TRUE(ctrl.IsEditing());
    EXPECT_EQ(ctrl.GetEditColumn(), 1);
    EXPECT_TRUE(ctrl.GetEditEditor()->isVisibleTo(&ctrl));
    EXPECT_FALSE(ctrl.GetComboEditor()->isVisibleTo(&ctrl));
    EXPECT_EQ(ctrl.GetEditEditor()->text(), "bad"); // the user's text is still there
    recorder.answer = nullptr;
    // Ending reads the text from the editor again, so the earlier refusal does not lose it once
    // the listener agrees.
    EXPECT_TRUE(ctrl.EndEdit());
    EXPECT_EQ(*a->GetItemText(1), "bad");
}

TEST_F(CTreeListEditingFixture, SwitchingItemsEndsTheFirstEdit)
{
    Build();
    ctrl.BeginEdit(a, 1);
    recorder.notes.clear();
    EXPECT_EQ(ctrl.BeginEdit(b, 4), 1);
    // The edit of a is closed completely before that of b begins, so listeners never see two item
    // edits open at once. Nothing was typed, so no change notification appears.
    EXPECT_EQ(Codes(), (std::vector<int>{TLN_ENDCELLEDIT, TLN_ENDITEMEDIT, TLN_BEGINCELLEDIT}));
    EXPECT_EQ(ctrl.GetEditItem(), b);
    EXPECT_EQ(*ctrl.GetBackupItem()->GetItemText(4), "b4");

    // A refused item change restores every text and the switch fails: no edit remains.
    recorder.answer = [](const TreeListNotify& n) { return n.code == TLN_ITEMCHANGED ? -1 : 0; };
    ctrl.GetEditEditor()->setText("changed");
    recorder.notes.clear();
    // A refusal during a switch closes the edit, while a refused EndEdit keeps it open. The texts
    // are restored from the backup, but the flag is 0 because a text had been changed.
    EXPECT_EQ(ctrl.BeginEdit(a, 1), 0);
    EXPECT_EQ(*b->GetItemText(4), "b4");
    EXPECT_EQ(EndFlag(), 0);
    EXPECT_FALSE(ctrl.IsEditing());
    EXPECT_EQ(ctrl.GetEditItem(), nullptr);
}

TEST_F(CTreeListEditingFixture, ClicksAndRightClicksEndOrCancelTheEdit)
{
    Build();
    ctrl.BeginEdit(a, 1);
    ctrl.GetEditEditor()->setText("kept");
    Click(&ctrl, InRow(1, 150)); // another item: the edit ends keeping the texts
    EXPECT_FALSE(ctrl.IsEditing());
    EXPECT_EQ(*a->GetItemText(1), "kept");
    EXPECT_EQ(ctrl.GetFirstSelectedItem(), b);

    ctrl.BeginEdit(b, 1);
    ctrl.GetEditEditor()->setText("lost");
    Click(&ctrl, InRow(0, 150), Qt::RightButton); // another item: cancelled, press swallowed
    EXPECT_FALSE(ctrl.IsEditing());
    EXPECT_EQ(*b->GetItemText(1), "b1");
    EXPECT_EQ(ctrl.GetFirstSelectedItem(), b);

    // A refused end swallows the press: the selection stays.
    recorder.answer = [](const TreeListNotify& n) { return n.code == TLN_ITEMCHANGED ? -1 : 0; };
    ctrl.BeginEdit(b, 1);
    ctrl.GetEditEditor()->setText("typed");
    Click(&ctrl, InRow(0, 150));
    EXPECT_TRUE(ctrl.IsEditing());
    EXPECT_EQ(ctrl.GetFirstSelectedItem(), b);

    // A label click on the edited item moves the editor there.
    recorder.answer = nullptr;
    // Row 1 is still the edited item b and x = 370 falls in column 4, so the editor changes cell
    // and the item edit goes on.
    Click(&ctrl, InRow(1, 370));
    EXPECT_EQ(ctrl.GetEditColumn(), 4);
}

TEST_F(CTreeListEditingFixture, ListenerCannotStartAnEditWhileTextsAreChecked)
{
    Build();
    // Start values that the control must overwrite: if the listener were never asked, -1 and false
    // would remain and the checks below would fail.
    int nested = -1;
    bool endResult = false;
    recorder.answer = [&](const TreeListNotify& n) {
        if (n.code == TLN_ITEMCHANGED) {
            nested = ctrl.BeginEdit(b, 1); // would loop for ever through the switch
            // A nested end returns true without beginning a second check; the outer EndEdit
            // carries on and closes the edit itself.
            endResult = ctrl.EndEdit();
        }
        return 0;
    };
    ctrl.BeginEdit(a, 1);
    ctrl.GetEditEditor()->setText("x");
    EXPECT_TRUE(ctrl.EndEdit());
    EXPECT_EQ(nested, 0);
    EXPECT_TRUE(endResult); // a check in progress
    EXPECT_FALSE(ctrl.IsEditing());
    EXPECT_EQ(*a->GetItemText(1), "x");
}

TEST_F(CTreeListEditingFixture, DeletingTheEditedItemEndsTheEdit)
{
    Build();
    ctrl.BeginEdit(a, 1);
    // The editor still points at a, so the deletion has to drop the edit along with the item and
    // its backup. Afterwards EndEdit finds nothing to end and returns false.
    EXPECT_TRUE(ctrl.DeleteItem(a));
    EXPECT_FALSE(ctrl.IsEditing());
    EXPECT_EQ(ctrl.GetEditItem(), nullptr);
    EXPECT_EQ(ctrl.GetBackupItem(), nullptr);
    EXPECT_FALSE(ctrl.GetEditEditor()->isVisibleTo(&ctrl));
    EXPECT_FALSE(ctrl.EndEdit());

    // Deleted by the listener while the end is being checked.
    ctrl.BeginEdit(b, 1);
    // The text has to differ from b1, or TLN_CELLCHANGED would not be sent and the listener would
    // never delete the item.
    ctrl.GetEditEditor()->setText("y");
    recorder.answer = [&](const TreeListNotify& n) {
        if (n.code == TLN_CELLCHANGED)
            ctrl.DeleteItem(n.item);
        return 0;
    };
    // The item is gone when the listener returns, so the rest of the end must not touch it. The
    // edit counts as ended, hence true, and the tree is empty because a was deleted before.
    EXPECT_TRUE(ctrl.EndEdit());
    EXPECT_FALSE(ctrl.IsEditing());
    EXPECT_EQ(ctrl.GetRootItem()->GetChild(), nullptr);
}

TEST_F(CTreeListEditingFixture, FocusLeavingForAnotherWindowCancels)
{
    Build();
    // The test needs real keyboard focus, so the control is shown and activated, and pending
    // events are processed before the focus is looked at. Where the platform gives none, the test
    // is skipped.
    ctrl.show();
    QApplication::setActiveWindow(&ctrl);
    ctrl.BeginEdit(a, 1);
    QApplication::processEvents();
    if (QApplication::focusWidget() != ctrl.GetEditEditor())
        GTEST_SKIP() << "the platform gives no keyboard focus";
    // The keyboard focus is in the editor, a child widget, but the control still counts as
    // focused.
    EXPECT_TRUE(ctrl.HasFocusFlag());
    ctrl.GetEditEditor()->setText("gone");
    QWidget elsewhere;
    elsewhere.setFocusPolicy(Qt::StrongFocus);
    elsewhere.show();
    // Focus goes to a separate top-level window, not to another part of the control. The typed
    // text is dropped and a1 restored, as with Escape and not as with a finished edit.
    QApplication::setActiveWindow(&elsewhere);
    elsewhere.setFocus();
    QApplication::processEvents();
    EXPECT_FALSE(ctrl.IsEditing());
    EXPECT_EQ(*a->GetItemText(1), "a1");
    EXPECT_FALSE(ctrl.HasFocusFlag());
}
