/*
 * Runs the tree-list control through its public calls and checks its item tree, row lookup,
 * expansion, deletion, column widths, selection and vertical scrolling. Most tests use a fixture
 * with two columns and a recording listener: they edit the control, then read back item links and
 * counts, or the notifications the recorder collected. Plain walks over the child and sibling
 * links give expected values that do not depend on the control's own row lookup. A listener answer
 * stays in force until a test replaces it, and notes pile up until cleared, so the order of steps
 * inside a test matters.
 */
#include "app/controls/CTreeListCtrl.h"

#include "app/controls/tests/TreeListTestSupport.h"

#include <QFontMetrics>
#include <QScrollBar>
#include <gtest/gtest.h>
#include <random>
#include <stdexcept>

using namespace treelist_test;

namespace {

// Shown items in display order, by a plain recursive walk.
void NaiveWalk(const CTreeListItem* item, std::vector<CTreeListItem*>& out)
{
    // The starting item itself is not listed; callers pass the root, which has no row. A collapsed
    // child is listed, but nothing below it is.
    for (CTreeListItem* child = item->GetChild(); child != nullptr; child = child->GetNextSibling()) {
        out.push_back(child);
        if (child->IsExpanded())
            NaiveWalk(child, out);
    }
}

// Lists the whole subtree, parents before children, whether expanded or not. The random test draws
// its targets from here, so its edits also reach items that have no row at the moment.
void AllItems(CTreeListItem* item, std::vector<CTreeListItem*>& out)
{
    for (CTreeListItem* child = item->GetChild(); child != nullptr; child = child->GetNextSibling()) {
        out.push_back(child);
        AllItems(child, out);
    }
}

// Checks the count invariant and the links below `item`; returns the subtree's total.
int CheckCounts(const CTreeListItem* item)
{
    // Both counts include the item itself, so a leaf has 1 and 1. An item with two leaves has a
    // total of 3, and a visible count of 3 when expanded but 1 when collapsed.
    int total = 1;
    int visible = 1;
    int children = 0;
    const CTreeListItem* prev = nullptr;
    for (const CTreeListItem* child = item->GetChild(); child != nullptr; child = child->GetNextSibling()) {
        EXPECT_EQ(child->GetParent(), item);
        EXPECT_EQ(child->GetPrevSibling(), prev);
        EXPECT_EQ(child->GetLevel(), item->GetLevel() + 1);
        total += CheckCounts(child);
        visible += child->GetVisibleCount();
        prev = child;
        ++children;
    }
    EXPECT_EQ(item->GetChildCount(), children);
    // After the loop `prev` is the last child, or null for a leaf, so this also catches a tail
    // pointer left behind when the last child was removed.
    EXPECT_EQ(item->GetLastChild(), prev);
    EXPECT_EQ(item->GetTotalCount(), total);
    // A collapsed item counts 1 even if items below it are expanded. Those children still had
    // their own counts checked in the recursion, so a stale value under a collapsed parent is
    // found too.
    EXPECT_EQ(item->GetVisibleCount(), item->IsExpanded() ? visible : 1);
    return total;
}

// Column 0 texts of the direct children in sibling order. The text pointer is dereferenced, so the
// items must have been inserted when the control already had a column.
std::vector<QString> Texts(const CTreeListItem* parent)
{
    std::vector<QString> texts;
    for (const CTreeListItem* child = parent->GetChild(); child != nullptr; child = child->GetNextSibling())
        texts.push_back(*child->GetItemText(0));
    return texts;
}

// The columns are added before a test inserts items, because an item gets its texts from the
// columns that exist at that moment. The recorder is attached last, once the control is set up.
class CTreeListCtrlFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetUpControl(ctrl, TLCS_TREECOLUMN | TLCS_BUTTONS | TLCS_SHOWHEADER);
        ctrl.InsertColumn(QStringLiteral("Name"));
        ctrl.InsertColumn(QStringLiteral("State"));
        ctrl.SetListener(&recorder);
    }

    CTreeListCtrl ctrl;
    Recorder recorder;
};

} // namespace

