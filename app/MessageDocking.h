// The message window's docking at the screen edges and its sliding in and out,
// as plain functions of rectangles in screen coordinates. Rectangles here are
// edge coordinates: right = left + width, bottom = top + height.
#pragma once

#include <vector>

namespace MessageDocking {

enum Edge : int
{
    kNone = 0,
    kTop = 1,
    kLeft = 2,
    kRight = 3,
};

struct Rect
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    void MoveTo(int x, int y)
    {
        right += x - left;
        bottom += y - top;
        left = x;
        top = y;
    }
    bool operator==(const Rect&) const = default;
};

struct Point
{
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

// While the user drags: the edge the proposed rectangle snaps to (top, then
// left, then right, within 5 pixels) and the rectangle shifted onto that edge.
Edge SnapWhileMoving(Rect& proposed, int screenWidth);

struct DockResult
{
    Edge edge = kNone;
    bool move = false;
    Point to;
};
// Docking the window where it stands: left, then top, then right, within 5
// pixels; no move when the window is on the edge already or slid out there.
DockResult DockToEdge(const Rect& window, int screenWidth);

// The top-left corners of a slide: five steps, then the exact final place. No
// positions for the edge 0.
std::vector<Point> SlidePositions(Edge edge, bool hide, const Rect& window, int screenWidth);

} // namespace MessageDocking
