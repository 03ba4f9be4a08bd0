/*
 * Builds a notice's picture in steps that share no state: a skin comes in or is drawn here, may be
 * made taller, and gives both the window's region and the background under the text. PaintNotice
 * draws the skin and centres the lines that NoticeTextLines breaks; RenderNotice runs the same
 * painting into an image clipped to a shape. NoticeTextHeight uses the same layout settings and
 * line height as NoticeTextLines, so a height measured first fits the lines painted later.
 */
#include "app/NoticeSkin.h"

#include "app/ShownText.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cstring>

QImage DefaultNoticeSkin()
{
    QImage skin(kDefaultNoticeSkinWidth, kDefaultNoticeSkinHeight, QImage::Format_RGB32);
    // The corners outside the rounded panel keep this colour, and NoticeSkinRegion cuts them away.
    skin.fill(QColor::fromRgb(kNoticeMaskColor));
    QPainter painter(&skin);
    // No smoothing: every pixel is either the mask colour or the panel's own.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QColor(0x6C, 0x9C, 0xD8));
    QLinearGradient fill(0, 0, 0, kDefaultNoticeSkinHeight);
    fill.setColorAt(0, QColor(0x2A, 0x5C, 0x9E));
    fill.setColorAt(1, QColor(0x12, 0x34, 0x66));
    painter.setBrush(fill);
    // The outline reaches one pixel past the rectangle's size, so 199 x 82 covers the full 200 x
    // 83.
    painter.drawRoundedRect(QRect(0, 0, kDefaultNoticeSkinWidth - 1, kDefaultNoticeSkinHeight - 1), 8, 8);
    // A title strip above the text rectangle.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x3E, 0x74, 0xBA));
    painter.drawRect(QRect(6, 5, kDefaultNoticeSkinWidth - 12, 8));
    return skin;
}

QRegion NoticeSkinRegion(const QImage& skin)
{
    QRegion region;
    const int width = skin.width() / 4 * 4;
    const QImage pixels = skin.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        int x = 0;
        while (x < width) {
            // The alpha byte is forced on so that only red, green and blue decide. In a row of 8
            // pixels with magenta at 0, 1 and 7, the run added starts at 2 and is 5 wide.
            while (x < width && (row[x] | 0xFF000000) == kNoticeMaskColor)
                ++x;
            int start = x;
            while (x < width && (row[x] | 0xFF000000) != kNoticeMaskColor)
                ++x;
            if (x > start)
                region += QRect(start, y, x - start, 1);
        }
    }
    return region;
}

QImage GrowNoticeSkin(const QImage& skin, int row, int extra)
{
    // A null skin must leave here: with a height of 0 the clamp below would get an upper bound of
    // -1.
    if (skin.isNull() || extra <= 0)
        return skin;
    const QImage source = skin.convertToFormat(QImage::Format_RGB32);
    row = std::clamp(row, 0, source.height() - 1);
    QImage grown(source.width(), source.height() + extra, QImage::Format_RGB32);
    // Both images have the same width and format, so one line length serves for both.
    const auto bytes = static_cast<std::size_t>(source.bytesPerLine());
    for (int y = 0; y < grown.height(); ++y) {
        // With row 10 and extra 5, rows 0 to 10 stay, 11 to 15 repeat row 10, and 16 takes the old
        // row 11.
        const int from = y <= row ? y : (y <= row + extra ? row : y - extra);
        std::memcpy(grown.scanLine(y), source.constScanLine(from), bytes);
    }
    return grown;
}

namespace {

// A notice's text wraps at word boundaries (its Chinese words kept whole:
// KeepWordsWhole), or anywhere in a run too long for a line.
void BeginNoticeLayout(QTextLayout& layout)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    // The layout stays open: the caller creates its lines, then calls endLayout.
    layout.beginLayout();
}

} // namespace

std::vector<QString> NoticeTextLines(const QString& shown, const QFont& font, int width, int height,
                                     const QString& cutMark)
{
    std::vector<QString> lines;
    QFontMetrics metrics(font);
    // Laid out with its words joined; each line given back without the joiners.
    const QString text = KeepWordsWhole(shown);
    QTextLayout layout(text, font);
    BeginNoticeLayout(layout);
    int used = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The line holds its text only once it has a width; textStart and textLength are read
        // after this.
        line.setLineWidth(width);
        // The first line is kept even when it is too tall. With lines of 15 and a height of 40,
        // the third would need 45, so the second gets the mark.
        if (!lines.empty() && used + metrics.height() > height) {
            // No room for this line: the previous one ends in the mark.
            const QString last = lines.back() + WithoutJoiners(text.mid(line.textStart(), line.textLength()));
            // The overflowing line's text is joined on so that the elision has more than a line to
            // cut; simplified() turns a line break between them into a space.
            lines.back() = ElideWithMark(last.simplified(), metrics, width, MoreMark(shown, cutMark));
            break;
        }
        lines.push_back(WithoutJoiners(text.mid(line.textStart(), line.textLength())).trimmed());
        used += metrics.height();
    }
    layout.endLayout();
    return lines;
}

int NoticeTextHeight(const QString& text, const QFont& font, int width, int most)
{
    const int lineHeight = QFontMetrics(font).height();
    QTextLayout layout(KeepWordsWhole(text), font);
    BeginNoticeLayout(layout);
    int used = 0;
    // With lines of 15 and `most` 40, a long text returns 45: a result above `most` means that it
    // does not fit.
    while (used <= most) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        used += lineHeight;
    }
    layout.endLayout();
    return used;
}

void PaintNotice(QPainter& painter, const NoticeFace& face)
{
    painter.drawImage(0, 0, face.skin);
    if (face.text.isEmpty() || face.textRect.width() <= 0 || face.textRect.height() <= 0)
        return;
    painter.save();
    painter.setFont(face.font);
    painter.setPen(face.color);
    // Intersecting keeps a clip the caller set, such as RenderNotice's shape.
    painter.setClipRect(face.textRect, Qt::IntersectClip);
    const auto lines =
        NoticeTextLines(face.text, face.font, face.textRect.width(), face.textRect.height(), face.cutMark);
    QFontMetrics metrics(face.font);
    int total = static_cast<int>(lines.size()) * metrics.height();
    // A single line taller than the rectangle starts above it, and the clip trims it at both ends.
    int y = face.textRect.y() + (face.textRect.height() - total) / 2;
    for (const QString& line : lines) {
        painter.drawText(QRect(face.textRect.x(), y, face.textRect.width(), metrics.height()),
                         Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, line);
        y += metrics.height();
    }
    painter.restore();
}

QImage RenderNotice(const NoticeFace& face, const QRegion& shape)
{
    QImage image(face.skin.size(), QImage::Format_ARGB32);
    // A new QImage holds undefined pixels; those outside the clip are never painted, so they must
    // be cleared here.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setClipRegion(shape);
    PaintNotice(painter, face);
    return image;
}