// The root only holds the top-level items and has no row, so asking for its row gives -1, the same
// answer as for a null item.
TEST(CTreeListCtrl, FreshControlIsEmpty)
{
    CTreeListCtrl ctrl;
    SetUpControl(ctrl, 0);
    EXPECT_EQ(ctrl.GetItemByRow(0), nullptr);
    EXPECT_EQ(ctrl.GetRowOfItem(ctrl.GetRootItem()), -1);
    EXPECT_EQ(ctrl.GetRowOfItem(nullptr), -1);
    EXPECT_FALSE(ctrl.GetHorizontalBar()->isVisibleTo(&ctrl));
    EXPECT_FALSE(ctrl.GetVerticalBar()->isVisibleTo(&ctrl));
    EXPECT_EQ(ctrl.GetFocusColumn(), -1);
}

// Makes 400 random edits for each of three fixed seeds, so a failure can be repeated, and compares
// the complete row mapping with the naive walk after every edit.
TEST_F(CTreeListCtrlFixture, RowMappingMatchesNaiveWalkUnderRandomEdits)
{
    ctrl.SetListener(nullptr);
    int widest = 0; // long sibling lists are mapped through an index: make sure it is used
    for (unsigned seed : {1u, 7u, 42u}) {
        ctrl.DeleteAllItems();
        std::mt19937 random(seed);
        for (int step = 0; step < 400; ++step) {
            std::vector<CTreeListItem*> all;
            AllItems(ctrl.GetRootItem(), all);
            auto pick = [&]() -> CTreeListItem* {
                // Two draws in five go to the root, which lets the top-level list grow wide enough
                // for the check at the end. The empty case must come first, as the modulo below
                // would otherwise divide by zero.
                if (all.empty() || random() % 5 < 2)
                    return ctrl.GetRootItem();
                return all[random() % all.size()];
            };
            // Values 0 to 5 insert, 6 and 7 toggle, 8 and 9 delete, so insertions outnumber
            // deletions three to one and the tree grows. An empty tree forces an insertion, which
            // also guards the modulo in the delete branch.
            const unsigned op = random() % 10;
            if (op < 6 || all.empty()) {
                CTreeListItem* parent = pick();
                TreeListInsertAfter after = TreeListPos::Last;
                switch (random() % 4) {
                case 0:
                    after = TreeListPos::First;
                    break;
                case 1:
                    after = TreeListPos::Sorted;
                    break;
                case 2:
                    // Picked from the whole tree, so it is often not a child of `parent`. The
                    // insertion must still succeed; InsertPositions shows that such an item goes
                    // first.
                    after = all.empty() ? nullptr : all[random() % all.size()];
                    break;
                default:
                    break;
                }
                ASSERT_NE(ctrl.InsertItem(QString::number(step), parent, after), nullptr);
            } else if (op < 8) {
                ctrl.Expand(pick(), TreeListExpandCode::Toggle);
            } else {
                ctrl.DeleteItem(all[random() % all.size()]);
            }

            // Wrong counts are reported without stopping the run, whereas the ASSERT checks in the
            // row loop end the test at the first wrong row.
            CheckCounts(ctrl.GetRootItem());
            widest = std::max(widest, ctrl.GetRootItem()->GetChildCount());
            std::vector<CTreeListItem*> shown;
            NaiveWalk(ctrl.GetRootItem(), shown);
            ASSERT_EQ(ctrl.GetShownItemCount(), static_cast<int>(shown.size()));
            // Checks both directions of the mapping and both neighbours for each row. The first
            // row must have no previous item and the last no next one.
            for (size_t row = 0; row < shown.size(); ++row) {
                ASSERT_EQ(ctrl.GetItemByRow(static_cast<int>(row)), shown[row])
                    << "seed " << seed << " row " << row;
                ASSERT_EQ(ctrl.GetRowOfItem(shown[row]), static_cast<int>(row));
                ASSERT_EQ(ctrl.GetNextVisibleItem(shown[row]),
                          row + 1 < shown.size() ? shown[row + 1] : nullptr);
                ASSERT_EQ(ctrl.GetPrevVisibleItem(shown[row]), row > 0 ? shown[row - 1] : nullptr);
            }
            // The row just past the end and row -1 must both give null instead of the nearest
            // item.
            ASSERT_EQ(ctrl.GetItemByRow(static_cast<int>(shown.size())), nullptr);
            ASSERT_EQ(ctrl.GetItemByRow(-1), nullptr);
        }
    }
    // Without this check the test could pass on short sibling lists alone and leave the indexed
    // lookup untried.
    EXPECT_GE(widest, 40) << "the widest sibling list stayed too short to be indexed";
}

