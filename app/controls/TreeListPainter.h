// Drawing of the tree-list control's rows area: background, rows, the tree column with its
// lines, buttons, boxes and images, cell texts, selection, focus rectangle and grid lines.
// A plain function over the control's state; paintEvent only calls it, and tests and
// benchmarks call it on a QImage.
#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <Qt>
#include <cstdint>

class CTreeListCtrl;
class QPainter;

// Paints the control's frame and rows area within `clip` (widget coordinates); the header
// paints itself.
void PaintTreeList(QPainter& painter, const CTreeListCtrl& control, const QRect& clip);

// The whole control as it would appear, header included, into a new image.
QImage RenderTreeList(const CTreeListCtrl& control);

// The picture of dragged rows: a square of this size whose centre is the press point.
inline constexpr int kTreeListDragPictureSize = 320;

// The control's rows as a drag picture for a press at `press` (widget coordinates), which
// lands on the picture's centre: rows drawn as the control draws them, but without row
// backgrounds and drop highlight, every selected row filled, and texts only of selected
// items and the items below them. Pixels not drawn keep alpha 0.
QImage RenderTreeListDragPicture(const CTreeListCtrl& control, QPoint press);
// The one-row drag picture where windows cannot be translucent: a light fill and the first
// selected item's row over `rect`, drawn as in the drag picture.
void PaintTreeListDragRow(QPainter& painter, const CTreeListCtrl& control, const QRect& rect);

// Alignment of cell texts from a column format (left, right, centre tested in this order;
// top, bottom, otherwise centred); only left-aligned texts are cut with a mark.
Qt::Alignment TreeListTextAlignment(uint32_t format);
bool TreeListTextElides(uint32_t format);
// Alignment of captions (left, right, else centred; top, bottom, else centred).
Qt::Alignment TreeListCaptionAlignment(uint32_t format);
bool TreeListCaptionElides(uint32_t format);

// Draws `text` single-line into `rect` with the painter's font and pen. With
// `elide`, a text wider than `rect` ends in a mark where it stops: `cutMark`
// for a text that holds it (its owner cut it), else "…" (MoreMark).
void DrawTreeListText(QPainter& painter, const QRect& rect, const QString& text, Qt::Alignment alignment,
                      bool elide, const QString& cutMark = {});
