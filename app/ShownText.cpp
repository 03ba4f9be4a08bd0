#include "app/ShownText.h"

#include "app/UiText.h"

#include <QFontMetrics>
#include <QStringList>
#include <QTextLayout>
#include <QToolTip>

namespace {

const QChar kEllipsis(0x2026);

} // namespace

QString CutMark(const CSettingsManager& settings)
{
    return LngText(settings, "Common", "TextCut");
}

QString MoreMark(const QString& text, const QString& cutMark)
{
    if (!cutMark.isEmpty() && text.contains(cutMark))
        return cutMark;
    return QString(kEllipsis);
}

QString ElideWithMark(const QString& line, const QFontMetrics& metrics, int width, const QString& mark)
{
    const int room = width - metrics.horizontalAdvance(mark);
    if (room <= 0)
        return mark;
    QString head = line;
    if (metrics.horizontalAdvance(head) > room) {
        // Qt's eliding keeps what fits beside its own ellipsis: the room of
        // one more ellipsis, and the ellipsis taken off again.
        head = metrics.elidedText(head, Qt::ElideRight, room + metrics.horizontalAdvance(kEllipsis));
        if (head.endsWith(kEllipsis))
            head.chop(1);
        while (!head.isEmpty() && metrics.horizontalAdvance(head) > room)
            head.chop(head.size() > 1 && head.at(head.size() - 1).isLowSurrogate() ? 2 : 1);
    }
    while (head.endsWith(QLatin1Char(' ')))
        head.chop(1);
    // A mark that begins with an ellipsis takes the place of the line's own.
    if (mark.startsWith(kEllipsis) && head.endsWith(kEllipsis))
        head.chop(1);
    return head + mark;
}

QString TipText(const QString& text, const QString& cutMark)
{
    QString head = text;
    if (head.size() > kTipChars) {
        qsizetype cut = kTipChars;
        if (head.at(cut - 1).isHighSurrogate())
            --cut;
        head = head.left(cut) + (cutMark.isEmpty() ? QString(kEllipsis) : cutMark);
    }
    QTextLayout layout(head, QToolTip::font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(kTipWidth);
        QString part = head.mid(line.textStart(), line.textLength());
        // A line that ends at a break of the text's own: the lines' breaks
        // take its place.
        if (part.endsWith(QChar(QChar::LineSeparator)) || part.endsWith(QLatin1Char('\n')))
            part.chop(1);
        lines.append(part);
    }
    layout.endLayout();
    return lines.join(QLatin1Char('\n'));
}