TEST_F(CTreeListCtrlFixture, InsertPositions)
{
    CTreeListItem* root = ctrl.GetRootItem();
    CTreeListItem* a = ctrl.InsertItem("a", root, TreeListPos::First); // only child whatever asked
    EXPECT_EQ(Texts(root), (std::vector<QString>{"a"}));
    // The root's list grows as a, then a b, c a b, c a d b, c a d b e, f c a d b e and finally g f
    // c a d b e.
    ctrl.InsertItem("b", root, TreeListPos::Last);
    ctrl.InsertItem("c", root, TreeListPos::First);
    ctrl.InsertItem("d", root, a);                   // directly after a
    ctrl.InsertItem("e", root, TreeListPos::Sorted); // appends
    CTreeListItem* child = ctrl.InsertItem("x", a, TreeListPos::Last);
    ctrl.InsertItem("f", root, child);   // not a child of the root: first
    ctrl.InsertItem("g", root, nullptr); // null: first
    EXPECT_EQ(Texts(root), (std::vector<QString>{"g", "f", "c", "a", "d", "b", "e"}));
    // The root is level 0 and its children level 1, so a child of a is at level 2.
    EXPECT_EQ(child->GetLevel(), 2);
    CheckCounts(root);
    // A null parent is refused; the item does not fall back to the root.
    EXPECT_EQ(ctrl.InsertItem("no parent", nullptr), nullptr);
}

TEST_F(CTreeListCtrlFixture, NewItemHasOneTextPerExistingColumn)
{
    CTreeListItem* item = ctrl.InsertItem("first", ctrl.GetRootItem());
    ctrl.InsertColumn("Later");
    // The number of texts is fixed at insertion. The column added afterwards has index 2, for
    // which setting fails and reading gives null, so callers must test the pointer before using
    // it.
    EXPECT_EQ(item->GetTextCount(), 2);
    EXPECT_FALSE(item->SetItemText(2, "x"));
    EXPECT_EQ(item->GetItemText(2), nullptr);
    EXPECT_TRUE(item->SetItemText(1, "ok"));
    EXPECT_EQ(*item->GetItemText(1), "ok");

    // A control without columns still accepts the item, but its text has nowhere to go. The
    // remaining checks pin the values a new item starts with.
    CTreeListCtrl bare;
    CTreeListItem* textless = bare.InsertItem("dropped", bare.GetRootItem());
    EXPECT_EQ(textless->GetTextCount(), 0);
    EXPECT_EQ(textless->m_dwState, TLIS_NEWITEM);
    EXPECT_EQ(textless->m_nImage, 0);
    EXPECT_EQ(textless->m_nExpandSelectedImage, 3);
}

TEST_F(CTreeListCtrlFixture, ChildrenInheritCheckAndLockUnlessMixed)
{
    struct Case
    {
        uint32_t parent;
        uint32_t child;
    };
    // Both bits of a pair set together mean a mixed state, which a child cannot take over: it
    // becomes unchecked or unlocked instead. The pairs are decided separately, so in the second
    // row the mixed check gives unchecked while the lock is still inherited. A parent with no bits
    // gives the same defaults.
    const Case cases[] = {
        {TLIS_CHECKED | TLIS_UNLOCKED, TLIS_CHECKED | TLIS_UNLOCKED},
        {TLIS_CHECKED | TLIS_UNCHECKED | TLIS_LOCKED, TLIS_UNCHECKED | TLIS_LOCKED},
        {TLIS_UNCHECKED | TLIS_LOCKED | TLIS_UNLOCKED, TLIS_UNCHECKED | TLIS_UNLOCKED},
        {0, TLIS_UNCHECKED | TLIS_UNLOCKED},
    };
    for (const Case& c : cases) {
        CTreeListItem* parent = ctrl.InsertItem("p", ctrl.GetRootItem());
        // Both pairs are cleared before the case's bits are set, because the parent may have
        // received such bits when it was inserted, and an added bit could then turn a plain state
        // into a mixed one.
        parent->m_dwState = (parent->m_dwState & ~(TLIS_CHECKMASK | TLIS_LOCKMASK)) | c.parent;
        CTreeListItem* child = ctrl.InsertItem("c", parent);
        EXPECT_EQ(child->m_dwState & (TLIS_CHECKMASK | TLIS_LOCKMASK), c.child) << std::hex << c.parent;
    }
}

