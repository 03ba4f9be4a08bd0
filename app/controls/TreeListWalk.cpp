/*
 * Finds neighbours in display order and converts between items and row numbers, using the parent,
 * sibling and child links and the visible counts kept in the items. The search by row goes down
 * from the root one level at a time, and the search for an item's row climbs back up; both ask
 * TreeListIndexAccess for offsets among siblings. That helper stores an index on a long parent
 * when first needed, so even calls on const items write to the tree. Nothing here drops a stored
 * index, so it holds only while the children and their counts stay as they were when it was built.
 */
#include "app/controls/TreeListWalk.h"

#include "app/controls/CTreeListItem.h"

#include <algorithm>
#include <memory>

CTreeListItem* TreeListNextVisible(const CTreeListItem* item)
{
    if (item == nullptr)
        return nullptr;
    if (item->IsExpanded() && item->GetChild() != nullptr)
        return item->GetChild();
    // An item with no next sibling ends its parent's subtree, so the climb takes the nearest
    // ancestor that has one. It stops below the root, whose own siblings are not looked at.
    for (const CTreeListItem* at = item; at != nullptr && at->GetParent() != nullptr; at = at->GetParent()) {
        if (at->GetNextSibling() != nullptr)
            return at->GetNextSibling();
    }
    return nullptr;
}

CTreeListItem* TreeListPrevVisible(const CTreeListItem* item)
{
    if (item == nullptr || item->GetParent() == nullptr)
        return nullptr;
    CTreeListItem* prev = item->GetPrevSibling();
    if (prev == nullptr) {
        CTreeListItem* parent = item->GetParent();
        return parent->GetParent() == nullptr ? nullptr : parent;
    }
    // The row above is the deepest open last descendant of the previous sibling, not the sibling
    // itself unless it is collapsed or has no children.
    while (prev->IsExpanded() && prev->GetChild() != nullptr)
        prev = TreeListLastChild(prev);
    return prev;
}

CTreeListItem* TreeListLastChild(const CTreeListItem* item)
{
    return item == nullptr ? nullptr : item->GetLastChild();
}

// Long sibling lists get an index of row offsets; short ones are walked.
struct TreeListIndexAccess
{
    static constexpr int kIndexFrom = 32;

    static const TreeListChildIndex* Index(const CTreeListItem* parent)
    {
        if (parent->m_nChildCount < kIndexFrom)
            return nullptr;
        // A failed build leaves the pointer null, so the next call tries again.
        if (!parent->m_pChildIndex)
            parent->m_pChildIndex = Build(parent);
        return parent->m_pChildIndex.get();
    }

    // Null when memory runs out: the callers then walk the siblings.
    static std::unique_ptr<TreeListChildIndex> Build(const CTreeListItem* parent) noexcept
    {
        try {
            auto index = std::make_unique<TreeListChildIndex>();
            index->children.reserve(static_cast<size_t>(parent->m_nChildCount));
            index->rowStart.reserve(static_cast<size_t>(parent->m_nChildCount));
            int row = 0;
            for (CTreeListItem* child = parent->GetChild(); child != nullptr;
                 child = child->GetNextSibling()) {
                // RowsBefore uses this position to read rowStart, so both must come from the same
                // pass. Visible counts 1, 3, 1 give starts 0, 1, 4.
                child->m_nSiblingIndex = static_cast<int>(index->children.size());
                index->children.push_back(child);
                index->rowStart.push_back(row);
                row += child->GetVisibleCount();
            }
            return index;
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }

    // Rows shown by the siblings before `item`.
    static int RowsBefore(const CTreeListItem* item)
    {
        // The item must have a parent, since Index reads it unchecked; TreeListRowOfItem stops
        // before the root.
        if (const TreeListChildIndex* index = Index(item->GetParent()))
            return index->rowStart[static_cast<size_t>(item->m_nSiblingIndex)];
        int rows = 0;
        for (const CTreeListItem* prev = item->GetPrevSibling(); prev != nullptr;
             prev = prev->GetPrevSibling())
            rows += prev->GetVisibleCount();
        return rows;
    }

    // The child of `parent` whose rows hold `row` (relative to the first child's row);
    // `row` becomes relative to that child's own row.
    static CTreeListItem* ChildAtRow(const CTreeListItem* parent, int& row)
    {
        if (const TreeListChildIndex* index = Index(parent)) {
            // The first start greater than `row` is one past the child wanted. With starts 0, 1, 4
            // and row 3 it finds 4, so child 1 is taken and `row` becomes 2. The first start is 0,
            // so a row of 0 or more never gives a position before the first child.
            auto after = std::upper_bound(index->rowStart.begin(), index->rowStart.end(), row);
            const size_t at = static_cast<size_t>(after - index->rowStart.begin()) - 1;
            row -= index->rowStart[at];
            return index->children[at];
        }
        CTreeListItem* child = parent->GetChild();
        while (child != nullptr && row >= child->GetVisibleCount()) {
            row -= child->GetVisibleCount();
            child = child->GetNextSibling();
        }
        return child;
    }
};

CTreeListItem* TreeListItemByRow(const CTreeListItem* root, int row)
{
    if (root == nullptr || root->GetChild() == nullptr)
        return nullptr;
    // The root's count includes the root itself, which has no row: a count of 6 means rows 0 to 4.
    if (row < 0 || row > root->GetVisibleCount() - 2)
        return nullptr;
    const CTreeListItem* parent = root;
    while (true) {
        CTreeListItem* child = TreeListIndexAccess::ChildAtRow(parent, row);
        if (child == nullptr || row == 0)
            return child;
        // Steps over the child's own row, so that the rest counts from its first child.
        row -= 1;
        parent = child;
    }
}

int TreeListRowOfItem(const CTreeListItem* item)
{
    if (item == nullptr || item->GetParent() == nullptr)
        return -1;
    // Starting at -1 makes the result count from 0. For the first child of the second top item,
    // after a collapsed first one: -1 + 1 + 0, then + 1 + 1, gives row 2.
    int row = -1;
    for (const CTreeListItem* at = item; at->GetParent() != nullptr; at = at->GetParent())
        row += 1 + TreeListIndexAccess::RowsBefore(at);
    return row;
}

CTreeListItem* TreeListLastVisible(const CTreeListItem* root)
{
    if (root == nullptr)
        return nullptr;
    CTreeListItem* last = TreeListLastChild(root);
    while (last != nullptr && last->IsExpanded() && last->GetChild() != nullptr)
        last = TreeListLastChild(last);
    return last;
}
