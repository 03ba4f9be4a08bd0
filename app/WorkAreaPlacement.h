// Where the driver's windows go on a screen: the side of the task bar, the
// notice pop-ups' slide, the main window's corner. Plain functions of the
// screen and its work area (the screen without its task bars), so that any
// screen can be given; the edges used are the rectangles' outer edges
// (x + width, y + height), as a window rectangle's right and bottom.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <vector>

struct ScreenAreas
{
    QRect screen;
    QRect work;
};

// The primary screen's areas; empty rectangles without a screen.
ScreenAreas PrimaryScreenAreas();

// The side the task bar takes, as the notice pop-ups name it.
enum class TaskbarSide : int
{
    Top = 1,
    Left = 2,
    Right = 3,
    Bottom = 4,
};

// Right when the work area is narrower than the screen and starts at the
// screen's left edge; left when it is narrower and starts right of it; top
// when it is lower than the screen and starts below its top edge; otherwise
// bottom (also when there is no task bar).
TaskbarSide DetectTaskbarSide(const ScreenAreas& areas);

// A notice's slide, in work-area positions (before stacking):
// its start, just outside the work area on the task bar's side ...
QPoint NoticeStartPos(TaskbarSide side, const QRect& work, QSize skin);
// ... and where it rests in full view, at the task bar's edge of the work area.
QPoint NoticeShownPos(TaskbarSide side, const QRect& work, QSize skin);
// One step of `increment` pixels into view from `start`; false (nothing moved)
// once the pop-up has come its whole size.
bool SlideInStep(TaskbarSide side, QPoint start, QSize skin, int increment, QPoint& current);
// One step back towards `start`; false (nothing moved) once it is there.
bool SlideOutStep(TaskbarSide side, QPoint start, int increment, QPoint& current);
// Steps of a whole slide: the skin's width (left, right) or height (top,
// bottom) divided by the increment; at least 1.
int NoticeSlideSteps(TaskbarSide side, QSize skin, int increment);
// A pop-up's place in the stack of notices, from its slide position:
// `offset` pixels away from the task bar's edge of the work area (up, or down
// with the task bar at the top) and `across` pixels from the work area's side
// inwards (left, or right with the task bar on the left).
struct NoticeStackPlace
{
    int offset = 0;
    int across = 0;

    friend bool operator==(const NoticeStackPlace&, const NoticeStackPlace&) = default;
};

// The places of pop-ups of `sizes`, in the order they stack, inside `work`
// with the task bar on `side`: each lies beyond the ones before it in its
// column (pop-up i i skin heights from the task bar while they are of one
// size); one that would pass the work area's far edge begins the next column,
// at the task bar's edge. The first column stands at the work area's side;
// each further one a pop-up's width further in, or past `keepClear` (the main
// window; empty: none) where it would meet its width, so that no further
// column covers it or another. Columns go no further than the work area: the
// last one that fits takes the rest, each over the one before. A work area
// with no room for a column past `keepClear` stacks as if it were not there.
std::vector<NoticeStackPlace> StackNotices(TaskbarSide side, const QRect& work,
                                           const std::vector<QSize>& sizes, const QRect& keepClear);

// The window's place for a slide position and a place in the stack.
QPoint NoticeWindowPos(TaskbarSide side, QPoint current, NoticeStackPlace place);

// The main window's place: its bottom right corner at the work area's bottom
// right corner; the modal form 30 pixels further left and 60 higher.
QPoint MainWindowPos(const QRect& work, QSize window, bool modeless);