TEST_F(CTreeListCtrlFixture, RefusedExpansionChangesNothing)
{
    CTreeListItem* parent = ctrl.InsertItem("p", ctrl.GetRootItem());
    ctrl.InsertItem("c", parent);
    recorder.answer = [](const TreeListNotify& n) { return n.code == TLN_ITEMEXPANDING ? -1 : 0; };
    // A refusal returns 0, just as the successful expansion further down does, while 1 means there
    // was nothing to do. The return value cannot tell a refusal from success, so the item's own
    // state is checked.
    EXPECT_EQ(ctrl.Expand(parent, TreeListExpandCode::Expand), 0);
    EXPECT_FALSE(parent->IsExpanded());
    EXPECT_EQ(ctrl.GetShownItemCount(), 1);
    EXPECT_EQ(recorder.Count(TLN_ITEMEXPANDING), 1);
    EXPECT_EQ(recorder.Count(TLN_ITEMEXPANDED), 0);

    recorder.answer = nullptr;
    EXPECT_EQ(ctrl.Expand(parent, TreeListExpandCode::Toggle, 1), 0);
    EXPECT_TRUE(parent->IsExpanded());
    EXPECT_EQ(ctrl.GetShownItemCount(), 2);
    EXPECT_EQ(recorder.notes.back().code, TLN_ITEMEXPANDED);
    // The column given to Expand is passed on in the notification.
    EXPECT_EQ(recorder.notes.back().column, 1);
    EXPECT_EQ(ctrl.Expand(parent, TreeListExpandCode::Expand), 1); // already expanded
}

TEST_F(CTreeListCtrlFixture, ExpansionOfEmptyItems)
{
    CTreeListItem* leaf = ctrl.InsertItem("leaf", ctrl.GetRootItem());
    // Never expanded: the listener may fill it while it expands.
    recorder.answer = [&](const TreeListNotify& n) {
        if (n.code == TLN_ITEMEXPANDING)
            ctrl.InsertItem("late", n.item);
        return 0;
    };
    // The item has no children when the call starts. The listener adds one during
    // TLN_ITEMEXPANDING, and the same call then expands it, giving two shown rows: leaf and late.
    EXPECT_EQ(ctrl.Expand(leaf, TreeListExpandCode::Expand), 0);
    EXPECT_EQ(ctrl.GetShownItemCount(), 2);
    recorder.answer = nullptr;
    // The answer is removed first so that no new child can appear. The notes are cleared after the
    // deletion because deleting sends notifications of its own, which would spoil the empty check
    // below.
    ctrl.DeleteItem(leaf->GetChild());
    recorder.notes.clear();
    // Expanded once and empty: nothing to do, nothing sent.
    EXPECT_EQ(ctrl.Expand(leaf, TreeListExpandCode::Toggle), 1);
    EXPECT_TRUE(recorder.notes.empty());
    EXPECT_EQ(ctrl.Expand(nullptr, TreeListExpandCode::Expand), 0);
}

