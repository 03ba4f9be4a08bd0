// Docking and sliding of the message window as plain rectangle arithmetic: the
// drag's edge order (top, left, right), the set-up order (left, top, right),
// the "already there" cases and the five-step slides with truncating division.
#include "app/MessageDocking.h"

#include <gtest/gtest.h>

using namespace MessageDocking;

namespace {

Rect At(int left, int top, int width = 172, int height = 400)
{
    return Rect{left, top, left + width, top + height};
}

} // namespace

TEST(MessageDocking, SnapWhileMovingTriesTopThenLeftThenRight)
{
    struct Case
    {
        Rect proposed;
        Edge edge;
        Rect snapped;
    } cases[] = {
        {At(300, 4), kTop, At(300, 0)},       {At(300, -30), kTop, At(300, 0)},
        {At(2, 2), kTop, At(2, 0)}, // the top-left corner docks at the top while dragging
        {At(4, 100), kLeft, At(0, 100)},      {At(-20, 100), kLeft, At(0, 100)},
        {At(624, 100), kRight, At(628, 100)}, // right 796: 796 + 5 > 800
        {At(623, 100), kNone, At(623, 100)},  // right 795: 795 + 5 is not above 800
        {At(300, 5), kNone, At(300, 5)},      {At(5, 100), kNone, At(5, 100)},
    };
    for (const Case& c : cases) {
        Rect rect = c.proposed;
        EXPECT_EQ(SnapWhileMoving(rect, 800), c.edge) << c.proposed.left << "," << c.proposed.top;
        EXPECT_EQ(rect, c.snapped) << c.proposed.left << "," << c.proposed.top;
    }
}

TEST(MessageDocking, DockToEdgeTriesLeftThenTopThenRightAndLeavesDockedWindows)
{
    struct Case
    {
        Rect window;
        Edge edge;
        bool move;
        Point to;
    } cases[] = {
        {At(0, 0), kLeft, false, {}}, // the corner at set-up docks at the left
        {At(3, 100), kLeft, true, {0, 100}},
        {At(0, 100), kLeft, false, {}},       // on the edge already
        {At(3 - 172, 100), kLeft, false, {}}, // slid out: right = 3
        {At(300, 4), kTop, true, {300, 0}},
        {At(300, 0), kTop, false, {}},
        {At(300, 3 - 400), kTop, false, {}},      // slid out: bottom = 3
        {At(630, 100), kRight, true, {628, 100}}, // right 802 > 795
        {At(628, 100), kRight, false, {}},        // right = 800
        {At(797, 100), kRight, false, {}},        // slid out: left = 800 - 3
        {At(623, 100), kNone, false, {}},         // right 795 is not above 795
    };
    for (const Case& c : cases) {
        DockResult result = DockToEdge(c.window, 800);
        EXPECT_EQ(result.edge, c.edge) << c.window.left << "," << c.window.top;
        EXPECT_EQ(result.move, c.move) << c.window.left << "," << c.window.top;
        if (c.move) {
            EXPECT_EQ(result.to, c.to) << c.window.left << "," << c.window.top;
        }
    }
}

TEST(MessageDocking, SlidesFiveTruncatedStepsThenTheExactPlace)
{
    struct Case
    {
        Edge edge;
        bool hide;
        Rect window;
        std::vector<Point> positions;
    } cases[] = {
        // top: out by -(bottom / 5) to 3 - height; in by -(top / 5) to 0
        {kTop,
         true,
         At(300, 0),
         {{300, -80}, {300, -160}, {300, -240}, {300, -320}, {300, -400}, {300, -397}}},
        {kTop,
         false,
         At(300, -397),
         {{300, -318}, {300, -239}, {300, -160}, {300, -81}, {300, -2}, {300, 0}}},
        // left: out by -(right / 5) to 3 - width; in by -(left / 5) to 0
        {kLeft, true, At(0, 50), {{-34, 50}, {-68, 50}, {-102, 50}, {-136, 50}, {-170, 50}, {-169, 50}}},
        {kLeft, false, At(-169, 50), {{-136, 50}, {-103, 50}, {-70, 50}, {-37, 50}, {-4, 50}, {0, 50}}},
        // right: out by (width - left) / 5 to width - 3; in by (width - right) / 5 to width - w
        {kRight, true, At(628, 50), {{662, 50}, {696, 50}, {730, 50}, {764, 50}, {798, 50}, {797, 50}}},
        {kRight, false, At(797, 50), {{764, 50}, {731, 50}, {698, 50}, {665, 50}, {632, 50}, {628, 50}}},
    };
    for (const Case& c : cases) {
        std::vector<Point> positions = SlidePositions(c.edge, c.hide, c.window, 800);
        ASSERT_EQ(positions.size(), c.positions.size()) << c.edge << c.hide;
        for (std::size_t i = 0; i < positions.size(); ++i) {
            EXPECT_EQ(positions[i].x, c.positions[i].x) << c.edge << c.hide << " step " << i;
            EXPECT_EQ(positions[i].y, c.positions[i].y) << c.edge << c.hide << " step " << i;
        }
    }
    EXPECT_TRUE(SlidePositions(kNone, true, At(300, 300), 800).empty());
}
