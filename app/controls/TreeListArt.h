// The tree-list family's built-in pictures, drawn once in code: check boxes, lock boxes,
// default item images, the tiled background, the header's sort glyphs and column images.
#pragma once

#include <QCursor>
#include <QImage>
#include <cstdint>
#include <vector>

using TreeListImageList = std::vector<QImage>;

inline QColor TreeListColor(uint32_t colorRef)
{
    return QColor(static_cast<int>(colorRef & 0xFF), static_cast<int>((colorRef >> 8) & 0xFF),
                  static_cast<int>((colorRef >> 16) & 0xFF));
}

// Three 16-pixel images: unchecked, checked, mixed.
const TreeListImageList& TreeListCheckBoxImages();
// Three 8-pixel images: unlocked, locked, mixed.
const TreeListImageList& TreeListLockBoxImages();
// Four 16-pixel images: normal, expanded, selected, expanded and selected.
const TreeListImageList& TreeListDefaultItemImages();
// The 48 by 48 background tile, enabled or disabled.
const QImage& TreeListBackgroundTile(bool disabled);
// Five 8-pixel sort glyphs: circle, filled up, filled down, hollow up, hollow down.
const TreeListImageList& TreeListSortGlyphs();
// Four 16-pixel column images: a small tree, a page, a ticked box, an exclamation mark.
const TreeListImageList& TreeListColumnImages();
// A copy of `image` blended 25 per cent with `highlight` where the image is opaque.
QImage TreeListBlend25(const QImage& image, const QColor& highlight);

// The family's own cursors: over an expand button, a check box, a lock box (a hand with a
// plus box, a ticked box, a padlock), over a header divider of a column with and without
// width (32 by 32, hot spot at (9, 7)), and while dragging items where a drop is allowed
// (an arrow with a plus box) or refused (a circle with a bar). Needs a GUI application.
enum class TreeListCursorKind
{
    Expand,
    Check,
    Lock,
    Divider,
    ZeroWidthDivider,
    DropAllowed,
    DropRefused,
};
QCursor TreeListCursor(TreeListCursorKind kind);
