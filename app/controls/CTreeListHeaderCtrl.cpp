/*
 * Draws the column header and turns mouse input into width changes and a new column order. Hit
 * tests and painting walk the owner's display order and add up the widths, so a position exists
 * only as a running sum in unscrolled coordinates; the scroll position is added to mouse points
 * and subtracted when drawing. A press starts either sizing or dragging, moves update it, and a
 * release or CancelMode ends it through EndSizing or EndDrag. Both modes share m_nActiveColumn,
 * and at most one of them runs at a time. During a drag two input-transparent popups show the
 * moving caption and the drop position.
 */
#include "app/controls/CTreeListHeaderCtrl.h"

#include "app/controls/CTreeListCtrl.h"
#include "app/controls/CTreeListTipCtrl.h"
#include "app/controls/TreeListArt.h"
#include "app/controls/TreeListPainter.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QScrollBar>
#include <algorithm>

namespace {

// Opacity of both drag popups, about 0.63.
constexpr double kDragAlpha = 160.0 / 255.0;
constexpr uint32_t kFlatColor = 0x808080;
constexpr uint32_t kDragFrameColor = 0xFF0000;

// Draws a frame one pixel thick. The bottom and right lines run the full length and so own the
// shared corners: in a 10 by 5 rectangle the top line covers x 0 to 8 and the right line x 9 over
// all 5 rows.
void Draw3dRect(QPainter& p, const QRect& r, const QColor& topLeft, const QColor& bottomRight)
{
    if (r.width() <= 0 || r.height() <= 0)
        return;
    p.fillRect(QRect(r.left(), r.top(), r.width() - 1, 1), topLeft);
    p.fillRect(QRect(r.left(), r.top(), 1, r.height() - 1), topLeft);
    p.fillRect(QRect(r.left() + r.width() - 1, r.top(), 1, r.height()), bottomRight);
    p.fillRect(QRect(r.left(), r.top() + r.height() - 1, r.width(), 1), bottomRight);
}

// The popups must not take the activation: changeEvent ends a drag when the header's window loses
// it, so an activating popup would end the drag that opened it.
void SetPopupFlags(QWidget* window)
{
    window->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setWindowOpacity(kDragAlpha);
}

// Takes m_nCursorKind, where 1 stands for a zero-width divider and 0 for a normal one; these are
// not the kDivider and kZeroWidthDivider hit values.
QCursor DividerCursor(int cursorKind)
{
    return TreeListCursor(cursorKind == 1 ? TreeListCursorKind::ZeroWidthDivider
                                          : TreeListCursorKind::Divider);
}

} // namespace

CTreeListHeaderCtrl::CTreeListHeaderCtrl(CTreeListCtrl* owner) : QWidget(owner), m_pOwner(owner)
{
    // Without tracking, moves arrive only while a button is held, and the cursor could not change
    // when hovering over a divider.
    setMouseTracking(true);
    // Qt may skip erasing the background because PaintTreeListHeader begins by filling the whole
    // client area.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The font comes first because UpdateHeight measures m_font.
    UpdateFont();
    UpdateHeight();
}

// Defined here, where both popup types that the unique_ptr members delete are complete.
CTreeListHeaderCtrl::~CTreeListHeaderCtrl() = default;

// Switching kShown changes what GetHeaderHeight returns at once, but the widget's geometry is left
// alone.
void CTreeListHeaderCtrl::SetFlags(uint32_t flags)
{
    m_dwFlags = flags;
    update();
}

// The height is not recomputed here, so a font change needs UpdateHeight afterwards.
void CTreeListHeaderCtrl::UpdateFont()
{
    m_font = m_pOwner->font();
    update();
}

// Both signs give the magnitude plus 6: 13 becomes 19 and -12 becomes 18.
int CTreeListHeaderCtrl::HeightFromFontHeight(int logicalHeight)
{
    return logicalHeight > 0 ? logicalHeight + 6 : logicalHeight < 0 ? 6 - logicalHeight : 20;
}

