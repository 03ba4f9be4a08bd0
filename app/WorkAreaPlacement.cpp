#include "app/WorkAreaPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

namespace {

int RightEdge(const QRect& rect)
{
    return rect.x() + rect.width();
}

int BottomEdge(const QRect& rect)
{
    return rect.y() + rect.height();
}

} // namespace

ScreenAreas PrimaryScreenAreas()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    return {screen->geometry(), screen->availableGeometry()};
}

TaskbarSide DetectTaskbarSide(const ScreenAreas& areas)
{
    const QRect& screen = areas.screen;
    const QRect& work = areas.work;
    if (work.width() < screen.width())
        return work.x() == screen.x() ? TaskbarSide::Right : TaskbarSide::Left;
    if (work.height() < screen.height() && work.y() != screen.y())
        return TaskbarSide::Top;
    return TaskbarSide::Bottom;
}

QPoint NoticeStartPos(TaskbarSide side, const QRect& work, QSize skin)
{
    switch (side) {
    case TaskbarSide::Right:
        return {RightEdge(work), BottomEdge(work) - skin.height()};
    case TaskbarSide::Left:
        return {work.x() - skin.width(), BottomEdge(work) - skin.height()};
    case TaskbarSide::Top:
        return {RightEdge(work) - skin.width(), work.y() - skin.height()};
    case TaskbarSide::Bottom:
        break;
    }
    return {RightEdge(work) - skin.width(), BottomEdge(work)};
}

QPoint NoticeShownPos(TaskbarSide side, const QRect& work, QSize skin)
{
    QPoint pos = NoticeStartPos(side, work, skin);
    switch (side) {
    case TaskbarSide::Right:
        pos.setX(RightEdge(work) - skin.width());
        break;
    case TaskbarSide::Left:
        pos.setX(work.x());
        break;
    case TaskbarSide::Top:
        pos.setY(work.y());
        break;
    case TaskbarSide::Bottom:
        pos.setY(BottomEdge(work) - skin.height());
        break;
    }
    return pos;
}

bool SlideInStep(TaskbarSide side, QPoint start, QSize skin, int increment, QPoint& current)
{
    switch (side) {
    case TaskbarSide::Top:
        if (current.y() - start.y() >= skin.height())
            return false;
        current.ry() += increment;
        return true;
    case TaskbarSide::Left:
        if (current.x() - start.x() >= skin.width())
            return false;
        current.rx() += increment;
        return true;
    case TaskbarSide::Right:
        if (current.x() <= start.x() - skin.width())
            return false;
        current.rx() -= increment;
        return true;
    case TaskbarSide::Bottom:
        break;
    }
    if (current.y() <= start.y() - skin.height())
        return false;
    current.ry() -= increment;
    return true;
}

bool SlideOutStep(TaskbarSide side, QPoint start, int increment, QPoint& current)
{
    switch (side) {
    case TaskbarSide::Top:
        if (current.y() <= start.y())
            return false;
        current.ry() -= increment;
        return true;
    case TaskbarSide::Left:
        if (current.x() <= start.x())
            return false;
        current.rx() -= increment;
        return true;
    case TaskbarSide::Right:
        if (current.x() >= start.x())
            return false;
        current.rx() += increment;
        return true;
    case TaskbarSide::Bottom:
        break;
    }
    if (current.y() >= start.y())
        return false;
    current.ry() += increment;
    return true;
}

int NoticeSlideSteps(TaskbarSide side, QSize skin, int increment)
{
    int length = side == TaskbarSide::Left || side == TaskbarSide::Right ? skin.width() : skin.height();
    return std::max(1, length / std::max(1, increment));
}

QPoint NoticeWindowPos(TaskbarSide side, QPoint current, int stackOffset)
{
    if (side == TaskbarSide::Top)
        return {current.x(), current.y() + stackOffset};
    return {current.x(), current.y() - stackOffset};
}

QPoint MainWindowPos(const QRect& work, QSize window, bool modeless)
{
    QPoint pos(RightEdge(work) - window.width(), BottomEdge(work) - window.height());
    if (!modeless)
        pos -= QPoint(30, 60);
    return pos;
}
