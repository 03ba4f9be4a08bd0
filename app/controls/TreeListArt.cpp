/*
 * Draws the tree-list control's small pictures and cursors with QPainter, so none of them is
 * loaded from a file. The drawing functions in the unnamed namespace take a kind or a flag and
 * return a finished image. The public functions gather these images into lists, or turn them into
 * cursors, and keep them in function-local statics built at the first call. A picture's place in
 * its list is the kind it was drawn for, so reordering the kinds changes what callers get for an
 * index.
 */
#include "app/controls/TreeListArt.h"

#include <QPainter>
#include <QPixmap>
#include <QPolygon>

namespace {

QImage NewImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A QImage of a given size starts with undefined pixels; without this fill, whatever is not
    // painted over would show garbage.
    image.fill(Qt::transparent);
    return image;
}

// Kind 0 is an empty box, 1 a ticked one and 2 a grey one with a filled square.
QImage CheckBox(int kind)
{
    QImage image = NewImage(16, 16);
    QPainter p(&image);
    p.fillRect(QRect(2, 2, 12, 12), kind == 2 ? QColor(0xE0, 0xE0, 0xE0) : Qt::white);
    p.setPen(QColor(0x1C, 0x51, 0x80));
    // With a one-pixel pen drawRect covers one pixel more than the rectangle's size, so 11 here
    // traces the edge of the 12-pixel fill, both spanning pixels 2 to 13.
    p.drawRect(QRect(2, 2, 11, 11));
    p.setPen(QPen(QColor(0x21, 0xA1, 0x21), 2));
    if (kind == 1) {
        p.drawLine(5, 8, 7, 10);
        p.drawLine(7, 10, 11, 5);
    } else if (kind == 2) {
        p.fillRect(QRect(5, 5, 6, 6), QColor(0x21, 0xA1, 0x21));
    }
    return image;
}

// Half as wide as the other row images. Kind 0 has a grey body and the taller shackle; 1 and 2
// share the lower shackle and differ only in body colour.
QImage LockBox(int kind)
{
    QImage image = NewImage(8, 16);
    QPainter p(&image);
    const QColor body = kind == 0   ? QColor(0xA0, 0xA0, 0xA0)
                        : kind == 1 ? QColor(0xC0, 0x90, 0x10)
                                    : QColor(0xB0, 0xA0, 0x70);
    p.setPen(QColor(0x40, 0x40, 0x40));
    // Shackle: closed when locked, open (raised to one side) when unlocked.
    if (kind == 0)
        p.drawRect(QRect(1, 2, 4, 5));
    else
        p.drawRect(QRect(2, 4, 3, 4));
    p.fillRect(QRect(0, 8, 8, 6), body);
    p.drawRect(QRect(0, 8, 7, 5));
    return image;
}

// The kinds match the default image numbers of a CTreeListItem: 0 plain, 1 expanded, 2 selected, 3
// expanded and selected. Expanding changes the folder's shape, selecting only its colour.
QImage ItemImage(int kind)
{
    QImage image = NewImage(16, 16);
    QPainter p(&image);
    const bool expanded = kind == 1 || kind == 3;
    const bool selected = kind >= 2;
    const QColor folder = selected ? QColor(0xF0, 0xC0, 0x40) : QColor(0xE0, 0xB0, 0x30);
    p.setPen(QColor(0x80, 0x60, 0x10));
    p.setBrush(folder);
    p.drawRect(QRect(1, 3, 6, 2));
    if (expanded)
        p.drawPolygon(QPolygon({QPoint(1, 5), QPoint(12, 5), QPoint(14, 13), QPoint(3, 13)}));
    else
        p.drawRect(QRect(1, 5, 13, 8));
    return image;
}

// Diagonal stripes that join up when the tile is repeated: the lines are 8 pixels apart, and the
// side of 48 is a multiple of 8. Changing one of these numbers alone can break the pattern at the
// seams.
QImage BackgroundTile(bool disabled)
{
    QImage image(48, 48, QImage::Format_RGB32);
    image.fill(disabled ? QColor(0xCC, 0xCC, 0xCC) : QColor(0xFC, 0xFC, 0xFC));
    QPainter p(&image);
    p.setPen(disabled ? QColor(0xC0, 0xC0, 0xC0) : QColor(0xF0, 0xF0, 0xF8));
    // Starts beyond the right edge are needed too, since those lines enter the tile lower down: d
    // = 88 runs from (88, 0) to (40, 48) and fills part of the lower right corner.
    for (int d = 0; d < 96; d += 8)
        p.drawLine(d, 0, d - 48, 48);
    return image;
}