// Only stores the value and neither resizes nor repaints. GetHeaderHeight still reports 0 while
// kShown is not set.
int CTreeListHeaderCtrl::UpdateHeight()
{
    const int previous = m_nHeight;
    m_nHeight = HeightFromFontHeight(CTreeListCtrl::LogicalFontHeight(m_font, m_pOwner->logicalDpiY()));
    return previous;
}

int CTreeListHeaderCtrl::ScrollPos() const
{
    return m_pOwner->GetScrollPosH();
}

// The parameter is a column index, not a display position. With the order 2, 0, 1 and column 2
// being 50 wide, column 0 starts at 50.
bool CTreeListHeaderCtrl::GetColumnRect(QRect& rect, int column) const
{
    int left = 0;
    for (int index : m_pOwner->GetDisplayOrder()) {
        const int width = m_pOwner->GetColumnInfo(index)->m_nWidth;
        if (index == column) {
            rect = QRect(left, 0, width, GetHeaderHeight());
            return true;
        }
        left += width;
    }
    return false;
}

// While the header is not shown its height is 0, so the rectangle is cut to no height.
int CTreeListHeaderCtrl::Layout(QRect& rect)
{
    const int height = GetHeaderHeight();
    if (rect.height() >= height)
        rect.setHeight(height);
    return 1;
}

// A divider sits at the right edge s of its column and answers from s - 3 to s + 2, also up to 2
// pixels below the header. The nearest one wins. As x must stay below the total width, the last
// divider answers only on its left side.
bool CTreeListHeaderCtrl::HitTestDivider(QPoint point, int* column, int* kind) const
{
    const int scroll = ScrollPos();
    const int total = m_pOwner->GetColumnsWidth();
    const int x = point.x() + scroll;
    if (x < 0 || x >= total || point.y() < 0 || point.y() >= GetHeaderHeight() + 2)
        return false;
    int best = -1;
    int bestDistance = 0;
    int s = 0;
    for (int index : m_pOwner->GetDisplayOrder()) {
        const CTreeListColumnInfo* info = m_pOwner->GetColumnInfo(index);
        // The width counts even for a fixed-width column, which is skipped as a target but still
        // shifts the dividers after it.
        s += info->m_nWidth;
        if (info->m_dwFormat & TLCF_FIXEDWIDTH)
            continue;
        if (x >= s - 3 && x < s) {
            const int distance = s - x;
            if (best < 0 || distance < bestDistance) {
                best = index;
                bestDistance = distance;
            }
        } else if (x >= s && x <= s + 2) {
            const int distance = x - s;
            // On a tie the later column wins here, while the left side keeps the earlier one. That
            // makes a zero-width column reachable: with A 50 wide followed by B of width 0, x = 48
            // picks A and x = 51 picks B.
            if (best < 0 || distance <= bestDistance) {
                best = index;
                bestDistance = distance;
            }
        }
    }
    if (best < 0)
        return false;
    if (column != nullptr)
        *column = best;
    if (kind != nullptr)
        *kind = m_pOwner->GetColumnInfo(best)->m_nWidth != 0 ? kDivider : kZeroWidthDivider;
    return true;
}

