// The installed font families at their extremes, for the page tests that
// hold a page's budget against Qt's own layout.
#pragma once

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QString>
#include <QStringList>

namespace page_test {

// The installed family whose font of 100 pixels Qt gives the greatest height
// (its em), or with `byAdvance` the widest character (what an em of letter
// spacing is a share of).
inline QString LargestFamily(bool byAdvance)
{
    QString largest;
    qreal most = 0;
    for (const QString& family : QFontDatabase::families()) {
        QFont font(family);
        font.setPixelSize(100);
        const QFontMetricsF metrics(font);
        const qreal size = byAdvance ? metrics.maxWidth() : metrics.height();
        if (size > most) {
            most = size;
            largest = family;
        }
    }
    return largest;
}

} // namespace page_test
