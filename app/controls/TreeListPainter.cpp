/*
 * Draws the rows area of a tree-list control with a QPainter, on screen or into images. Each entry
 * point builds a PaintContext, a snapshot of style, focus and selection that the helpers share.
 * Control then runs from DrawRowRange, which pairs row rectangles with items, through DrawItemRow,
 * which fills the selection and splits the row into columns, down to DrawLabel. Later steps paint
 * over earlier ones, so background, row fill, cells and focus rectangle must keep that order. The
 * painter's font has to be set before rows are drawn, since text is measured with it.
 */
#include "app/controls/TreeListPainter.h"

#include "app/controls/CTreeListCtrl.h"
#include "app/controls/CTreeListHeaderCtrl.h"
#include "app/controls/ShownText.h"
#include "app/controls/TreeListWalk.h"

#include <QFontMetrics>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

namespace {

// The colour table (0x00BBGGRR values).
constexpr uint32_t kRowFill = 0xFCFCFC;
constexpr uint32_t kStripeOdd = 0xF0F0F0;
constexpr uint32_t kStripeEven = 0xF8F8F8;
// The low byte is red, so 0xFFFFE0 means red 224, green 255, blue 255: a pale cyan, not a pale
// yellow. In the same way 0xA00000 below is a dark blue.
constexpr uint32_t kTinted = 0xFFFFE0;
constexpr uint32_t kRowFillDisabled = 0xCCCCCC;
constexpr uint32_t kStripeOddDisabled = 0xC0C0C0;
constexpr uint32_t kStripeEvenDisabled = 0xC8C8C8;
constexpr uint32_t kTintedDisabled = 0xC0C080;
constexpr uint32_t kSelection = 0xA00000;
constexpr uint32_t kSelectionOther = 0xC08080;
constexpr uint32_t kDropHighlight = 0xD00000;
constexpr uint32_t kSelectionNoFocus = 0xD0A0A0;
constexpr uint32_t kSelectionText = 0xF0F0F0;
constexpr uint32_t kSelectionOtherText = 0xE8E8E8;
constexpr uint32_t kHighlightText = 0xFFFFFF;
constexpr uint32_t kNoFocusText = 0xE0E0E0;
constexpr uint32_t kGrid = 0xD0D0D0;
constexpr uint32_t kTreeLine = 0x808080;

// Connector bits: up, left, right, down.
constexpr int kUp = 1;
constexpr int kLeft = 2;
constexpr int kRight = 4;
constexpr int kDown = 8;

// Everything one paint needs, read once from the control. The drag picture paints rows
// with the same colours, except: no row background and no drop highlight, every selected
// row filled, selected items in their selection colours also without the focus, and texts
// only of selected items and of the items below them.
struct PaintContext
{
    QPainter& p;
    const CTreeListCtrl& c;
    // Style bits as they stood when the context was built, so that one paint uses the same style
    // for each row and cell.
    uint32_t style;
    bool enabled;
    bool focused;
    // Tells the leading selected item from the other selected ones: it gets the stronger colours
    // and the selected images. Null matches no item.
    CTreeListItem* firstSelected;
    QColor grid;
    bool drag = false;
    // Stays null in the drag picture, so no row there takes the drop-highlight branch.
    const CTreeListItem* dropHighlight = nullptr;
};

// The initialiser is positional: its values must follow the order of the fields in PaintContext.
// `painter` and `control` are kept as references and must outlive the context.
PaintContext MakeContext(QPainter& painter, const CTreeListCtrl& control, bool drag)
{
    return PaintContext{painter,
                        control,
                        control.GetStyle(),
                        control.isEnabled(),
                        control.HasFocusFlag(),
                        control.GetFirstSelectedItem(),
                        TreeListColor(kGrid),
                        drag,
                        drag ? nullptr : control.GetDropHighlightItem()};
}

// Walks up the parent chain from the item's parent; the item's own state is not looked at, so
// DrawLabel tests that separately.
bool BelowSelected(const CTreeListItem* item)
{
    for (const CTreeListItem* at = item->GetParent(); at != nullptr; at = at->GetParent()) {
        if (at->m_dwState & TLIS_SELECTED)
            return true;
    }
    return false;
}

// True when at least one of `bits` is set, not when all are. Where two styles are both required,
// as in DrawEmptyRowLines, it has to be called once for each.
bool Has(uint32_t style, uint32_t bits)
{
    return (style & bits) != 0;
}

// A horizontal line from x1 up to (not including) x2, as the system's line drawing does.
void HLine(QPainter& p, int x1, int x2, int y, const QColor& color)
{
    if (x2 > x1)
        p.fillRect(QRect(x1, y, x2 - x1, 1), color);
}

// A vertical line at x from the bottom pixel `bottom` up to (not including) `top`.
void VLineUp(QPainter& p, int x, int bottom, int top, const QColor& color)
{
    // Callers pass B - 1 and T - 1 to cover a whole cell: for a cell from 20 up to 40 that is
    // bottom 39 and top 19, which fills y 20 to 39.
    if (bottom > top)
        p.fillRect(QRect(x, top + 1, 1, bottom - top), color);
}

// `row` is the number within the whole list, not within the window, so a row keeps its stripe
// while scrolling. Empty rows continue the count and so the pattern.
QColor RowColor(const PaintContext& ctx, int row)
{
    const bool striped = Has(ctx.style, TLCS_STRIPEDROWS);
    if (ctx.enabled)
        return TreeListColor(striped ? (row % 2 != 0 ? kStripeOdd : kStripeEven) : kRowFill);
    return TreeListColor(striped ? (row % 2 != 0 ? kStripeOddDisabled : kStripeEvenDisabled)
                                 : kRowFillDisabled);
}

// The row fill of a selected item with full-row highlight (of every selected item in the
// drag picture); invalid when it gets none.
QColor SelectionFill(const PaintContext& ctx, const CTreeListItem* item)
{
    // The drag picture gives every selected row the same secondary colour; the first selected item
    // stands out there through its label, which DrawLabel fills itself.
    if (ctx.drag)
        return TreeListColor(ctx.focused ? kSelectionOther : kSelectionNoFocus);
    if (ctx.focused) {
        // Without multiple selection any selected item counts as the first one and gets the strong
        // colour.
        const bool first = item == ctx.firstSelected || !Has(ctx.style, TLCS_MULTISELECT);
        return TreeListColor(first ? kSelection : kSelectionOther);
    }
    if (Has(ctx.style, TLCS_KEEPSELECTION))
        return TreeListColor(kSelectionNoFocus);
    // No focus and no style to keep the selection visible: the invalid colour tells DrawItemRow to
    // leave the row unfilled.
    return QColor();
}

// Each arm starts at the slot's centre and sets every second pixel outwards, so arms meet in a
// shared dot. With an even row height the dots also join across rows: at height 20 the centre is
// offset 9, the last dot below it is 19, and the next row starts at its offset 1, two pixels
// further.
void DrawConnector(const PaintContext& ctx, int code, const QRect& slot)
{
    if (!Has(ctx.style, TLCS_TREELINES) || slot.isEmpty())
        return;
    const QColor color = TreeListColor(kTreeLine);
    const int cx = slot.left() + slot.width() / 2 - 1;
    const int cy = slot.top() + slot.height() / 2 - 1;
    auto dot = [&](int x, int y) { ctx.p.fillRect(QRect(x, y, 1, 1), color); };
    if (code & kLeft)
        for (int x = cx; x >= slot.left(); x -= 2)
            dot(x, cy);
    if (code & kRight)
        for (int x = cx; x <= slot.right(); x += 2)
            dot(x, cy);
    if (code & kUp)
        for (int y = cy; y >= slot.top(); y -= 2)
            dot(cx, y);
    if (code & kDown)
        for (int y = cy; y <= slot.bottom(); y += 2)
            dot(cx, y);
}

enum class ButtonKind
{
    GreyPlus,
    Plus,
    Minus,
};

// Uses the same centre as DrawConnector, so the 9 by 9 box sits on the crossing of the lines. It
// must be drawn after the connector, because its fill is what hides the lines behind the sign.
void DrawButton(const PaintContext& ctx, ButtonKind kind, const QRect& slot)
{
    const int cx = slot.left() + slot.width() / 2 - 1;
    const int cy = slot.top() + slot.height() / 2 - 1;
    const QRect box(cx - 4, cy - 4, 9, 9);
    ctx.p.fillRect(box, ctx.enabled ? QColor(Qt::white) : TreeListColor(kGrid));
    const QColor frame = TreeListColor(kTreeLine);
    ctx.p.fillRect(QRect(box.left(), box.top(), 9, 1), frame);
    ctx.p.fillRect(QRect(box.left(), box.bottom(), 9, 1), frame);
    ctx.p.fillRect(QRect(box.left(), box.top(), 1, 9), frame);
    ctx.p.fillRect(QRect(box.right(), box.top(), 1, 9), frame);
    const QColor sign = kind == ButtonKind::GreyPlus ? frame : QColor(Qt::black);
    ctx.p.fillRect(QRect(cx - 2, cy, 5, 1), sign);
    if (kind != ButtonKind::Minus)
        ctx.p.fillRect(QRect(cx, cy - 2, 1, 5), sign);
}

// Places the image at the slot's left edge and centres it vertically as if it were 16 pixels high:
// a row of 20 gives an offset of 2, a row of 12 gives -2 and cuts both ends. The clip to slot and
// `inner` keeps such overhang out of neighbouring rows and columns.
void DrawImage(const PaintContext& ctx, const QImage& image, const QRect& slot, const QRect& inner,
               bool blend)
{
    const QRect clip = slot & inner;
    if (clip.isEmpty() || image.isNull())
        return;
    ctx.p.save();
    ctx.p.setClipRect(clip, Qt::IntersectClip);
    const QPoint at(slot.left(), slot.top() + (slot.height() - 16) / 2);
    if (blend)
        ctx.p.drawImage(at, TreeListBlend25(image, TreeListColor(kSelection)));
    else
        ctx.p.drawImage(at, image);
    ctx.p.restore();
}

// Turns a pair of state bits into an index for the three-image lists. For the check bits, 0x10000
// alone gives 1 (checked), both bits together, 0x30000, give 2 (mixed), and 0x20000 or neither
// gives 0.
int CheckImage(uint32_t state, uint32_t on, uint32_t mask)
{
    if ((state & mask) == on)
        return 1;
    if ((state & mask) == mask)
        return 2;
    return 0;
}

// Only the first selected item shows a selected image; further selected items keep their normal
// one. The expanded variants need the tree column and at least one child, so an expanded item
// without children looks like a plain one.
int ItemImageIndex(const PaintContext& ctx, const CTreeListItem* item, bool treeColumn)
{
    const bool first = item == ctx.firstSelected;
    if (treeColumn && item->IsExpanded() && item->GetChild() != nullptr)
        return first ? item->m_nExpandSelectedImage : item->m_nExpandImage;
    return first ? item->m_nSelectedImage : item->m_nImage;
}

// Fills `part` when the label needs its own selection background, then draws the text in
// `textRect`. The order of the tests decides the colours: the drop highlight beats the selection,
// and a further selected item is handled before the focus cell, so the focus-cell mark appears
// only on the leading item.
void DrawLabel(const PaintContext& ctx, const CTreeListItem* item, int column, const QRect& part,
               const QRect& textRect)
{
    if (part.width() <= 0 || part.height() <= 0)
        return;
    QColor text = Qt::black;
    const bool selected = (item->m_dwState & TLIS_SELECTED) != 0;
    if (item == ctx.dropHighlight) {
        // No fill here, since DrawItemRow has already painted the whole row in the highlight
        // colour.
        text = TreeListColor(kHighlightText);
    } else if (selected && ctx.focused) {
        QColor fill;
        if (Has(ctx.style, TLCS_MULTISELECT) && item != ctx.firstSelected) {
            fill = TreeListColor(kSelectionOther);
            text = TreeListColor(kSelectionOtherText);
        } else if (Has(ctx.style, TLCS_MARKFOCUSCELL) && column == ctx.c.GetFocusColumn()) {
            fill = TreeListColor(kDropHighlight);
            text = TreeListColor(kHighlightText);
        } else {
            fill = TreeListColor(kSelection);
            text = TreeListColor(kSelectionText);
        }
        ctx.p.fillRect(part, fill);
    } else if (selected && (ctx.drag || Has(ctx.style, TLCS_KEEPSELECTION))) {
        text = TreeListColor(kNoFocusText);
        // With full-row highlight DrawItemRow has already laid this colour under the label.
        if (!Has(ctx.style, TLCS_FULLROWHIGHLIGHT))
            ctx.p.fillRect(part, TreeListColor(kSelectionNoFocus));
    }
    // Tested after the fill on purpose of order: the text area is narrower than the cell, so a
    // very narrow column can still show its selection colour without any text.
    if (textRect.width() <= 0 || textRect.height() <= 0)
        return;
    // Drag pictures leave out the texts of rows that are neither selected nor below a selected
    // item; their boxes and images are still drawn.
    if (ctx.drag && !selected && !BelowSelected(item))
        return;
    const QString* value = item->GetItemText(column);
    if (value == nullptr || value->isEmpty())
        return;
    const uint32_t format = ctx.c.GetColumnInfo(column)->m_dwFormat;
    ctx.p.save();
    ctx.p.setClipRect(textRect, Qt::IntersectClip);
    ctx.p.setPen(text);
    DrawTreeListText(ctx.p, textRect, *value, TreeListTextAlignment(format), TreeListTextElides(format),
                     ctx.c.GetCutMark());
    ctx.p.restore();
}

// The check, lock and image slots of column 0 from `x` on; calls `slot` for each shown one.
template <typename Visit> int VisitBoxes(uint32_t style, const CTreeListItem* item, int x, Visit slot)
{
    if (Has(style, TLCS_CHECKBOXES) && (item->m_dwState & TLIS_SHOWCHECK)) {
        slot(0, x, 16);
        x += 16;
    }
    if (Has(style, TLCS_LOCKBOXES) && (item->m_dwState & TLIS_SHOWLOCK)) {
        slot(1, x, 8);
        x += 8;
    }
    if (Has(style, TLCS_IMAGES) && (item->m_dwState & TLIS_SHOWIMAGE)) {
        slot(2, x, 16);
        x += 16;
    }
    // The gap before the label depends on the styles alone, not on the item's bits, so labels of
    // one level shift only by the slots themselves. With all three slots shown and a start of 2,
    // they begin at 2, 18 and 26, and the result is 42 + 2 = 44.
    if (Has(style, TLCS_LOCKBOXES | TLCS_IMAGES))
        x += 2;
    return x;
}

// Offset within column 0 at which the boxes begin. DrawItemRow uses it to find the slots to spare
// from the row fill, so it must give the same x as the steps in DrawFirstColumn; change both
// together. At level 3 with lines or buttons it is 2 plus three indents.
int TreeIndentStart(uint32_t style, const CTreeListItem* item)
{
    if (!Has(style, TLCS_TREECOLUMN))
        return 2;
    int x = 2 + CTreeListCtrl::kIndent * (item->GetLevel() - 1);
    if (Has(style, TLCS_TREELINES | TLCS_BUTTONS))
        x += CTreeListCtrl::kIndent;
    return x;
}

void DrawFirstColumn(const PaintContext& ctx, const CTreeListItem* item, const QRect& cell)
{
    const int L = cell.left();
    const int T = cell.top();
    const int R = cell.left() + cell.width();
    const int B = cell.top() + cell.height();
    // The drawable part of the cell leaves 2 pixels at the left and 3 at the right, so a cell of 5
    // pixels or less has none.
    const QRect inner(L + 2, T, R - 3 - (L + 2), B - T);
    if (inner.width() <= 0 || inner.height() <= 0)
        return;
    const bool tree = Has(ctx.style, TLCS_TREECOLUMN);
    int x = 2;
    if (tree) {
        const int level = item->GetLevel();
        // Ancestor lines, only for the levels whose slot can be seen.
        const int visibleLevels = (inner.right() - L - 2) / CTreeListCtrl::kIndent + 1;
        // Each ancestor with a later sibling needs a line passing through this row to reach that
        // sibling. The walk ends above level 1. Ancestors too deep to be seen are skipped with
        // `continue` rather than ending the loop, because the shallower ones, which may be
        // visible, come later.
        for (const CTreeListItem* at = item->GetParent(); at != nullptr && at->GetLevel() >= 1;
             at = at->GetParent()) {
            const int l = at->GetLevel();
            if (l > visibleLevels)
                continue;
            if (at->GetNextSibling() == nullptr || (l == 1 && !Has(ctx.style, TLCS_LINESATROOT)))
                continue;
            const QRect slot(L + 2 + CTreeListCtrl::kIndent * (l - 1), T, CTreeListCtrl::kIndent, B - T);
            ctx.p.save();
            ctx.p.setClipRect(slot & inner, Qt::IntersectClip);
            DrawConnector(ctx, kUp | kDown, slot);
            ctx.p.restore();
        }
        x += CTreeListCtrl::kIndent * (level - 1);
        if (Has(ctx.style, TLCS_TREELINES | TLCS_BUTTONS)) {
            const QRect slot(L + x, T, CTreeListCtrl::kIndent, B - T);
            const bool prev = item->GetPrevSibling() != nullptr;
            const bool next = item->GetNextSibling() != nullptr;
            // Below the top level the line always comes down from the parent, hence the up arm;
            // the down arm is added when a sibling follows. Top-level items have no parent line,
            // so the first of several gets right and down, the last up and right, and a sole one
            // just the right arm.
            int code = next ? (kUp | kRight | kDown) : (kUp | kRight);
            if (level == 1) {
                if (Has(ctx.style, TLCS_LINESATROOT) && (prev || next))
                    code = prev && next ? (kUp | kRight | kDown) : prev ? (kUp | kRight) : (kRight | kDown);
                else
                    code = kRight;
            }
            ctx.p.save();
            ctx.p.setClipRect(slot & inner, Qt::IntersectClip);
            DrawConnector(ctx, code, slot);
            if (Has(ctx.style, TLCS_BUTTONS)) {
                // An item that has not been expanded yet gets the grey plus whether or not it has
                // children at present. After the first expansion the button depends on the
                // children, and an item without any shows none.
                if (!(item->m_dwState & TLIS_EXPANDEDONCE))
                    DrawButton(ctx, ButtonKind::GreyPlus, slot);
                else if (item->GetChild() != nullptr)
                    DrawButton(ctx, item->IsExpanded() ? ButtonKind::Minus : ButtonKind::Plus, slot);
            }
            ctx.p.restore();
            x += CTreeListCtrl::kIndent;
        }
    }
    // The hovered item and the drop target get tinted boxes and images.
    const bool blend = item == ctx.dropHighlight || item == ctx.c.GetHoverItem();
    x = VisitBoxes(ctx.style, item, x, [&](int kind, int at, int width) {
        const QRect slot(L + at, T, width, B - T);
        if (kind == 0) {
            const int index = CheckImage(item->m_dwState, TLIS_CHECKED, TLIS_CHECKMASK);
            DrawImage(ctx, TreeListCheckBoxImages()[static_cast<size_t>(index)], slot, inner, blend);
        } else if (kind == 1) {
            const int index = CheckImage(item->m_dwState, TLIS_LOCKED, TLIS_LOCKMASK);
            DrawImage(ctx, TreeListLockBoxImages()[static_cast<size_t>(index)], slot, inner, blend);
        } else {
            const TreeListImageList& images = ctx.c.GetItemImageList();
            const int index = ItemImageIndex(ctx, item, tree);
            // An index outside the image list, such as a negative one, leaves the slot blank but
            // still takes up its 16 pixels, so the label does not move.
            if (index >= 0 && static_cast<size_t>(index) < images.size())
                DrawImage(ctx, images[static_cast<size_t>(index)], slot, inner, blend);
        }
    });
    ctx.p.save();
    // Unlike in DrawPlainCell, the label fill is cut to `inner` as well, so it ends 3 pixels
    // before the cell's right edge.
    ctx.p.setClipRect(inner, Qt::IntersectClip);
    DrawLabel(ctx, item, 0, QRect(L + x, T, R - (L + x), B - 1 - T),
              QRect(L + x + 2, T, R - 3 - (L + x + 2), B - T));
    ctx.p.restore();
    // The line stops one pixel short of the edge, leaving the last pixel to the column line.
    if (Has(ctx.style, TLCS_TREECOLUMNLINES))
        HLine(ctx.p, L, R - 1, B - 1, ctx.grid);
    if (Has(ctx.style, TLCS_COLUMNLINES))
        VLineUp(ctx.p, R - 1, B - 1, T - 1, ctx.grid);
}

void DrawPlainCell(const PaintContext& ctx, const CTreeListItem* item, int column, const QRect& cell)
{
    const int L = cell.left();
    const int T = cell.top();
    const int R = cell.left() + cell.width();
    const int B = cell.top() + cell.height();
    DrawLabel(ctx, item, column, QRect(L, T, R - L, B - 1 - T), QRect(L + 2, T, R - 3 - (L + 2), B - T));
    if (Has(ctx.style, TLCS_ROWLINES))
        HLine(ctx.p, L, R, B - 1, ctx.grid);
    if (Has(ctx.style, TLCS_COLUMNLINES))
        VLineUp(ctx.p, R - 1, B - 1, T - 1, ctx.grid);
}

// Every second pixel of the rectangle's outline, as the system's focus rectangle.
void DrawFocusRect(QPainter& p, const QRect& r)
{
    if (r.width() <= 0 || r.height() <= 0)
        return;
    const QColor color = Qt::black;
    for (int x = r.left(); x <= r.right(); x += 2) {
        p.fillRect(QRect(x, r.top(), 1, 1), color);
        p.fillRect(QRect(x, r.bottom(), 1, 1), color);
    }
    for (int y = r.top(); y <= r.bottom(); y += 2) {
        p.fillRect(QRect(r.left(), y, 1, 1), color);
        p.fillRect(QRect(r.right(), y, 1, 1), color);
    }
}

// Takes off the bottom pixel row and the right pixel column that the grid lines occupy, so that
// neither the row fill nor the focus rectangle lies on them.
QRect LessGrid(uint32_t style, QRect r)
{
    if (Has(style, TLCS_ROWLINES))
        r.setHeight(r.height() - 1);
    if (Has(style, TLCS_COLUMNLINES))
        r.setWidth(r.width() - 1);
    return r;
}

// Paints one row in layers: the highlight or selection fill, then the cells in display order, then
// the focus rectangle, which comes last so that no cell covers it.
void DrawItemRow(const PaintContext& ctx, const CTreeListItem* item, const QRect& row)
{
    const CTreeListCtrl& c = ctx.c;
    const std::vector<int>& order = c.GetDisplayOrder();
    const QRect fill = LessGrid(ctx.style, row);
    if (item == ctx.dropHighlight) {
        ctx.p.fillRect(fill, TreeListColor(kDropHighlight));
    } else if ((item->m_dwState & TLIS_SELECTED) && (ctx.drag || Has(ctx.style, TLCS_FULLROWHIGHLIGHT))) {
        const QColor color = SelectionFill(ctx, item);
        if (color.isValid()) {
            // The boxes and the image of column 0 keep their own background.
            QRegion region(fill);
            int left = row.left();
            // Column 0 can stand anywhere in the display order, so its left edge is found by
            // adding up the widths before it.
            for (int column : order) {
                const int width = c.GetColumnInfo(column)->m_nWidth;
                if (column == 0 && width > 0) {
                    const QRect cell(left, row.top(), width, row.height());
                    VisitBoxes(ctx.style, item, TreeIndentStart(ctx.style, item), [&](int, int at, int w) {
                        // Cutting the slot to the cell matters when column 0 is narrow: the part
                        // of a box beyond the column would otherwise leave a hole in the next
                        // column's fill.
                        region -= QRect(left + at, row.top(), w, row.height()) & cell;
                    });
                }
                left += width;
            }
            ctx.p.save();
            ctx.p.setClipRegion(region, Qt::IntersectClip);
            ctx.p.fillRect(fill, color);
            ctx.p.restore();
        }
    }
    int left = row.left();
    for (int column : order) {
        const int width = c.GetColumnInfo(column)->m_nWidth;
        const QRect cell(left, row.top(), width, row.height());
        left += width;
        if (width <= 0)
            continue;
        if (column == 0)
            DrawFirstColumn(ctx, item, cell);
        else
            DrawPlainCell(ctx, item, column, cell);
    }
    if (item == c.GetFocusItem())
        DrawFocusRect(ctx.p, fill);
}

// Grid lines of a row without an item. Column 0 needs the tree-column line style in addition to
// the empty-row one, matching how DrawFirstColumn treats item rows.
void DrawEmptyRowLines(const PaintContext& ctx, const QRect& row)
{
    int left = row.left();
    const int T = row.top();
    const int B = row.top() + row.height();
    for (int column : ctx.c.GetDisplayOrder()) {
        const int width = ctx.c.GetColumnInfo(column)->m_nWidth;
        const int L = left;
        const int R = left + width;
        left += width;
        if (width <= 0)
            continue;
        if (column == 0) {
            if (Has(ctx.style, TLCS_EMPTYROWLINES) && Has(ctx.style, TLCS_TREECOLUMNLINES))
                HLine(ctx.p, L, R - 1, B - 1, ctx.grid);
        } else if (Has(ctx.style, TLCS_EMPTYROWLINES)) {
            HLine(ctx.p, L, R, B - 1, ctx.grid);
        }
        if (Has(ctx.style, TLCS_EMPTYCOLUMNLINES))
            VLineUp(ctx.p, R - 1, B - 1, T - 1, ctx.grid);
    }
}

void DrawBackground(const PaintContext& ctx, const QRect& area)
{
    const CTreeListCtrl& c = ctx.c;
    if (Has(ctx.style, TLCS_BITMAPBACKGROUND)) {
        const QImage& tile = TreeListBackgroundTile(!ctx.enabled);
        const QRect client = c.GetClientRect();
        // Tiles move with horizontal scrolling but not with vertical. With the 48-pixel tile and a
        // scroll position of 100, the remainder is 4, so the first tile starts 4 pixels left of
        // the client area.
        const int startX = client.left() - c.GetScrollPosH() % tile.width();
        for (int y = client.top(); y < client.top() + client.height(); y += tile.height()) {
            for (int x = startX; x < client.left() + client.width(); x += tile.width()) {
                if (QRect(x, y, tile.width(), tile.height()).intersects(area))
                    ctx.p.drawImage(QPoint(x, y), tile);
            }
        }
        return;
    }
    // Outside the drag picture, rows are later filled with their own colour over this one, so the
    // tint remains visible only where no row is painted.
    uint32_t color = kRowFill;
    if (Has(ctx.style, TLCS_TINTEDBACKGROUND))
        color = ctx.enabled ? kTinted : kTintedDisabled;
    else if (!ctx.enabled)
        color = kRowFillDisabled;
    ctx.p.fillRect(area, TreeListColor(color));
}

// Rows `first` up to (not including) `itemEnd` as items while there are items, then empty
// rows up to and including `emptyLast`; `row` is the rectangle of row `first`.
struct RowRange
{
    int first;
    int itemEnd;
    int emptyLast;
    QRect row;
};

// Walks items and row rectangles in step: `r`, `item` and `row` must advance together even for
// rows that are not drawn, or stripes and positions would drift apart. The rows after the last
// item continue from the same `r` and `row`.
void DrawRowRange(const PaintContext& ctx, RowRange range, const QRect& area)
{
    const CTreeListCtrl& c = ctx.c;
    // A list without items gets no empty rows or grid lines either; the background stands alone.
    if (c.GetRootItem()->GetChild() == nullptr)
        return;
    const QRect client = c.GetClientRect();
    const int rowHeight = c.GetRowHeight();
    const int clientRight = client.left() + client.width();
    const bool fillRows = !ctx.drag && !Has(ctx.style, TLCS_BITMAPBACKGROUND);
    const bool extend = !ctx.drag && Has(ctx.style, TLCS_EXTENDROWLINES);
    QRect row = range.row;
    int r = range.first;
    bool anyItem = false;
    for (const CTreeListItem* item = c.GetItemByRow(range.first); item != nullptr && r < range.itemEnd;
         item = TreeListNextVisible(item), ++r) {
        anyItem = true;
        // Extended lines run to the right of the row's rectangle, so an area that lies wholly
        // beside the columns misses every row yet still needs its lines. With that style each row
        // in the range is therefore drawn and the clip discards the rest.
        if (row.intersects(area) || extend) {
            if (fillRows)
                ctx.p.fillRect(row, RowColor(ctx, r));
            DrawItemRow(ctx, item, row);
            const int rowRight = row.left() + row.width();
            if (extend && rowRight < clientRight)
                HLine(ctx.p, rowRight, clientRight, row.top() + rowHeight - 1, ctx.grid);
        }
        row.translate(0, rowHeight);
    }
    // `row` has moved past the last item, so top - 1 is that item's bottom pixel row. This closes
    // the list below column 0 too, where DrawFirstColumn draws a line only with the tree-column
    // style.
    if (anyItem && Has(ctx.style, TLCS_ROWLINES) &&
        !Has(ctx.style, TLCS_EMPTYROWLINES | TLCS_EMPTYCOLUMNLINES))
        HLine(ctx.p, row.left(), row.left() + row.width(), row.top() - 1, ctx.grid);
    for (; r <= range.emptyLast; ++r) {
        if (fillRows)
            ctx.p.fillRect(row, RowColor(ctx, r));
        DrawEmptyRowLines(ctx, row);
        const int rowRight = row.left() + row.width();
        if (extend && Has(ctx.style, TLCS_EMPTYROWLINES) && rowRight < clientRight)
            HLine(ctx.p, rowRight, clientRight, row.top() + rowHeight - 1, ctx.grid);
        row.translate(0, rowHeight);
    }
}

void DrawRows(const PaintContext& ctx, const QRect& area)
{
    const CTreeListCtrl& c = ctx.c;
    const QRect rows = c.GetRowsRect();
    const int first = c.GetScrollPosV();
    // The vertical scroll position counts rows, the horizontal one pixels. One row beyond the page
    // covers a partly visible row at the bottom; surplus rows fall to the clip.
    const int last = first + c.GetRowsPerPage() + 1;
    const QRect row(rows.left() - c.GetScrollPosH(), rows.top(), c.GetColumnsWidth(), c.GetRowHeight());
    DrawRowRange(ctx, RowRange{first, last + 1, last, row}, area);
}

} // namespace

