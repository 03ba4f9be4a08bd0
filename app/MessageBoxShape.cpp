#include "app/MessageBoxShape.h"

#include "app/ShownText.h"

#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSpacerItem>
#include <algorithm>

int TitleWidth(const QString& title, const QFont& font)
{
    QFont bold = font;
    bold.setBold(true);
    return QFontMetrics(bold).horizontalAdvance(title) + kTitleFrameRoom;
}

void ShapeMessageBox(QMessageBox& box)
{
    box.setText(KeepWordsWhole(box.text()));
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid || box.windowTitle().isEmpty())
        return;
    int width = TitleWidth(box.windowTitle(), box.font());
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        width = std::min(width, screen->availableGeometry().width() * 9 / 10);
    // QMessageBox makes itself as wide as its layout's least width at the
    // least: a row of that width under the rest widens it.
    const auto margins = grid->contentsMargins();
    grid->addItem(new QSpacerItem(std::max(width - margins.left() - margins.right(), 0), 0,
                                  QSizePolicy::Fixed, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
}