TEST_F(CTreeListCtrlFixture, DeleteAnnouncesEveryItemWhileTheTreeIsWhole)
{
    CTreeListItem* root = ctrl.GetRootItem();
    CTreeListItem* keep = ctrl.InsertItem("keep", root);
    CTreeListItem* doomed = ctrl.InsertItem("doomed", root);
    CTreeListItem* a = ctrl.InsertItem("a", doomed);
    CTreeListItem* b = ctrl.InsertItem("b", doomed);
    CTreeListItem* a1 = ctrl.InsertItem("a1", a);
    ctrl.Expand(doomed, TreeListExpandCode::Expand);
    // Gives the doomed subtree the selection and the focus, so the deletion has both to clean up.
    ctrl.SelectItem(b, 0);
    recorder.notes.clear();

    std::vector<CTreeListItem*> announced;
    recorder.answer = [&](const TreeListNotify& n) {
        if (n.code != TLN_SELCHANGING)
            return 0;
        announced.push_back(n.item);
        // The tree is still whole: links and counts hold, and nothing is freed yet.
        EXPECT_EQ(doomed->GetParent(), root);
        // The six are the root, keep, doomed, a, b and a1. With keep in row 0, doomed is still in
        // row 1.
        EXPECT_EQ(root->GetTotalCount(), 6);
        EXPECT_EQ(ctrl.GetRowOfItem(doomed), 1);
        // The listener cannot take the tree apart under the deletion.
        EXPECT_FALSE(ctrl.DeleteItem(doomed));
        EXPECT_EQ(ctrl.InsertItem("sneak", doomed), nullptr);
        return -1; // ignored for deletions
    };
    EXPECT_TRUE(ctrl.DeleteItem(doomed));
    // Children are announced before their parent, so a listener can still follow the links up from
    // each item it is told about. Each item is announced once, although the nested DeleteItem was
    // called every time.
    EXPECT_EQ(announced, (std::vector<CTreeListItem*>{a1, a, b, doomed}));
    // The selected item went away, yet a deletion sends only TLN_SELCHANGING; a listener must not
    // wait for TLN_SELCHANGED to learn of it.
    EXPECT_EQ(recorder.Count(TLN_SELCHANGED), 0);
    EXPECT_TRUE(ctrl.GetSelection().empty());
    EXPECT_EQ(ctrl.GetFocusItem(), nullptr);
    EXPECT_EQ(ctrl.GetNextSelectedItem(root), nullptr);
    EXPECT_EQ(Texts(root), (std::vector<QString>{"keep"}));
    EXPECT_EQ(root->GetLastChild(), keep);
    CheckCounts(root);
}

TEST_F(CTreeListCtrlFixture, DeleteRootDeletesEveryTopLevelItem)
{
    for (int i = 0; i < 5; ++i)
        ctrl.InsertItem(QString::number(i), ctrl.GetRootItem());
    // Deleting the root empties it but keeps the root itself, which stays usable afterwards. Each
    // of the five items is announced once.
    EXPECT_TRUE(ctrl.DeleteItem(ctrl.GetRootItem()));
    EXPECT_EQ(ctrl.GetRootItem()->GetChild(), nullptr);
    EXPECT_EQ(ctrl.GetShownItemCount(), 0);
    EXPECT_EQ(recorder.Count(TLN_SELCHANGING), 5);
}

TEST_F(CTreeListCtrlFixture, ThrowingListenerLeavesNoOperation)
{
    CTreeListItem* parent = ctrl.InsertItem("p", ctrl.GetRootItem());
    ctrl.InsertItem("c", parent);
    // An exception from the listener is caught inside the control and does not count as a refusal:
    // the expansion, the selection and the deletion below all go through.
    recorder.answer = [](const TreeListNotify&) -> int { throw std::runtime_error("listener bug"); };
    EXPECT_NO_THROW(ctrl.Expand(parent, TreeListExpandCode::Expand));
    EXPECT_TRUE(parent->IsExpanded());
    EXPECT_NO_THROW(ctrl.SelectItem(parent));
    EXPECT_EQ(ctrl.GetFirstSelectedItem(), parent);
    EXPECT_NO_THROW(ctrl.DeleteAllItems());
    EXPECT_EQ(ctrl.GetShownItemCount(), 0);
    // Bad column indexes are errors, not exceptions.
    EXPECT_EQ(ctrl.SetColumnWidth(99, 10), -1);
    EXPECT_EQ(ctrl.GetColumnInfo(-1), nullptr);
}