// Kind 0 is a small circle. Of the triangles, 1 points up and 2 down, both filled; 3 points up and
// 4 down, both in outline.
QImage SortGlyph(int kind)
{
    QImage image = NewImage(8, 16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor(0x40, 0x40, 0x40));
    if (kind == 0) {
        p.drawEllipse(QRect(2, 6, 4, 4));
        return image;
    }
    const bool up = kind == 1 || kind == 3;
    const bool filled = kind == 1 || kind == 2;
    const QPolygon triangle = up ? QPolygon({QPoint(0, 10), QPoint(7, 10), QPoint(3, 5)})
                                 : QPolygon({QPoint(0, 6), QPoint(7, 6), QPoint(3, 11)});
    p.setBrush(filled ? QBrush(QColor(0x40, 0x40, 0x40)) : QBrush(Qt::NoBrush));
    p.drawPolygon(triangle);
    return image;
}

QImage ColumnImage(int kind)
{
    QImage image = NewImage(16, 16);
    QPainter p(&image);
    p.setPen(QColor(0x30, 0x30, 0x30));
    switch (kind) {
    case 0: // a small tree
        p.drawLine(4, 3, 4, 12);
        p.drawLine(4, 7, 9, 7);
        p.drawLine(4, 12, 9, 12);
        p.fillRect(QRect(2, 1, 5, 3), QColor(0x30, 0x60, 0xC0));
        p.fillRect(QRect(9, 6, 5, 3), QColor(0x30, 0x60, 0xC0));
        p.fillRect(QRect(9, 11, 5, 3), QColor(0x30, 0x60, 0xC0));
        break;
    case 1: // a page
        p.setBrush(Qt::white);
        p.drawRect(QRect(3, 1, 10, 13));
        p.drawLine(5, 5, 11, 5);
        p.drawLine(5, 8, 11, 8);
        p.drawLine(5, 11, 9, 11);
        break;
    case 2: // a ticked box
        p.setBrush(Qt::white);
        p.drawRect(QRect(2, 2, 11, 11));
        p.setPen(QPen(QColor(0x21, 0xA1, 0x21), 2));
        p.drawLine(5, 8, 7, 10);
        p.drawLine(7, 10, 11, 5);
        break;
    default: // an exclamation mark
        p.fillRect(QRect(7, 2, 2, 8), QColor(0xC0, 0x20, 0x20));
        p.fillRect(QRect(7, 12, 2, 2), QColor(0xC0, 0x20, 0x20));
        break;
    }
    return image;
}

// A pointing hand, its finger tip at (5, 0), with a small box at its lower right.
QImage HandCursor(TreeListCursorKind kind)
{
    QImage image = NewImage(32, 32);
    QPainter p(&image);
    const QPolygon hand({QPoint(4, 1), QPoint(5, 0), QPoint(6, 0), QPoint(7, 1), QPoint(7, 6), QPoint(12, 7),
                         QPoint(13, 9), QPoint(13, 14), QPoint(11, 17), QPoint(5, 17), QPoint(1, 12),
                         QPoint(1, 10), QPoint(2, 9), QPoint(4, 10)});
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    p.drawPolygon(hand);
    const QRect box(13, 15, 10, 10);
    p.fillRect(box, Qt::white);
    // Shrunk by one because the outline is drawn one pixel past the rectangle's size; this keeps
    // it on the outermost pixels of the filled box.
    p.drawRect(box.adjusted(0, 0, -1, -1));
    switch (kind) {
    case TreeListCursorKind::Expand:
        p.drawLine(15, 19, 20, 19);
        p.drawLine(17, 17, 17, 22);
        break;
    case TreeListCursorKind::Check:
        p.drawLine(15, 19, 17, 21);
        p.drawLine(17, 21, 21, 17);
        break;
    default: // a padlock
        p.drawRect(QRect(16, 16, 3, 3));
        p.fillRect(QRect(15, 19, 6, 4), Qt::black);
        break;
    }
    return image;
}

// Two thin lines (or one thick bar) with arrows to the left and right, centred on (9, 7).
// Drop allowed: an arrow with a plus box; drop refused: a circle with a bar.
QImage DropCursor(bool allowed)
{
    // Each form has its own hot spot in TreeListCursor: the arrow's tip at (0, 0), or the circle's
    // centre, 3.5 + 17 / 2 = 12 both ways. Moving a shape here means changing the hot spot there.
    QImage image = NewImage(32, 32);
    QPainter p(&image);
    p.setPen(Qt::black);
    if (allowed) {
        const QPolygon arrow({QPoint(0, 0), QPoint(0, 15), QPoint(4, 11), QPoint(7, 17), QPoint(9, 16),
                              QPoint(6, 10), QPoint(11, 10)});
        p.setBrush(Qt::white);
        p.drawPolygon(arrow);
        const QRect box(12, 15, 10, 10);
        p.fillRect(box, Qt::white);
        p.drawRect(box.adjusted(0, 0, -1, -1));
        p.drawLine(14, 19, 19, 19);
        p.drawLine(16, 17, 16, 22);
        return image;
    }
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(Qt::black, 3);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(3.5, 3.5, 17, 17));
    p.drawLine(QPointF(6.5, 17.5), QPointF(17.5, 6.5));
    return image;
}

