#include "app/controls/ShownText.h"

#include <QFont>
#include <QFontMetrics>
#include <QStringList>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolTip>
#include <algorithm>

namespace {

const QChar kEllipsis(0x2026);
const QChar kWordJoiner(0x2060);

// A Chinese or Japanese character (not punctuation), of the basic plane.
bool IsIdeograph(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3400 && u <= 0x4DBF) || (u >= 0xF900 && u <= 0xFAFF) ||
           (u >= 0x3040 && u <= 0x30FF);
}

bool IsAsciiAlnum(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}

// Whether no line may break between `a` and `b`: both belong to one word
// of Chinese characters and the letters or digits that touch them.
bool JoinsWith(QChar a, QChar b)
{
    return (IsIdeograph(a) && (IsIdeograph(b) || IsAsciiAlnum(b))) || (IsAsciiAlnum(a) && IsIdeograph(b));
}

// The characters of the first line of `text` kTipWidth pixels wide in
// `font` (between words, anywhere in a run without a blank); at least one.
qsizetype FirstTipLine(QStringView text, const QFont& font)
{
    QTextLayout layout(text.toString(), font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qsizetype length = text.size();
    if (QTextLine line = layout.createLine(); line.isValid()) {
        line.setLineWidth(kTipWidth);
        length = line.textLength();
    }
    layout.endLayout();
    return std::max<qsizetype>(length, 1);
}

// Where the `mark` that position `at` of `text` falls inside begins (a
// mark's first character not counted: a cut there leaves it whole); -1
// when `at` falls inside none.
qsizetype MarkAround(const QString& text, const QString& mark, qsizetype at)
{
    if (mark.isEmpty() || at <= 0 || at >= text.size())
        return -1;
    const qsizetype begin = text.lastIndexOf(mark, at - 1);
    return begin >= 0 && begin < at && begin + mark.size() > at ? begin : -1;
}

} // namespace

QString KeepWordsWhole(const QString& text)
{
    QString joined;
    joined.reserve(text.size() + text.size() / 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (i > 0 && JoinsWith(text.at(i - 1), text.at(i)))
            joined.append(kWordJoiner);
        joined.append(text.at(i));
    }
    return joined;
}

QString WithoutJoiners(QString text)
{
    return text.remove(kWordJoiner);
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

QString TipText(const QString& text, const QString& cutMark, const QFont& font)
{
    QString head = text;
    if (head.size() > kTipChars) {
        qsizetype cut = kTipChars;
        if (head.at(cut - 1).isHighSurrogate())
            --cut;
        // A head that would end inside the text's own cut mark ends before it.
        if (const qsizetype mark = MarkAround(head, cutMark, cut); mark >= 0)
            cut = mark;
        head = head.left(cut) + (cutMark.isEmpty() ? QString(kEllipsis) : cutMark);
    }
    // Broken with its Chinese words joined, each line taken without the joiners.
    const QString joined = KeepWordsWhole(head);
    const QString joinedMark = KeepWordsWhole(cutMark);
    QStringList lines;
    for (qsizetype at = 0; at < joined.size();) {
        qsizetype end = at + FirstTipLine(QStringView(joined).mid(at), font);
        // A line that would end inside a cut mark ends before it, and the
        // mark begins the next line whole (a break may follow its "…").
        if (const qsizetype mark = MarkAround(joined, joinedMark, end); mark > at)
            end = mark;
        QString part = WithoutJoiners(joined.mid(at, end - at));
        // A line that ends at a break of the text's own: the lines' breaks
        // take its place.
        if (part.endsWith(QChar(QChar::LineSeparator)) || part.endsWith(QLatin1Char('\n')))
            part.chop(1);
        lines.append(part);
        at = end;
    }
    return lines.join(QLatin1Char('\n'));
}

QString TipText(const QString& text, const QString& cutMark)
{
    return TipText(text, cutMark, QToolTip::font());
}

QString PlainTip(const QString& tip)
{
    if (!Qt::mightBeRichText(tip))
        return tip;
    return QStringLiteral("<p style='white-space:pre'>") + tip.toHtmlEscaped() + QStringLiteral("</p>");
}