TEST_F(CTreeListCtrlFixture, ColumnWidthFitCodes)
{
    const QFontMetrics metrics(TestFont());
    CTreeListItem* top = ctrl.InsertItem("", ctrl.GetRootItem());
    CTreeListItem* deep = ctrl.InsertItem("", top);
    ctrl.Expand(top, TreeListExpandCode::Expand);
    // Empty texts: 6 + 2, plus the tree column's indentation (level 2 with buttons: 32).
    EXPECT_EQ(ctrl.SetColumnWidth(1, -1, 0, 0), 0);
    // The arguments after the code are the minimum and maximum width, with 0 for no limit. No text
    // means only the padding of 8 remains.
    EXPECT_EQ(ctrl.GetColumnInfo(1)->m_nWidth, 8);
    ctrl.SetColumnWidth(0, -1, 0, 0);
    EXPECT_EQ(ctrl.GetColumnInfo(0)->m_nWidth, 8 + 32);
    // -2 starts from the caption.
    ctrl.SetColumnWidth(1, -2, 0, 0);
    // The caption with its padding of 10 is wider than the 8 that the empty cells need, so it
    // decides the width.
    EXPECT_EQ(ctrl.GetColumnInfo(1)->m_nWidth, metrics.horizontalAdvance("State") + 6 + 4);
    // Content wider than the start wins; collapsed items do not count.
    deep->SetItemText(1, "a much longer text than the caption");
    ctrl.SetColumnWidth(1, -1, 0, 0);
    EXPECT_EQ(ctrl.GetColumnInfo(1)->m_nWidth,
              metrics.horizontalAdvance("a much longer text than the caption") + 8);
    // Collapsing top takes deep's long text out of the measurement. The empty cell of top needs
    // only 8, so the minimum of 20 becomes the width.
    ctrl.Expand(top, TreeListExpandCode::Collapse);
    ctrl.SetColumnWidth(1, -3, 20, 0);
    EXPECT_EQ(ctrl.GetColumnInfo(1)->m_nWidth, 20);

    struct Case
    {
        int width, minimum, maximum;
        int storedMin, storedMax, storedWidth;
    };
    // In the first row the maximum of 60 lies below the minimum of 80 and is raised to it, so 50
    // becomes 80. Negative limits are stored as 0. In the third row 500 is cut to 100, and in the
    // last a maximum of 0 leaves only the minimum of 30 in force.
    const Case cases[] = {
        {50, 80, 60, 80, 80, 80},
        {50, -5, -5, 0, 0, 50},
        {500, 0, 100, 0, 100, 100},
        {10, 30, 0, 30, 0, 30},
    };
    for (const Case& c : cases) {
        ctrl.SetColumnWidth(1, c.width, c.minimum, c.maximum);
        const CTreeListColumnInfo* info = ctrl.GetColumnInfo(1);
        EXPECT_EQ(info->m_nMinWidth, c.storedMin);
        EXPECT_EQ(info->m_nMaxWidth, c.storedMax);
        EXPECT_EQ(info->m_nWidth, c.storedWidth);
    }
}

TEST(CTreeListCtrl, RowHeightFromFont)
{
    // Heights -12 and -13 share a row of 18 pixels and -14 moves on to 20, while 0 and a positive
    // 14 also give 20.
    EXPECT_EQ(CTreeListCtrl::RowHeightFromFontHeight(-12), 18);
    EXPECT_EQ(CTreeListCtrl::RowHeightFromFontHeight(0), 20);
    EXPECT_EQ(CTreeListCtrl::RowHeightFromFontHeight(14), 20);
    EXPECT_EQ(CTreeListCtrl::RowHeightFromFontHeight(-13), 18);
    EXPECT_EQ(CTreeListCtrl::RowHeightFromFontHeight(-14), 20);

    CTreeListCtrl ctrl;
    ctrl.setFont(TestFont());
    EXPECT_EQ(ctrl.GetRowHeight(), 18);
    QFont points(QStringLiteral("DejaVu Sans"));
    points.setPointSize(9);
    // 9 points at 96 dots per inch are 9 * 96 / 72 = 12 pixels, returned as a negative height.
    EXPECT_EQ(CTreeListCtrl::LogicalFontHeight(points, 96), -12);
    QFont large = TestFont();
    large.setPixelSize(15);
    // Setting a font on a living control must recompute the row height, not just the text drawing.
    ctrl.setFont(large);
    EXPECT_EQ(ctrl.GetRowHeight(), 20);
}

