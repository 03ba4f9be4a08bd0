/*
 * Runs the window iterators over a fake window system, so that the result depends on a test's own
 * table and not on a desktop. Run collects handles through a callback and gives their number;
 * First and Next then walk them, and 0 marks the end.
 */
#include "foundation/core/CWindowIterator.h"

#include <gtest/gtest.h>
#include <map>
#include <utility>

namespace {

class CFakeWindows final : public IWindowSystem
{
public:
    // window -> (visible, process)
    std::map<WindowHandle, std::pair<bool, std::uint32_t>> windows;

    // Stops as soon as the callback gives false; the map hands the windows out in rising order of
    // handle, which fixes what First and Next give.
    void EnumTopLevelWindows(bool (*collect)(WindowHandle, void*), void* context) override
    {
        for (const auto& [window, info] : windows)
            if (!collect(window, context))
                return;
    }
    bool IsVisible(WindowHandle window) override { return windows.at(window).first; }
    std::uint32_t ProcessOf(WindowHandle window) override { return windows.at(window).second; }
};

} // namespace

TEST(CMainWindowIterator, KeepsVisibleWindowsOfItsProcess)
{
    CFakeWindows system;
    // Window 2 is hidden and window 3 belongs to process 5, so 1 and 4 remain.
    system.windows = {{1, {true, 77}}, {2, {false, 77}}, {3, {true, 5}}, {4, {true, 77}}};
    CMainWindowIterator iterator(77);
    EXPECT_EQ(iterator.Run(system), 2u);
    EXPECT_EQ(iterator.First(), 1u);
    EXPECT_EQ(iterator.Next(), 4u);
    EXPECT_EQ(iterator.Next(), 0u);
}

TEST(CMainWindowIterator, StopsCollectingAtItsCapacity)
{
    CFakeWindows system;
    for (WindowHandle w = 1; w <= 1100; ++w)
        system.windows[w] = {true, 9};
    CMainWindowIterator iterator(9);
    EXPECT_EQ(iterator.Run(system), 1024u);
    // The capacity is given here: 3 of the 1100 windows are taken.
    CWindowIterator all(3);
    EXPECT_EQ(all.Run(system), 3u);
}