// Narrows a strip from both ends to find the part under the point. For a column from 0 to 100 with
// sort mark, left image and caption, the edges are x below 2 and from 97, the sort mark 89 to 96,
// the image 2 to 17 and the caption 18 to 88. The result can be true with no part set.
bool CTreeListHeaderCtrl::HitTestColumn(QPoint point, int* column, uint32_t* parts) const
{
    const int scroll = ScrollPos();
    const int x = point.x() + scroll;
    if (x < 0 || x >= m_pOwner->GetColumnsWidth() || point.y() < 0 || point.y() >= GetHeaderHeight())
        return false;
    int left = 0;
    for (int index : m_pOwner->GetDisplayOrder()) {
        const CTreeListColumnInfo* info = m_pOwner->GetColumnInfo(index);
        const int right = left + info->m_nWidth;
        // A zero-width column has left equal to right, so it can never be hit.
        if (x < left || x >= right) {
            left = right;
            continue;
        }
        uint32_t hit = 0;
        int stripLeft = left + 2;
        int stripRight = right - 3;
        if (x < stripLeft || x >= stripRight)
            hit |= kPartEdge;
        if (info->m_dwFormat & TLCF_SORTMARK) {
            if (x >= stripRight - 8 && x < stripRight && x >= stripLeft)
                hit |= kPartSortMark;
            stripRight -= 8;
        }
        if (info->m_dwFormat & TLCF_SHOWIMAGE) {
            int imageLeft = stripLeft;
            int imageRight = stripLeft + 16;
            if (info->m_dwFormat & TLCF_IMAGERIGHT) {
                imageLeft = stripRight - 16;
                imageRight = stripRight;
                stripRight = imageLeft;
            } else if (info->m_dwFormat & TLCF_IMAGECENTER) {
                imageRight = stripRight;
                // A centred image claims the whole remaining strip, which leaves no caption part.
                stripLeft = stripRight;
            } else {
                stripLeft = imageRight;
            }
            if (x >= imageLeft && x < imageRight)
                hit |= kPartImage;
        }
        if ((info->m_dwFormat & TLCF_SHOWCAPTION) && x >= stripLeft && x < stripRight)
            hit |= kPartCaption;
        if (column != nullptr)
            *column = index;
        if (parts != nullptr)
            *parts = hit;
        return true;
    }
    return false;
}

// Picks the gap nearest to the point. Each gap reaches half of the neighbouring column on either
// side, but at least 16 pixels, and the outer ends reach 16 pixels beyond the columns. With widths
// 100 and 60, x = 40 gives the place before the first column, and x = 60 and x = 125 both give the
// place after it.
bool CTreeListHeaderCtrl::HitTestDropPosition(QPoint point, int* column, int* kind) const
{
    const std::vector<int>& order = m_pOwner->GetDisplayOrder();
    if (order.empty())
        return false;
    const int scroll = ScrollPos();
    const int total = m_pOwner->GetColumnsWidth();
    const int x = point.x() + scroll;
    if (x < -16 || x >= total + 16 || point.y() < 0 || point.y() >= GetHeaderHeight())
        return false;
    auto widthOf = [this](int index) { return m_pOwner->GetColumnInfo(index)->m_nWidth; };
    int best = -1;
    int bestKind = 0;
    int bestDistance = 0;
    const int firstReach = std::max(widthOf(order.front()) / 2, 16);
    // Only the first column can yield kDropBefore; every other gap is reported as kDropAfter of
    // the column to its left.
    if (x >= -16 && x < 0) {
        best = order.front();
        bestKind = kDropBefore;
        bestDistance = -x;
    } else if (x >= 0 && x <= firstReach) {
        best = order.front();
        bestKind = kDropBefore;
        bestDistance = x;
    }
    int s = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        const int width = widthOf(order[i]);
        s += width;
        const int leftReach = std::max(width / 2, 16);
        const int rightReach = i + 1 < order.size() ? std::max(widthOf(order[i + 1]) / 2, 16) : 16;
        if (x >= s - leftReach && x < s) {
            const int distance = s - x;
            if (best < 0 || distance < bestDistance) {
                best = order[i];
                bestKind = kDropAfter;
                bestDistance = distance;
            }
        } else if (x >= s && x <= s + rightReach) {
            const int distance = x - s;
            // Of several gaps at the same position, the last wins from the right and the first
            // from the left, so the drop lands on the side of the zero-width columns where the
            // mouse is.
            if (best < 0 || distance <= bestDistance) {
                best = order[i];
                bestKind = kDropAfter;
                bestDistance = distance;
            }
        }
    }
    if (best < 0)
        return false;
    if (column != nullptr)
        *column = best;
    if (kind != nullptr)
        *kind = bestKind;
    return true;
}

// ---- mouse -------------------------------------------------------------------------

