// Screen geometry: the task bar's side, the notices' slide on each side, the
// steps of a slide, stacking, and the main window's corner on the work area.
#include "app/WorkAreaPlacement.h"

#include "app/tests/ShellTestSupport.h"

#include <gtest/gtest.h>

using namespace app_test;

TEST(WorkAreaPlacement, DetectsTheTaskbarSide)
{
    for (TaskbarSide side : {TaskbarSide::Top, TaskbarSide::Left, TaskbarSide::Right, TaskbarSide::Bottom})
        EXPECT_EQ(DetectTaskbarSide(ScreenWithTaskbar(side)), side) << static_cast<int>(side);
    // No task bar at all: as at the bottom.
    EXPECT_EQ(DetectTaskbarSide({QRect(0, 0, 800, 600), QRect(0, 0, 800, 600)}), TaskbarSide::Bottom);
    // A second screen right of the first: its own left edge counts, not 0.
    EXPECT_EQ(DetectTaskbarSide({QRect(1024, 0, 1280, 1024), QRect(1024, 0, 1240, 1024)}),
              TaskbarSide::Right);
    EXPECT_EQ(DetectTaskbarSide({QRect(1024, 0, 1280, 1024), QRect(1064, 0, 1240, 1024)}), TaskbarSide::Left);
}

TEST(WorkAreaPlacement, NoticeStartsOutsideTheWorkAreaAndRestsAtItsEdge)
{
    const QSize skin(200, 83);
    struct Case
    {
        TaskbarSide side;
        QPoint start;
        QPoint shown;
    };
    const Case cases[] = {
        {TaskbarSide::Bottom, {824, 728}, {824, 645}},
        {TaskbarSide::Top, {824, -43}, {824, 40}},
        {TaskbarSide::Left, {-160, 685}, {40, 685}},
        {TaskbarSide::Right, {984, 685}, {784, 685}},
    };
    for (const Case& c : cases) {
        const QRect work = ScreenWithTaskbar(c.side).work;
        EXPECT_EQ(NoticeStartPos(c.side, work, skin), c.start) << static_cast<int>(c.side);
        EXPECT_EQ(NoticeShownPos(c.side, work, skin), c.shown) << static_cast<int>(c.side);
    }
}

TEST(WorkAreaPlacement, SlidesTwoPixelsAStepUntilTheWholeSkinIsIn)
{
    const QSize skin(200, 83);
    struct Case
    {
        TaskbarSide side;
        int steps;     // moves until the slide in stops
        QPoint inView; // where it stops
    };
    // 83 is odd: the vertical slides stop one pixel past the resting place.
    const Case cases[] = {
        {TaskbarSide::Bottom, 42, {824, 644}},
        {TaskbarSide::Top, 42, {824, 41}},
        {TaskbarSide::Left, 100, {40, 685}},
        {TaskbarSide::Right, 100, {784, 685}},
    };
    for (const Case& c : cases) {
        const QPoint start = NoticeStartPos(c.side, ScreenWithTaskbar(c.side).work, skin);
        QPoint current = start;
        int moves = 0;
        while (SlideInStep(c.side, start, skin, 2, current) && moves < 1000)
            ++moves;
        EXPECT_EQ(moves, c.steps) << static_cast<int>(c.side);
        EXPECT_EQ(current, c.inView) << static_cast<int>(c.side);
        moves = 0;
        while (SlideOutStep(c.side, start, 2, current) && moves < 1000)
            ++moves;
        EXPECT_EQ(moves, c.steps) << static_cast<int>(c.side);
        EXPECT_EQ(current, start) << static_cast<int>(c.side);
    }
}