// When several bits are set the first one tested wins, and with none the text is left-aligned and
// vertically centred. The default format 0x104144 contains 0x100, the left bit, and neither the
// top nor the bottom bit, so it gives the same result.
Qt::Alignment TreeListTextAlignment(uint32_t format)
{
    Qt::Alignment alignment = Qt::AlignLeft;
    if (format & TLCF_TEXTLEFT)
        alignment = Qt::AlignLeft;
    else if (format & TLCF_TEXTRIGHT)
        alignment = Qt::AlignRight;
    else if (format & TLCF_TEXTCENTER)
        alignment = Qt::AlignHCenter;
    if (format & TLCF_TEXTTOP)
        return alignment | Qt::AlignTop;
    if (format & TLCF_TEXTBOTTOM)
        return alignment | Qt::AlignBottom;
    return alignment | Qt::AlignVCenter;
}

// Asks the resolved alignment rather than the left bit, so a format without any horizontal bit is
// cut with a mark as well.
bool TreeListTextElides(uint32_t format)
{
    return (TreeListTextAlignment(format) & Qt::AlignHorizontal_Mask) == Qt::AlignLeft;
}

// Differs from cell texts in its fallback: without a left or right bit a caption is centred, and
// so TreeListCaptionElides is false for it.
Qt::Alignment TreeListCaptionAlignment(uint32_t format)
{
    Qt::Alignment alignment = Qt::AlignHCenter;
    if (format & TLCF_CAPTIONLEFT)
        alignment = Qt::AlignLeft;
    else if (format & TLCF_CAPTIONRIGHT)
        alignment = Qt::AlignRight;
    if (format & TLCF_CAPTIONTOP)
        return alignment | Qt::AlignTop;
    if (format & TLCF_CAPTIONBOTTOM)
        return alignment | Qt::AlignBottom;
    return alignment | Qt::AlignVCenter;
}