void CTreeListHeaderCtrl::mousePressEvent(QMouseEvent* event)
{
    m_pOwner->setFocus(Qt::MouseFocusReason);
    event->accept();
    if (event->button() != Qt::LeftButton || m_bSizing || m_bDragging)
        return;
    const QPoint point = event->position().toPoint();
    int column = -1;
    int kind = 0;
    // Dividers are tested before captions because their grab zones overlap the column boxes.
    if (HitTestDivider(point, &column, &kind)) {
        m_bSizing = true;
        m_nActiveColumn = column;
        m_nCursorKind = kind == kZeroWidthDivider ? 1 : 0;
        setCursor(DividerCursor(m_nCursorKind));
        CTreeListColumnInfo* info = m_pOwner->GetColumnInfo(column);
        info->m_nSizeStartWidth = info->m_nWidth;
        // The start is kept in unscrolled coordinates, so scrolling during the drag is included in
        // the width change.
        info->m_nSizeStartX = point.x() + ScrollPos();
        return;
    }
    uint32_t parts = 0;
    // A point in a column without any hit part starts no drag.
    if ((m_dwFlags & kDragDrop) && HitTestColumn(point, &column, &parts) && parts != 0) {
        m_bDragging = true;
        m_nActiveColumn = column;
        m_ptPress = point;
        // Added to a later mouse point, this shifts the unscrolled column box to its place under
        // the mouse. With scroll 20, a press at x 35 and a box at 50, the offset is -55, and at
        // the press point the box lands at 30, where it is drawn.
        m_ptDragOffset = QPoint(-ScrollPos() - point.x(), -point.y());
        repaint();
    }
}

// Derives the width from the stored start values, not from the previous move, so clamping does not
// build up an error. A start width of 80 at position 100 with the mouse now at 70 gives 50, which
// a minimum of 60 raises to 60. The maximum is applied last and wins over a larger minimum; 0
// means no maximum.
void CTreeListHeaderCtrl::ApplyWidth(QPoint point)
{
    CTreeListColumnInfo* info = m_pOwner->GetColumnInfo(m_nActiveColumn);
    if (info == nullptr)
        return;
    int width = info->m_nSizeStartWidth + (point.x() + ScrollPos() - info->m_nSizeStartX);
    width = std::max(width, info->m_nMinWidth);
    if (info->m_nMaxWidth != 0)
        width = std::min(width, info->m_nMaxWidth);
    info->m_nWidth = width;
    m_pOwner->RecalcScrollBars();
    m_pOwner->update();
    update();
}

// The release point is applied before the start values are cleared, since ApplyWidth computes from
// them.
void CTreeListHeaderCtrl::EndSizing(QPoint point)
{
    ApplyWidth(point);
    if (CTreeListColumnInfo* info = m_pOwner->GetColumnInfo(m_nActiveColumn)) {
        info->m_nSizeStartWidth = 0;
        info->m_nSizeStartX = 0;
    }
    m_bSizing = false;
    unsetCursor();
}

void CTreeListHeaderCtrl::ShowDropMarker(QPoint point)
{
    int column = -1;
    int kind = 0;
    // Out of reach of any gap the marker is only hidden, so the same window can be shown again
    // later in the drag.
    if (!HitTestDropPosition(point, &column, &kind)) {
        if (m_pDropWnd)
            m_pDropWnd->hide();
        return;
    }
    // The sum stays 0 for kDropBefore, which is only reported for the first column.
    int s = 0;
    if (kind == kDropAfter) {
        for (int index : m_pOwner->GetDisplayOrder()) {
            s += m_pOwner->GetColumnInfo(index)->m_nWidth;
            if (index == column)
                break;
        }
    }
    if (!m_pDropWnd)
        m_pDropWnd = std::make_unique<CTLHDropWnd>(this);
    const QPoint screen = mapToGlobal(QPoint(s - ScrollPos(), 0));
    // The arrow tips are at x 6 in the popup, so this puts them on the gap; the header's top edge
    // falls on the popup's row 11.
    m_pDropWnd->move(screen.x() - 6, screen.y() - 11);
    m_pDropWnd->show();
}

