// How a text that may not show whole is shown: a tip's head, its lines and
// its cut mark; a tip or a label that looks like markup shown as the text it is.
#include "app/controls/ShownText.h"

#include "app/controls/CPlainLabel.h"
#include "app/controls/tests/TreeListTestSupport.h"

#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextDocument>
#include <algorithm>
#include <gtest/gtest.h>

using namespace treelist_test;

namespace {

const QString kMark = QString::fromUtf8("…（已截断）");

// The width of a tip's line as it shows: blanks at its end take no room.
int LineWidth(const QFontMetrics& metrics, QString line)
{
    while (line.endsWith(QLatin1Char(' ')))
        line.chop(1);
    return metrics.horizontalAdvance(line);
}

} // namespace

// Mended: the tip broke its lines wherever the text allowed, also inside the
// cut mark ("…" at the end of one line, "（已截断）" beginning the next), so
// that neither line said that the text was cut. Texts of every length around
// a line's end, in a run without a blank, in words and in Chinese, as the
// driver cut them (the mark in the text) and as the tip cuts them (the head
// of kTipChars): the mark stands whole on one line, no line is wider than
// kTipWidth, and the lines hold the text as it was.
TEST(ShownText, ATipKeepsTheCutMarkWholeOnOneLine)
{
    const QFont font = TestFont();
    const QFontMetrics metrics(font);
    struct Kind
    {
        const char* name;
        QString unit;
    };
    const Kind kinds[] = {
        {"a run without a blank", QStringLiteral("r")},
        {"words", QStringLiteral("word ")},
        {"Chinese", QString::fromUtf8("登录失败")},
    };
    int cases = 0;
    for (const Kind& kind : kinds) {
        for (int n = 1; n <= 130; ++n) {
            const QString body = kind.unit.repeated(n);
            // As the driver cut it, and a text the tip cuts to its head.
            const QString cutLong = QString(n % 7 + 1, QLatin1Char('i')) + kind.unit.repeated(kTipChars);
            const std::pair<QString, QString> texts[] = {
                {body + kMark, body.left(kTipChars) + kMark},
                {cutLong, cutLong.left(kTipChars) + kMark},
            };
            for (const auto& [text, expected] : texts) {
                SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(text.size()) + " characters");
                const QString tip = TipText(text, kMark, font);
                const QStringList lines = tip.split(QLatin1Char('\n'));
                EXPECT_EQ(QString(tip).remove(QLatin1Char('\n')).toStdString(), expected.toStdString());
                EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                        [](const QString& line) { return line.contains(kMark); }),
                          1)
                    << tip.right(40).toStdString();
                for (const QString& line : lines)
                    EXPECT_LE(LineWidth(metrics, line), kTipWidth) << line.toStdString();
                ++cases;
            }
        }
    }
    EXPECT_EQ(cases, 3 * 130 * 2);
}

// A short text stays as it is, on one line; its own line breaks stay breaks.
TEST(ShownText, AShortTipIsTheTextItself)
{
    const QFont font = TestFont();
    EXPECT_EQ(TipText(QStringLiteral("a short tip"), kMark, font).toStdString(), "a short tip");
    EXPECT_EQ(TipText(QStringLiteral("first\nsecond"), kMark, font).toStdString(), "first\nsecond");
    EXPECT_EQ(TipText(QString(), kMark, font).toStdString(), "");
}

namespace {

// A picture of 300 by 300 pixels in a file of its own, to be named by markup.
class CPictureFile
{
public:
    CPictureFile()
    {
        QImage image(300, 300, QImage::Format_RGB32);
        image.fill(Qt::red);
        EXPECT_TRUE(image.save(m_folder.path() + "/big.png"));
    }
    QString Path() const { return m_folder.path() + "/big.png"; }

private:
    QTemporaryDir m_folder;
};

} // namespace

// Mended: a tip that looked like markup (a server's notice, a log line) was
// read by Qt as rich text, which loads the files its images name: a notice
// naming /dev/zero took the driver past its memory. Now such a tip shows as
// the text it is, lines kept, and names no file; any other stays as it is.
TEST(ShownText, ATipThatLooksLikeMarkupShowsAsTheTextItIs)
{
    const CPictureFile picture;
    const QString markup = "<b>bold</b> & <img src=\"" + picture.Path() + "\">\nsecond  line";
    for (const QString& tip : {markup, QStringLiteral("<p>x"), QStringLiteral("a < b")}) {
        QTextDocument shown;
        shown.setHtml(PlainTip(tip));
        EXPECT_EQ(Qt::mightBeRichText(tip) ? shown.toPlainText() : PlainTip(tip), tip) << tip.toStdString();
    }
    QLabel label(PlainTip(markup));
    EXPECT_LT(label.sizeHint().height(), 100) << "the picture is not laid out";
}

// Mended: a label read a text that looked like markup (a status, a file's
// name a peer wrote) as rich text, which loads the files its images name.
// The windows' labels show their text as it is.
TEST(CPlainLabel, ATextThatLooksLikeMarkupShowsAsTheTextItIs)
{
    const CPictureFile picture;
    const QString markup = "<b>bold</b> <img src=\"" + picture.Path() + "\">";
    CPlainLabel label(markup);
    EXPECT_EQ(label.text(), markup);
    EXPECT_LT(label.sizeHint().height(), 100) << "the picture is not laid out";
    CPlainLabel later;
    later.setText(markup);
    EXPECT_LT(later.sizeHint().height(), 100) << "the picture is not laid out";
}
