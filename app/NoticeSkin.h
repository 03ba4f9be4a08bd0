// The face of a notice pop-up: the skin picture (the program folder's
// "\skinnote.bmp" or our drawn default), the window shape cut from it (every
// magenta pixel left out) and the text over it. Plain functions: the pop-up's
// paintEvent calls PaintNotice, tests render into an image and probe pixels.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QRegion>
#include <QString>
#include <vector>

class QPainter;

// The colour that the shape leaves out: red 255, green 0, blue 255.
inline constexpr QRgb kNoticeMaskColor = 0xFFFF00FF;
// The default skin's size.
inline constexpr int kDefaultNoticeSkinWidth = 200;
inline constexpr int kDefaultNoticeSkinHeight = 83;

// Our default skin, 200 x 83: a dark blue panel with rounded corners on magenta.
QImage DefaultNoticeSkin();

// The window's shape: the rectangle (0, 0, w4, height), w4 the skin's width
// rounded down to a multiple of 4, without its magenta pixels.
QRegion NoticeSkinRegion(const QImage& skin);

struct NoticeFace
{
    QImage skin;
    QRect textRect;
    QString text;
    QFont font;
    QColor color;
    // The language table's mark of a cut text (MoreMark).
    QString cutMark;
};

// The skin `extra` pixels taller: its row `row` repeated that often, the rows
// above and below it as they were (a caption and rounded corners stay whole).
QImage GrowNoticeSkin(const QImage& skin, int row, int extra);

// The lines of `text` within `width`, broken at words (or anywhere a word is
// too long); the last line that fits into `height` ends with a mark when more
// text follows: `cutMark` for a text that holds it (the driver cut it), else
// an ellipsis (MoreMark).
std::vector<QString> NoticeTextLines(const QString& text, const QFont& font, int width, int height,
                                     const QString& cutMark = {});
// The height that the lines of `text` take at `width`, all of them shown,
// counted no further than the first line that ends below `most`: a pop-up
// lays out only the lines it may grow to show.
int NoticeTextHeight(const QString& text, const QFont& font, int width, int most);

// The skin at (0, 0) in its full size, then the text's lines (NoticeTextLines)
// in the face's font and colour, centred both ways in the text rectangle.
void PaintNotice(QPainter& painter, const NoticeFace& face);
// The pop-up as it appears: the face painted, every pixel outside `shape` transparent.
QImage RenderNotice(const NoticeFace& face, const QRegion& shape);