TEST(WorkAreaPlacement, StepsOfASlideAndTheirPeriod)
{
    const QSize skin(200, 83);
    EXPECT_EQ(NoticeSlideSteps(TaskbarSide::Bottom, skin, 2), 41); // 500 / 41 = 12 ms a step
    EXPECT_EQ(NoticeSlideSteps(TaskbarSide::Top, skin, 2), 41);
    EXPECT_EQ(NoticeSlideSteps(TaskbarSide::Left, skin, 2), 100);
    EXPECT_EQ(NoticeSlideSteps(TaskbarSide::Right, skin, 2), 100);
    // Never 0, so the period can always be divided out.
    EXPECT_EQ(NoticeSlideSteps(TaskbarSide::Bottom, QSize(200, 1), 2), 1);
}

TEST(WorkAreaPlacement, StackedNoticesGoAwayFromTheTaskbar)
{
    EXPECT_EQ(NoticeWindowPos(TaskbarSide::Bottom, {824, 644}, {2 * 83, 0}), QPoint(824, 478));
    EXPECT_EQ(NoticeWindowPos(TaskbarSide::Left, {40, 685}, {83, 0}), QPoint(40, 602));
    EXPECT_EQ(NoticeWindowPos(TaskbarSide::Right, {784, 685}, {83, 0}), QPoint(784, 602));
    // At the top they stack downwards and stay on the screen.
    EXPECT_EQ(NoticeWindowPos(TaskbarSide::Top, {824, 41}, {83, 0}), QPoint(824, 124));
    // A column further in: left of the first, or right of it with the task
    // bar on the left.
    EXPECT_EQ(NoticeWindowPos(TaskbarSide::Bottom, {824, 644}, {0, 200}), QPoint(624, 644));
    EXPECT_EQ(NoticeWindowPos(TaskbarSide::Top, {824, 41}, {83, 200}), QPoint(624, 124));
    EXPECT_EQ(NoticeWindowPos(TaskbarSide::Left, {40, 685}, {0, 200}), QPoint(240, 685));
    EXPECT_EQ(NoticeWindowPos(TaskbarSide::Right, {784, 685}, {83, 200}), QPoint(584, 602));
}

