// One row of the tree-list control: its links, subtree counts, state, caller data,
// images and one text per column. The control owns every item; an item owns its first
// child and its next sibling, and frees whatever it owns without recursion.
#pragma once

#include "app/controls/TreeListTypes.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class CTreeListItem;

// Where each child's rows begin, relative to the first child's row. Built on demand for
// items with many children so that mapping rows and items does not walk long sibling
// lists; dropped whenever a child is added or removed or a child's row count changes.
struct TreeListChildIndex
{
    std::vector<CTreeListItem*> children;
    std::vector<int> rowStart;
};

class CTreeListItem
{
public:
    // A new item for `columns` columns: no links, level 0, both counts 1, the state of a
    // new item, data 0 and one empty text per column.
    explicit CTreeListItem(int columns);
    ~CTreeListItem();
    CTreeListItem(const CTreeListItem&) = delete;
    CTreeListItem& operator=(const CTreeListItem&) = delete;

    CTreeListItem* GetParent() const { return m_pParent; }
    CTreeListItem* GetChild() const { return m_pChild.get(); }
    CTreeListItem* GetPrevSibling() const { return m_pPrev; }
    CTreeListItem* GetNextSibling() const { return m_pNext.get(); }
    CTreeListItem* GetLastChild() const { return m_pLastChild; }
    int GetLevel() const { return m_nLevel; }
    int GetTotalCount() const { return m_nTotal; }
    int GetVisibleCount() const { return m_nVisible; }
    int GetChildCount() const { return m_nChildCount; }
    bool IsExpanded() const { return (m_dwState & TLIS_EXPANDED) != 0; }

    // The text of `column`, or null when the item has no text for it (a column inserted
    // after the item).
    const QString* GetItemText(int column) const;
    // Fails (false, nothing changed) when the item has no text for `column`.
    bool SetItemText(int column, const QString& text);
    int GetTextCount() const { return static_cast<int>(m_texts.size()); }

    // Plain fields that callers read and set directly.
    uint32_t m_dwState = TLIS_NEWITEM;
    uint32_t m_dwData = 0;
    int m_nImage = 0;
    int m_nExpandImage = 1;
    int m_nSelectedImage = 2;
    int m_nExpandSelectedImage = 3;

private:
    friend class CTreeListCtrl;
    friend struct TreeListIndexAccess;

    void DropChildIndex() const { m_pChildIndex.reset(); }

    CTreeListItem* m_pParent = nullptr;
    CTreeListItem* m_pPrev = nullptr;
    std::unique_ptr<CTreeListItem> m_pChild;
    std::unique_ptr<CTreeListItem> m_pNext;
    CTreeListItem* m_pLastChild = nullptr; // kept so that appending costs no sibling walk
    int m_nLevel = 0;
    int m_nTotal = 1;
    int m_nVisible = 1;
    int m_nChildCount = 0;
    mutable int m_nSiblingIndex = 0; // valid while the parent's child index exists
    mutable std::unique_ptr<TreeListChildIndex> m_pChildIndex;
    std::vector<QString> m_texts;
};