bool TreeListCaptionElides(uint32_t format)
{
    return (TreeListCaptionAlignment(format) & Qt::AlignHorizontal_Mask) == Qt::AlignLeft;
}

void DrawTreeListText(QPainter& painter, const QRect& rect, const QString& text, Qt::Alignment alignment,
                      bool elide, const QString& cutMark)
{
    const QFontMetrics metrics(painter.font());
    // A text exactly as wide as the rectangle counts as fitting and is drawn without a mark. The
    // width comes from the painter's current font, so that must already be the one to draw with.
    if (!elide || metrics.horizontalAdvance(text) <= rect.width()) {
        painter.drawText(rect, static_cast<int>(alignment) | Qt::TextSingleLine, text);
        return;
    }
    painter.drawText(rect, static_cast<int>(alignment) | Qt::TextSingleLine,
                     ElideWithMark(text, metrics, rect.width(), MoreMark(text, cutMark)));
}

void PaintTreeList(QPainter& painter, const CTreeListCtrl& control, const QRect& clip)
{
    if (clip.isEmpty())
        return;
    painter.save();
    const QPalette& palette = control.palette();
    const QRect whole = control.rect();
    // A 1-pixel sunken frame of the control's own, and the corner between the bars.
    if (whole.width() > 0 && whole.height() > 0) {
        // Dark edges at top and left with light ones at bottom and right make the frame look
        // sunken. The light edges are drawn later and so own the two shared corners.
        const QColor dark = palette.color(QPalette::Shadow);
        const QColor light = palette.color(QPalette::Light);
        painter.fillRect(QRect(0, 0, whole.width(), 1), dark);
        painter.fillRect(QRect(0, 0, 1, whole.height()), dark);
        painter.fillRect(QRect(0, whole.height() - 1, whole.width(), 1), light);
        painter.fillRect(QRect(whole.width() - 1, 0, 1, whole.height()), light);
    }
    const QRect client = control.GetClientRect();
    const QRect inside = whole.adjusted(1, 1, -1, -1);
    painter.save();
    // Covers what lies between the frame and the client area within `clip`. Subtracting the client
    // area keeps this fill from wiping the rows.
    painter.setClipRegion(QRegion(inside & clip).subtracted(QRegion(client)));
    painter.fillRect(inside, palette.color(QPalette::Window));
    painter.restore();

    const QRect area = clip & control.GetRowsRect();
    if (!area.isEmpty()) {
        // The helpers draw whole rows and tiles even if these only touch `area`, and rely on this
        // clip to cut them. They add their own clips by intersection, so this one stays in force.
        painter.setClipRect(area);
        const PaintContext ctx = MakeContext(painter, control, false);
        DrawBackground(ctx, area);
        painter.setFont(control.font());
        DrawRows(ctx, area);
    }
    painter.restore();
}