// Both forms are symmetric about x = 9, with the arrows on y = 7, which is the hot spot
// TreeListCursor gives them. The thick bar fills columns 8 to 10, just the span of the two thin
// lines and their gap.
QImage DividerCursor(bool zeroWidth)
{
    QImage image = NewImage(32, 32);
    QPainter p(&image);
    p.setPen(Qt::black);
    if (zeroWidth) {
        p.fillRect(QRect(8, 0, 3, 15), Qt::black);
    } else {
        p.drawLine(8, 0, 8, 14);
        p.drawLine(10, 0, 10, 14);
    }
    p.drawLine(1, 7, 6, 7);
    p.drawLine(1, 7, 3, 5);
    p.drawLine(1, 7, 3, 9);
    p.drawLine(12, 7, 17, 7);
    p.drawLine(17, 7, 15, 5);
    p.drawLine(17, 7, 15, 9);
    return image;
}

// Calls `make` with 0 to count - 1 in order, so `count` must equal the number of kinds the drawing
// function tells apart.
template <typename Make> TreeListImageList MakeList(int count, Make make)
{
    TreeListImageList list;
    for (int i = 0; i < count; ++i)
        list.push_back(make(i));
    return list;
}

} // namespace

const TreeListImageList& TreeListCheckBoxImages()
{
    static const TreeListImageList list = MakeList(3, CheckBox);
    return list;
}

const TreeListImageList& TreeListLockBoxImages()
{
    static const TreeListImageList list = MakeList(3, LockBox);
    return list;
}

const TreeListImageList& TreeListDefaultItemImages()
{
    static const TreeListImageList list = MakeList(4, ItemImage);
    return list;
}

const QImage& TreeListBackgroundTile(bool disabled)
{
    // Both tiles are drawn at the first call, whichever is asked for; the returned reference stays
    // valid because the statics are not rebuilt.
    static const QImage enabledTile = BackgroundTile(false);
    static const QImage disabledTile = BackgroundTile(true);
    return disabled ? disabledTile : enabledTile;
}

const TreeListImageList& TreeListSortGlyphs()
{
    static const TreeListImageList list = MakeList(5, SortGlyph);
    return list;
}

const TreeListImageList& TreeListColumnImages()
{
    static const TreeListImageList list = MakeList(4, ColumnImage);
    return list;
}

// Lays `highlight` over the image at alpha 64 of 255, about a quarter; a white pixel under a black
// highlight goes from 255 to about 191. The highlight's own alpha is replaced.
QImage TreeListBlend25(const QImage& image, const QColor& highlight)
{
    QImage blended = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&blended);
    // SourceAtop keeps the image's own alpha, so transparent pixels stay transparent and the tint
    // follows the picture's shape instead of filling its whole rectangle.
    p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    QColor tint = highlight;
    tint.setAlpha(64);
    p.fillRect(blended.rect(), tint);
    return blended;
}

QCursor TreeListCursor(TreeListCursorKind kind)
{
    // Only the images are kept; the pixmap and cursor are made anew on each call. The hot spots
    // below are in image pixels and must follow the drawings.
    static const QImage expand = HandCursor(TreeListCursorKind::Expand);
    static const QImage check = HandCursor(TreeListCursorKind::Check);
    static const QImage lock = HandCursor(TreeListCursorKind::Lock);
    static const QImage divider = DividerCursor(false);
    static const QImage zeroWidth = DividerCursor(true);
    static const QImage dropAllowed = DropCursor(true);
    static const QImage dropRefused = DropCursor(false);
    switch (kind) {
    case TreeListCursorKind::Expand:
        return QCursor(QPixmap::fromImage(expand), 5, 0);
    case TreeListCursorKind::Check:
        return QCursor(QPixmap::fromImage(check), 5, 0);
    case TreeListCursorKind::Lock:
        return QCursor(QPixmap::fromImage(lock), 5, 0);
    case TreeListCursorKind::Divider:
        return QCursor(QPixmap::fromImage(divider), 9, 7);
    case TreeListCursorKind::ZeroWidthDivider:
        return QCursor(QPixmap::fromImage(zeroWidth), 9, 7);
    case TreeListCursorKind::DropAllowed:
        return QCursor(QPixmap::fromImage(dropAllowed), 0, 0);
    case TreeListCursorKind::DropRefused:
        return QCursor(QPixmap::fromImage(dropRefused), 12, 12);
    }
    // Reached only for a value that is none of the kinds above.
    return QCursor(Qt::ArrowCursor);
}