TEST_F(CTreeListCtrlFixture, SelectionAndFocus)
{
    CTreeListItem* a = ctrl.InsertItem("a", ctrl.GetRootItem());
    CTreeListItem* b = ctrl.InsertItem("b", ctrl.GetRootItem());
    ctrl.SelectItem(a, 0);
    ctrl.SelectItem(b, 1);
    // Without multiple selection, choosing b replaces a, and a's state bit must be cleared
    // together with its place in the list.
    EXPECT_EQ(ctrl.GetSelection(), (std::vector<CTreeListItem*>{b}));
    EXPECT_FALSE(a->m_dwState & TLIS_SELECTED);
    EXPECT_EQ(ctrl.GetFocusColumn(), 1);
    recorder.notes.clear();
    ctrl.SelectItem(b, 1); // already the first selected in the focus column
    EXPECT_TRUE(recorder.notes.empty());
    // Here -1 to TLN_SELCHANGING does stop the change, unlike during a deletion, where the same
    // answer is ignored.
    recorder.answer = [](const TreeListNotify& n) { return n.code == TLN_SELCHANGING ? -1 : 0; };
    ctrl.SelectItem(a, 0);
    EXPECT_EQ(ctrl.GetFirstSelectedItem(), b);

    recorder.answer = nullptr;
    ctrl.SetStyle(ctrl.GetStyle() | TLCS_MULTISELECT);
    // Passing false keeps the other selected items and toggles this one. The newest goes to the
    // front, so b alone becomes a, b.
    ctrl.SelectItem(a, 0, false); // added at the front
    EXPECT_EQ(ctrl.GetSelection(), (std::vector<CTreeListItem*>{a, b}));
    // Moving the focus to an item that is already selected brings it to the front and leaves the
    // rest selected.
    ctrl.SetFocusItem(b, 0);
    EXPECT_EQ(ctrl.GetSelection(), (std::vector<CTreeListItem*>{b, a}));
    // Starting from the root gives the first selected item, so a loop over the selection can begin
    // there and pass each result back in.
    EXPECT_EQ(ctrl.GetNextSelectedItem(ctrl.GetRootItem()), b);
    EXPECT_EQ(ctrl.GetNextSelectedItem(b), a);
    ctrl.SelectItem(a, 0, false); // toggled off
    EXPECT_EQ(ctrl.GetSelection(), (std::vector<CTreeListItem*>{b}));
    ctrl.SelectItem(nullptr);
    EXPECT_TRUE(ctrl.GetSelection().empty());
}

TEST_F(CTreeListCtrlFixture, VerticalBarStaysUntilScrolledBackToTop)
{
    ctrl.SetColumnWidth(0, 100);
    for (int i = 0; i < 20; ++i)
        ctrl.InsertItem(QString::number(i), ctrl.GetRootItem());
    QScrollBar* bar = ctrl.GetVerticalBar();
    EXPECT_TRUE(bar->isVisibleTo(&ctrl));
    ctrl.EnsureVisible(ctrl.GetItemByRow(12), 0);
    EXPECT_GT(ctrl.GetScrollPosV(), 0);
    const int scrolled = ctrl.GetScrollPosV();
    // Making the window taller neither moves the scroll position nor hides the bar. If the bar
    // vanished while rows were scrolled off the top, the user could not bring them back with it.
    ctrl.resize(302, 800); // every row fits now
    ctrl.RecalcLayout();
    EXPECT_TRUE(bar->isVisibleTo(&ctrl));
    EXPECT_EQ(ctrl.GetScrollPosV(), scrolled);
    bar->setValue(0);
    EXPECT_FALSE(bar->isVisibleTo(&ctrl));
}