void CTreeListHeaderCtrl::MoveDrag(QPoint point)
{
    ShowDropMarker(point);
    // The start distance applies only until the caption picture exists. After that it follows
    // every move, even back to the press point. The drop marker is shown before this test and does
    // not wait for it.
    if (!m_pDragWnd && (point - m_ptPress).manhattanLength() < QApplication::startDragDistance())
        return;
    QRect box;
    if (!GetColumnRect(box, m_nActiveColumn))
        return;
    box.translate(point + m_ptDragOffset);
    const QRect screen(mapToGlobal(box.topLeft()), box.size());
    if (!m_pDragWnd) {
        m_pDragWnd = std::make_unique<CTLHDragWnd>(this, m_nActiveColumn);
        m_pDragWnd->setGeometry(screen);
        m_pDragWnd->show();
    } else {
        m_pDragWnd->move(screen.topLeft());
    }
}

// Also runs after a plain click. The nearest gap is then one of the column's own edges, so the
// order stays as it was. A release out of reach of every gap changes nothing either.
void CTreeListHeaderCtrl::EndDrag(QPoint point)
{
    m_bDragging = false;
    m_pDragWnd.reset();
    m_pDropWnd.reset();
    int target = -1;
    int kind = 0;
    if (HitTestDropPosition(point, &target, &kind) && target != m_nActiveColumn) {
        std::vector<int>& order = m_pOwner->m_order;
        // The column is removed before the target is looked up, because the removal shifts
        // positions. Dragging 0 behind 2 in 0, 1, 2, 3 first leaves 1, 2, 3 and then gives 1, 2,
        // 0, 3.
        order.erase(std::remove(order.begin(), order.end(), m_nActiveColumn), order.end());
        auto at = std::find(order.begin(), order.end(), target);
        if (at != order.end()) {
            if (kind == kDropAfter)
                ++at;
            order.insert(at, m_nActiveColumn);
        } else {
            // Keeps the removed column in the display order even if the target is not found.
            order.push_back(m_nActiveColumn);
        }
    }
    update();
    m_pOwner->update();
}

void CTreeListHeaderCtrl::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    event->accept();
    if (CTreeListTipCtrl* tip = m_pOwner->GetTip())
        tip->Hide();
    // A running mode takes every move, so the hover cursor is not touched until it ends.
    if (m_bSizing) {
        ApplyWidth(point);
        return;
    }
    if (m_bDragging) {
        MoveDrag(point);
        return;
    }
    int column = -1;
    int kind = 0;
    if (HitTestDivider(point, &column, &kind)) {
        m_nCursorKind = kind == kZeroWidthDivider ? 1 : 0;
        setCursor(DividerCursor(m_nCursorKind));
    } else {
        unsetCursor();
    }
}

void CTreeListHeaderCtrl::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint point = event->position().toPoint();
    if (m_bSizing)
        EndSizing(point);
    else if (m_bDragging)
        EndDrag(point);
}

// Qt sends this instead of the second press, and it is not passed on to mousePressEvent, so a
// double click starts no second sizing or drag.
void CTreeListHeaderCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    if (m_bSizing || m_bDragging)
        return;
    int column = -1;
    if (!HitTestDivider(event->position().toPoint(), &column, nullptr))
        return;
    if (event->button() == Qt::LeftButton)
        m_pOwner->SetColumnWidth(column, -2, 0, 0);
    else if (event->button() == Qt::RightButton)
        m_pOwner->SetColumnWidth(column, -1, 0, 0);
}

// Does nothing when neither mode runs. The width or order reached is kept, not rolled back.
void CTreeListHeaderCtrl::CancelMode()
{
    const QPoint point = mapFromGlobal(QCursor::pos());
    if (m_bSizing)
        EndSizing(point);
    else if (m_bDragging)
        EndDrag(point);
}

void CTreeListHeaderCtrl::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Losing the window's activation ends a width change or drag, as the system's
    // cancel-mode message does.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow())
        CancelMode();
}

void CTreeListHeaderCtrl::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    PaintTreeListHeader(painter, *this, event->rect());
}

// ---- painting ----------------------------------------------------------------------

