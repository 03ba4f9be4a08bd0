/*
 * Computes pixel positions for pop-ups that slide in from the task bar's side and for the main
 * window; only PrimaryScreenAreas reads the real screen. The detected side selects a slide's start
 * and resting point, and the step functions move a position held by the caller between them.
 * StackNotices spreads several pop-ups over columns, and NoticeWindowPos adds such a place to the
 * slide position. Nothing is kept between calls, so the caller passes the same side and start
 * throughout one slide.
 */
#include "app/WorkAreaPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <utility>

namespace {

// QRect::right() is x + width - 1, one pixel short of the edge used here: a rectangle at x 0 and
// 1920 wide ends at 1920, not 1919.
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

// Width is tested first, so a work area both narrower and lower than the screen counts as left or
// right. Two empty rectangles give Bottom.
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

// With a work area of 1920 x 1040 at 0,0 and a skin of 200 x 150, Bottom starts at (1720, 1040)
// and Right at (1920, 890).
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

// Only the sliding axis differs from the start: for Bottom, (1720, 1040) becomes (1720, 890) with
// a skin 150 high.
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

// The distance is tested before the move, so the last step may pass the full size by less than one
// increment. `increment` must be positive, or the slide never ends.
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
    // The inner limit keeps a zero increment from dividing by zero; 150 pixels in steps of 10 give
    // 15.
    return std::max(1, length / std::max(1, increment));
}

namespace {

// The pixels `rect` takes across the stack, counted as NoticeStackPlace's
// `across` from the work area's side: [first, end); empty without a rect
// inside the work area.
std::pair<int, int> AcrossSpan(TaskbarSide side, const QRect& work, const QRect& rect)
{
    if (rect.isEmpty() || !rect.intersects(work))
        return {0, 0};
    if (side == TaskbarSide::Left)
        return {rect.x() - work.x(), RightEdge(rect) - work.x()};
    // Counting from the right swaps the edges: in a work area 1920 wide at x 0, a rectangle from
    // 1500 to 1900 becomes [20, 420).
    return {RightEdge(work) - RightEdge(rect), RightEdge(work) - rect.x()};
}

// The `across` of each column of `width` that `room` holds: the first at 0,
// each further one next to the one before or, where it would meet the span
// [clearFirst, clearEnd), right past it.
std::vector<int> NoticeColumns(int room, int width, std::pair<int, int> clear)
{
    const auto [clearFirst, clearEnd] = clear;
    std::vector<int> columns{0};
    for (int at = width;; at += width) {
        // With width 200 and the span [20, 420), the column at 200 would meet it and moves to 420;
        // the next stands at 620.
        if (at < clearEnd && at + width > clearFirst)
            at = clearEnd;
        if (at + width > room)
            break;
        columns.push_back(at);
    }
    return columns;
}

} // namespace

std::vector<NoticeStackPlace> StackNotices(TaskbarSide side, const QRect& work,
                                           const std::vector<QSize>& sizes, const QRect& keepClear)
{
    // Starting at 1 keeps NoticeColumns advancing, and so ending, when the sizes are empty.
    int width = 1;
    for (const QSize& size : sizes)
        width = std::max(width, size.width());
    std::vector<int> columns = NoticeColumns(work.width(), width, AcrossSpan(side, work, keepClear));
    if (columns.size() == 1)
        columns = NoticeColumns(work.width(), width, {0, 0});
    std::vector<NoticeStackPlace> places;
    places.reserve(sizes.size());
    std::size_t column = 0;
    int offset = 0;
    for (const QSize& size : sizes) {
        // A pop-up taller than the work area stays at offset 0 instead of skipping a column. With
        // height 1040 and pop-ups of 150, six fit and the seventh begins the next column.
        if (offset > 0 && offset + size.height() > work.height()) {
            column = std::min(column + 1, columns.size() - 1);
            offset = 0;
        }
        places.push_back({offset, columns[column]});
        offset += size.height();
    }
    return places;
}

QPoint NoticeWindowPos(TaskbarSide side, QPoint current, NoticeStackPlace place)
{
    const int x = side == TaskbarSide::Left ? current.x() + place.across : current.x() - place.across;
    const int y = side == TaskbarSide::Top ? current.y() + place.offset : current.y() - place.offset;
    return {x, y};
}

QPoint MainWindowPos(const QRect& work, QSize window, bool modeless)
{
    QPoint pos(RightEdge(work) - window.width(), BottomEdge(work) - window.height());
    if (!modeless)
        pos -= QPoint(30, 60);
    return pos;
}
