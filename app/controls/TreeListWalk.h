// Walks of the tree-list's item tree in display order (a pre-order walk that enters only
// expanded items). Row <-> item mapping uses the subtree counts: it walks one path down
// and the siblings along it, never the whole tree. Qt-free and allocation-free.
#pragma once

class CTreeListItem;

// The item shown after `item`, or null after the last row.
CTreeListItem* TreeListNextVisible(const CTreeListItem* item);
// The item shown before `item`, or null before the first row (the root is never shown).
CTreeListItem* TreeListPrevVisible(const CTreeListItem* item);
// The last child of `item`, or null.
CTreeListItem* TreeListLastChild(const CTreeListItem* item);
// The item on row `row` (from 0) below `root`, or null when the row is not shown.
CTreeListItem* TreeListItemByRow(const CTreeListItem* root, int row);
// The row of `item`, or -1 for null and for the root. Counts only expanded ancestors'
// rows; the caller asks for items that are shown.
int TreeListRowOfItem(const CTreeListItem* item);
// The last item shown below `root`, or null for an empty tree.
CTreeListItem* TreeListLastVisible(const CTreeListItem* root);