void PaintTreeListCaption(QPainter& p, const CTreeListHeaderCtrl& header, int column, QRect content)
{
    // The content rectangle is a copy that shrinks as each part takes its share: the sort mark
    // from the right, then the image, then the caption. A width of 60 with sort mark and left
    // image leaves 36, and 34 after the caption's inset.
    const CTreeListCtrl* owner = header.GetOwner();
    const CTreeListColumnInfo* info = owner->GetColumnInfo(column);
    if (info == nullptr || content.width() <= 0)
        return;
    const uint32_t format = info->m_dwFormat;
    const std::vector<int>& sorted = owner->GetSortColumns();
    if ((format & TLCF_SORTMARK) && !sorted.empty()) {
        // Glyphs 1 and 2 mark the leading sort column, 3 and 4 the further ones, with the odd
        // number for TLCF_SORTUP. A column outside the sort list gets glyph 0.
        int glyph = 0;
        if (sorted.front() == column)
            glyph = (format & TLCF_SORTUP) ? 1 : 2;
        else if (std::find(sorted.begin(), sorted.end(), column) != sorted.end())
            glyph = (format & TLCF_SORTUP) ? 3 : 4;
        // QRect::right() is the last pixel inside, hence the + 1 before going back 8 pixels.
        const QRect part(content.right() + 1 - 8, content.top(), std::min(8, content.width()),
                         content.height());
        p.save();
        p.setClipRect(part, Qt::IntersectClip);
        p.drawImage(QPoint(content.right() + 1 - 8, content.top() + (content.height() - 16) / 2),
                    TreeListSortGlyphs()[static_cast<size_t>(glyph)]);
        p.restore();
        content.setRight(content.right() - 8);
    }
    const TreeListImageList& images = TreeListColumnImages();
    if ((format & TLCF_SHOWIMAGE) && info->m_nImage >= 0 && content.width() > 0) {
        QRect part = content;
        if (format & TLCF_IMAGERIGHT) {
            part.setLeft(content.right() + 1 - 16);
            content.setRight(content.right() - 16);
        } else if (format & TLCF_IMAGECENTER) {
            part.setLeft(content.left() + (content.width() - 16) / 2);
            // An empty content rectangle suppresses the caption beside a centred image.
            content.setWidth(0);
        } else {
            part.setWidth(16);
            content.setLeft(content.left() + 16);
        }
        // An index past the end of the list draws nothing, but its 16 pixels stay reserved.
        if (static_cast<size_t>(info->m_nImage) < images.size()) {
            p.save();
            // A centred part still runs to the right edge of the content, so it is cut to 16
            // pixels here.
            p.setClipRect(part & QRect(part.left(), part.top(), 16, part.height()), Qt::IntersectClip);
            p.drawImage(QPoint(part.left(), part.top() + (part.height() - 16) / 2),
                        images[static_cast<size_t>(info->m_nImage)]);
            p.restore();
        }
    }
    if ((format & TLCF_SHOWCAPTION) && content.width() > 0) {
        content.adjust(1, 1, -1, -1);
        // The inset can use up the last 2 pixels, so the width is tested again.
        if (content.width() > 0) {
            p.save();
            p.setFont(header.GetHeaderFont());
            p.setPen(Qt::black);
            p.setClipRect(content, Qt::IntersectClip);
            DrawTreeListText(p, content, info->m_strCaption, TreeListCaptionAlignment(format),
                             TreeListCaptionElides(format));
            p.restore();
        }
    }
}