TEST_F(CTreeListCtrlFixture, EnsureVisibleScrollsTheItemToTheLastWholeRow)
{
    ctrl.SetColumnWidth(0, 100);
    for (int i = 0; i < 40; ++i)
        ctrl.InsertItem(QString::number(i), ctrl.GetRootItem());
    const int page = ctrl.GetRowsPerPage();
    ASSERT_GT(page, 2);
    ctrl.EnsureVisible(ctrl.GetItemByRow(30), 0);
    // The position counts rows, not pixels. Scrolling down goes only as far as needed: with a page
    // of 10 rows, row 30 becomes the last whole one at position 21.
    EXPECT_EQ(ctrl.GetScrollPosV(), 30 - (page - 1));
    QRect rect;
    EXPECT_TRUE(ctrl.GetItemRect(ctrl.GetItemByRow(30), rect));
    EXPECT_EQ(rect.top(), ctrl.GetRowsRect().top() + (page - 1) * ctrl.GetRowHeight());
    ctrl.EnsureVisible(ctrl.GetItemByRow(3), 0);
    // Scrolling up puts the item in the first row instead. Row 0 is then above the view, and
    // GetItemRect reports that by returning false.
    EXPECT_EQ(ctrl.GetScrollPosV(), 3);
    EXPECT_FALSE(ctrl.GetItemRect(ctrl.GetItemByRow(0), rect));
}

TEST_F(CTreeListCtrlFixture, DeletingClearsEveryPointerToTheDeletedItems)
{
    CTreeListItem* root = ctrl.GetRootItem();
    CTreeListItem* keep = ctrl.InsertItem("keep", root);
    CTreeListItem* doomed = ctrl.InsertItem("doomed", root);
    CTreeListItem* inner = ctrl.InsertItem("inner", doomed);
    ctrl.SetStyle(ctrl.GetStyle() | TLCS_MULTISELECT);
    ctrl.SelectItem(keep, 0);
    ctrl.SelectItem(inner, 0, false);
    // The drop highlight is on a descendant and the hover on the deleted item itself, so clearing
    // must cover the whole subtree including its top.
    ctrl.SetDropHighlightItem(inner);
    ctrl.SetHoverItem(doomed);
    ASSERT_EQ(ctrl.GetFocusItem(), inner);
    EXPECT_TRUE(ctrl.DeleteItem(doomed));
    EXPECT_EQ(ctrl.GetSelection(), (std::vector<CTreeListItem*>{keep}));
    // The focus becomes null and does not move to keep, although keep is still selected.
    EXPECT_EQ(ctrl.GetFocusItem(), nullptr);
    EXPECT_EQ(ctrl.GetDropHighlightItem(), nullptr);
    EXPECT_EQ(ctrl.GetHoverItem(), nullptr);
    EXPECT_EQ(ctrl.GetEditItem(), nullptr);

    // Pointers to items outside the deleted subtree stay.
    ctrl.SetHoverItem(keep);
    CTreeListItem* other = ctrl.InsertItem("other", root);
    ctrl.DeleteItem(other);
    EXPECT_EQ(ctrl.GetHoverItem(), keep);
}

TEST_F(CTreeListCtrlFixture, FitsCjkTextsWithTheFallbackFont)
{
    const QString text = QStringLiteral("\u670D\u52A1\u5668\u72B6\u6001"); // "server state"
    CTreeListItem* item = ctrl.InsertItem(text, ctrl.GetRootItem());
    item->SetItemText(1, text);
    ctrl.SetColumnWidth(1, -1, 0, 0);
    const int width = QFontMetrics(TestFont()).horizontalAdvance(text);
    // The width check below uses the same metrics on both sides and would hold even with
    // placeholder glyphs, so the real font has to be proved here: five characters wider than 6
    // pixels each.
    EXPECT_GT(width, 5 * 6); // drawn with real glyphs, not empty boxes of a missing font
    EXPECT_EQ(ctrl.GetColumnInfo(1)->m_nWidth, width + 8);
}