QImage RenderTreeList(const CTreeListCtrl& control)
{
    QImage image(control.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    PaintTreeList(painter, control, control.rect());
    const CTreeListHeaderCtrl* header = control.GetHeader();
    if (header != nullptr && header->height() > 0 && header->width() > 0) {
        painter.save();
        // PaintTreeListHeader works in the header's own coordinates, so the origin is moved first
        // and the clip is then given in those coordinates.
        painter.translate(header->pos());
        painter.setClipRect(header->rect());
        PaintTreeListHeader(painter, *header, header->rect());
        painter.restore();
    }
    return image;
}

QImage RenderTreeListDragPicture(const CTreeListCtrl& control, QPoint press)
{
    QImage image(kTreeListDragPictureSize, kTreeListDragPictureSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent); // unfilled pixels keep alpha 0
    const int h = control.GetRowHeight();
    // The row height is a divisor below; without a positive one the picture stays fully
    // transparent.
    if (h <= 0)
        return image;
    QPainter painter(&image);
    painter.setFont(control.font());
    const PaintContext ctx = MakeContext(painter, control, true);
    // The press point lands on the picture's centre.
    const QPoint offset = QPoint(kTreeListDragPictureSize / 2, kTreeListDragPictureSize / 2) - press;
    const QRect rows = control.GetRowsRect();
    // The y of row 0 in the picture, usually outside it. With rows starting at 20, no scrolling,
    // height 20 and a press at y 510, the offset is 160 - 510 = -350 and row 0 lies at -330.
    const int rowZero = rows.top() - control.GetScrollPosV() * h + offset.y();
    // Division truncates towards zero, so -330 / 20 gives row 16, whose top is -330 + 320 = -10:
    // the row cut by the upper edge is included. If row 0 lies inside the picture, the result is 0
    // and drawing starts further down.
    const int first = std::max(0, -(rowZero / h));
    // The two extra rows make up for the division's remainder and for a first row that begins
    // above the picture: height 20 gives 16 + 2 = 18.
    const int count = kTreeListDragPictureSize / h + 2;
    const QRect row(rows.left() - control.GetScrollPosH() + offset.x(), rowZero + first * h,
                    control.GetColumnsWidth(), h);
    DrawRowRange(ctx, RowRange{first, first + count, first + count, row}, image.rect());
    return image;
}

void PaintTreeListDragRow(QPainter& painter, const CTreeListCtrl& control, const QRect& rect)
{
    painter.save();
    painter.fillRect(rect, TreeListColor(kTinted));
    // Without a selected item just the light fill is painted. The row takes its width and height
    // from the control, not from `rect`, and is shifted by the horizontal scroll position so that
    // it shows the same columns as the control.
    if (const CTreeListItem* item = control.GetFirstSelectedItem()) {
        painter.setFont(control.font());
        const PaintContext ctx = MakeContext(painter, control, true);
        DrawItemRow(ctx, item,
                    QRect(rect.left() - control.GetScrollPosH(), rect.top(), control.GetColumnsWidth(),
                          control.GetRowHeight()));
    }
    painter.restore();
}