// Paints from back to front: client background, a framed band under all columns, then the boxes in
// display order. The clip only decides whether to paint at all; boxes are skipped by comparing
// them with the header's own rectangle.
void PaintTreeListHeader(QPainter& p, const CTreeListHeaderCtrl& header, const QRect& clip)
{
    if (clip.isEmpty())
        return;
    const CTreeListCtrl* owner = header.GetOwner();
    const QPalette& palette = header.palette();
    const QColor face = palette.color(QPalette::Button);
    const QColor light = palette.color(QPalette::Light);
    const QColor shadow = palette.color(QPalette::Dark);
    const QRect client = header.rect();
    if (owner->GetStyle() & TLCS_TINTEDBACKGROUND) {
        p.fillRect(client, TreeListColor(kFlatColor));
    } else {
        p.fillRect(client, face);
        Draw3dRect(p, client, light, shadow);
    }
    const int total = owner->GetColumnsWidth();
    if (total == 0)
        return;
    const int scroll = owner->GetScrollPosH();
    const QRect band(-scroll, client.top(), total, client.height());
    p.fillRect(band, face);
    Draw3dRect(p, band, light, shadow);

    const std::vector<int>& order = owner->GetDisplayOrder();
    const int height = header.GetHeaderHeight();
    int x = -scroll;
    for (size_t i = 0; i < order.size(); ++i) {
        const int column = order[i];
        const int width = owner->GetColumnInfo(column)->m_nWidth;
        const QRect box(x, 0, width, height);
        // Advanced before the skip below, so hidden or scrolled-out columns still move the ones
        // after them.
        x += width;
        if (width == 0 || box.right() < client.left() || box.left() > client.right())
            continue;
        const bool dragged = header.IsDragging() && header.GetActiveColumn() == column;
        if (dragged)
            Draw3dRect(p, box, TreeListColor(kDragFrameColor), TreeListColor(kDragFrameColor));
        if (!dragged) {
            const QRect edge = box.adjusted(0, 2, 0, -2);
            // The first box gets no left line and the last no right line, because the band's frame
            // already draws the outer edges.
            if (i > 0)
                p.fillRect(QRect(edge.left(), edge.top(), 1, edge.height()), light);
            if (i + 1 < order.size())
                p.fillRect(QRect(edge.right(), edge.top(), 1, edge.height()), shadow);
        }
        // The dragged caption is shifted by one pixel right and down. For a box of 100 at x 0 the
        // content covers 2 to 95 normally and 3 to 97 while dragged.
        QRect content = dragged ? box.translated(1, 1) : box.adjusted(0, 0, -1, -1);
        content.adjust(2, 0, -3, 0);
        if (content.width() <= 0)
            continue;
        PaintTreeListCaption(p, header, column, content);
    }
}

// ---- drag windows ------------------------------------------------------------------

CTLHDragWnd::CTLHDragWnd(CTreeListHeaderCtrl* header, int column)
    : QWidget(nullptr), m_pHeader(header), m_nColumn(column)
{
    // The window has no parent and belongs to the header's unique_ptr, so m_pHeader stays valid
    // for as long as the window exists.
    SetPopupFlags(this);
    setFont(header->GetHeaderFont());
}

void CTLHDragWnd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QPalette& palette = m_pHeader->palette();
    const QRect box = rect();
    p.fillRect(box, palette.color(QPalette::Button));
    Draw3dRect(p, box, palette.color(QPalette::Light), palette.color(QPalette::Dark));
    // Uses the same insets as the header, so the picture matches the caption it was taken from.
    PaintTreeListCaption(p, *m_pHeader, m_nColumn, box.adjusted(2, 0, -3, 0));
}

CTLHDropWnd::CTLHDropWnd(CTreeListHeaderCtrl* header) : QWidget(nullptr)
{
    SetPopupFlags(this);
    resize(80, 80);
    const QPolygon down({QPoint(8, 0), QPoint(8, 4), QPoint(11, 4), QPoint(6, 9), QPoint(1, 4), QPoint(4, 4),
                         QPoint(4, 0), QPoint(6, 0), QPoint(0, 0)});
    QPolygon up({QPoint(8, 0), QPoint(8, -4), QPoint(12, -4), QPoint(6, -10), QPoint(0, -4), QPoint(4, -4),
                 QPoint(4, 0), QPoint(6, 0), QPoint(0, 0)});
    // With a header height of 19 the lower arrow's tip lands on row 30. The header covers rows 11
    // to 29, so this is the row just below it, while the upper arrow ends at row 9.
    up.translate(0, 21 + header->GetHeaderHeight());
    // The mask cuts the 80 by 80 window to the two arrows, so the paint event can simply fill the
    // whole rectangle.
    setMask(QRegion(down, Qt::OddEvenFill).united(QRegion(up, Qt::OddEvenFill)));
}

void CTLHDropWnd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), TreeListColor(0x0000FF));
}
