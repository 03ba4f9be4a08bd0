#include "app/controls/TreeListWalk.h"

#include "app/controls/CTreeListItem.h"

CTreeListItem* TreeListNextVisible(const CTreeListItem* item)
{
    if (item == nullptr)
        return nullptr;
    if (item->IsExpanded() && item->GetChild() != nullptr)
        return item->GetChild();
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
    while (prev->IsExpanded() && prev->GetChild() != nullptr)
        prev = TreeListLastChild(prev);
    return prev;
}

CTreeListItem* TreeListLastChild(const CTreeListItem* item)
{
    return item == nullptr ? nullptr : item->GetLastChild();
}

CTreeListItem* TreeListItemByRow(const CTreeListItem* root, int row)
{
    if (root == nullptr || root->GetChild() == nullptr)
        return nullptr;
    if (row < 0 || row > root->GetVisibleCount() - 2)
        return nullptr;
    CTreeListItem* at = root->GetChild();
    while (row != 0 && at != nullptr) {
        if (row < at->GetVisibleCount()) {
            at = at->GetChild();
            row -= 1;
        } else {
            row -= at->GetVisibleCount();
            at = at->GetNextSibling();
        }
    }
    return at;
}

int TreeListRowOfItem(const CTreeListItem* item)
{
    if (item == nullptr || item->GetParent() == nullptr)
        return -1;
    int row = -1;
    for (const CTreeListItem* at = item; at->GetParent() != nullptr; at = at->GetParent()) {
        row += 1;
        for (const CTreeListItem* prev = at->GetPrevSibling(); prev != nullptr; prev = prev->GetPrevSibling())
            row += prev->GetVisibleCount();
    }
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
