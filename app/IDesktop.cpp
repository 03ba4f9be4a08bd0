#include "app/IDesktop.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

int CQtDesktop::ScreenWidth() const
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().width() : 0;
}

QRect CQtDesktop::WorkArea() const
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QPoint CQtDesktop::CursorPos() const
{
    return QCursor::pos();
}

IDesktop& QtDesktop()
{
    static CQtDesktop desktop;
    return desktop;
}

QSize ClampToWorkArea(const QRect& workArea, QSize size, int rightGap)
{
    return QSize(std::clamp(size.width(), 1, std::max(1, workArea.width() - rightGap)),
                 std::clamp(size.height(), 1, std::max(1, workArea.height())));
}

QPoint BottomRightCorner(const QRect& workArea, QSize size, int rightGap)
{
    QSize fitted = ClampToWorkArea(workArea, size, rightGap);
    // Measured from the work area's own edges, so a task bar on the left or at
    // the top does not push the window off the screen.
    int right = workArea.x() + workArea.width();
    int bottom = workArea.y() + workArea.height();
    return QPoint(right - fitted.width() - rightGap, bottom - fitted.height());
}