// Pop-ups stack away from the task bar while the work area holds them; one
// that would pass its far edge begins a column beside them; a work area too
// narrow for another column keeps them all in its last. A further column
// lies past the main window where the work area has room for it there.
TEST(WorkAreaPlacement, NoticesStackInsideTheWorkArea)
{
    const QSize skin(200, 83);
    const QSize grown(200, 331);
    const QRect wide(0, 0, 1280, 800);
    struct Case
    {
        const char* name;
        TaskbarSide side;
        QRect work;
        QRect mainWindow; // empty: hidden
        std::vector<QSize> sizes;
        std::vector<NoticeStackPlace> places;
    };
    const Case cases[] = {
        {"five of a skin's height",
         TaskbarSide::Bottom,
         QRect(0, 0, 1024, 728),
         {},
         {skin, skin, skin, skin, skin},
         {{0, 0}, {83, 0}, {166, 0}, {249, 0}, {332, 0}}},
        {"two grown, then one that no longer fits",
         TaskbarSide::Bottom,
         QRect(0, 0, 1024, 728),
         {},
         {grown, grown, QSize(200, 260), skin, grown},
         {{0, 0}, {331, 0}, {0, 200}, {260, 200}, {343, 200}}},
        {"one exactly filling the rest",
         TaskbarSide::Top,
         QRect(0, 40, 1024, 745),
         {},
         {grown, grown, skin},
         {{0, 0}, {331, 0}, {662, 0}}},
        {"five grown",
         TaskbarSide::Left,
         QRect(40, 0, 984, 768),
         {},
         {grown, grown, grown, grown, grown},
         {{0, 0}, {331, 0}, {0, 200}, {331, 200}, {0, 400}}},
        {"no room for a second column",
         TaskbarSide::Bottom,
         QRect(0, 0, 399, 600),
         {},
         {grown, grown, grown},
         {{0, 0}, {0, 0}, {0, 0}}},
        // The main window at the work area's corner, x 776 to 1252: the further
        // columns left of it, x 576 to 776, 376 to 576 and 176 to 376.
        {"the main window at the corner",
         TaskbarSide::Bottom,
         wide,
         QRect(776, 354, 476, 386),
         {grown, grown, grown, grown, grown, grown, grown, grown},
         {{0, 0}, {331, 0}, {0, 504}, {331, 504}, {0, 704}, {331, 704}, {0, 904}, {331, 904}}},
        {"the main window beside the first column",
         TaskbarSide::Bottom,
         wide,
         QRect(604, 414, 476, 386),
         {grown, grown, grown, grown, grown},
         {{0, 0}, {331, 0}, {0, 676}, {331, 676}, {0, 876}}},
        {"the main window beside the first column, the task bar on the right",
         TaskbarSide::Right,
         QRect(0, 0, 1240, 800),
         QRect(564, 414, 476, 386),
         {grown, grown, grown},
         {{0, 0}, {331, 0}, {0, 676}}},
        {"the main window beside the first column, the task bar on the left",
         TaskbarSide::Left,
         QRect(40, 0, 1240, 800),
         QRect(240, 414, 476, 386),
         {grown, grown, grown},
         {{0, 0}, {331, 0}, {0, 676}}},
        {"a main window above the stack",
         TaskbarSide::Top,
         QRect(0, 40, 1280, 760),
         QRect(880, 40, 300, 200),
         {grown, grown, grown},
         {{0, 0}, {331, 0}, {0, 400}}},
        {"a hidden main window",
         TaskbarSide::Bottom,
         wide,
         {},
         {grown, grown, grown},
         {{0, 0}, {331, 0}, {0, 200}}},
        {"a main window on another screen",
         TaskbarSide::Bottom,
         wide,
         QRect(1400, 0, 476, 386),
         {grown, grown, grown},
         {{0, 0}, {331, 0}, {0, 200}}},
        // Room for one column past the main window: it takes the rest.
        {"one column past the main window",
         TaskbarSide::Bottom,
         QRect(0, 0, 1000, 800),
         QRect(324, 414, 476, 386),
         {grown, grown, grown, grown, grown},
         {{0, 0}, {331, 0}, {0, 676}, {331, 676}, {0, 676}}},
        // No room for a column past it: as if there were no main window, the
        // second column over it.
        {"no room past the main window",
         TaskbarSide::Bottom,
         QRect(0, 0, 1024, 768),
         QRect(124, 382, 700, 386),
         {grown, grown, grown, grown, grown},
         {{0, 0}, {331, 0}, {0, 200}, {331, 200}, {0, 400}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto places = StackNotices(c.side, c.work, c.sizes, c.mainWindow);
        ASSERT_EQ(places.size(), c.places.size());
        for (std::size_t i = 0; i < places.size(); ++i) {
            EXPECT_EQ(places[i].offset, c.places[i].offset) << i;
            EXPECT_EQ(places[i].across, c.places[i].across) << i;
        }
    }
}

// Mended: the corner was taken from the work area's size alone, so a task bar
// on the left or at the top put the window partly under it.
TEST(WorkAreaPlacement, MainWindowTakesTheWorkAreasBottomRightCorner)
{
    const QSize window(480, 300);
    EXPECT_EQ(MainWindowPos(ScreenWithTaskbar(TaskbarSide::Bottom).work, window, true), QPoint(544, 428));
    EXPECT_EQ(MainWindowPos(ScreenWithTaskbar(TaskbarSide::Left).work, window, true), QPoint(544, 468));
    EXPECT_EQ(MainWindowPos(ScreenWithTaskbar(TaskbarSide::Top).work, window, true), QPoint(544, 468));
    EXPECT_EQ(MainWindowPos(ScreenWithTaskbar(TaskbarSide::Right).work, window, true), QPoint(504, 468));
    // The modal form: 30 further left, 60 higher.
    EXPECT_EQ(MainWindowPos(ScreenWithTaskbar(TaskbarSide::Bottom).work, window, false), QPoint(514, 368));
}
