/*
 * Computes where the message window snaps, docks and slides, using only rectangles and a screen
 * width; moving the real window is left to the caller. SnapWhileMoving corrects a rectangle in
 * place during a move, DockToEdge names an edge and a target, and SlidePositions turns an edge
 * into a path. The bottom edge is not handled.
 */
#include "app/MessageDocking.h"

namespace MessageDocking {

namespace {

constexpr int kSnapDistance = 5;
constexpr int kStrip = 3; // what stays on the screen of a slid-out window
constexpr int kSteps = 5;

} // namespace

// Top is tested before the sides, so a top corner gives kTop, whereas DockToEdge tests left first
// and gives kLeft there.
Edge SnapWhileMoving(Rect& proposed, int screenWidth)
{
    if (proposed.top < kSnapDistance) {
        proposed.MoveTo(proposed.left, 0);
        return kTop;
    }
    if (proposed.left < kSnapDistance) {
        proposed.MoveTo(0, proposed.top);
        return kLeft;
    }
    // On a 1920-pixel screen a right edge of 1916 snaps and 1915 does not.
    if (proposed.right + kSnapDistance > screenWidth) {
        proposed.MoveTo(screenWidth - proposed.Width(), proposed.top);
        return kRight;
    }
    return kNone;
}

DockResult DockToEdge(const Rect& window, int screenWidth)
{
    DockResult result;
    if (window.left < kSnapDistance) {
        result.edge = kLeft;
        // No move is asked for when the window is flush with the edge or slid out with just its
        // strip showing, so docking does not pull a hidden window back.
        result.move = !(window.left == 0 || window.right == kStrip);
        result.to = {0, window.top};
    } else if (window.top < kSnapDistance) {
        result.edge = kTop;
        result.move = !(window.top == 0 || window.bottom == kStrip);
        result.to = {window.left, 0};
    } else if (window.right > screenWidth - kSnapDistance) {
        result.edge = kRight;
        result.move = !(window.right == screenWidth || window.left == screenWidth - kStrip);
        result.to = {screenWidth - window.Width(), window.top};
    }
    return result;
}

std::vector<Point> SlidePositions(Edge edge, bool hide, const Rect& window, int screenWidth)
{
    int stepX = 0;
    int stepY = 0;
    Point final{window.left, window.top};
    switch (edge) {
    case kTop:
        // Division drops the remainder: hiding a window with top 0 and bottom 204 steps by -40 to
        // -200, while its final top is 3 - 204 = -201.
        stepY = hide ? -(window.bottom / kSteps) : -(window.top / kSteps);
        final.y = hide ? kStrip - window.Height() : 0;
        break;
    case kLeft:
        stepX = hide ? -(window.right / kSteps) : -(window.left / kSteps);
        final.x = hide ? kStrip - window.Width() : 0;
        break;
    case kRight:
        stepX = hide ? (screenWidth - window.left) / kSteps : (screenWidth - window.right) / kSteps;
        final.x = hide ? screenWidth - kStrip : screenWidth - window.Width();
        break;
    default:
        return {};
    }
    std::vector<Point> positions;
    Point at{window.left, window.top};
    for (int i = 0; i < kSteps; ++i) {
        at.x += stepX;
        at.y += stepY;
        positions.push_back(at);
    }
    // The exact end is added after the five steps, which makes up for the lost remainder.
    positions.push_back(final);
    return positions;
}

} // namespace MessageDocking
