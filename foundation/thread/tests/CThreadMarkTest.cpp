/*
 * Checks that a thread mark matches only the thread that set it, both for a fresh mark and for the
 * user interface thread's.
 */
#include "foundation/thread/CThreadMark.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

TEST(CThreadMark, IsCurrentOnlyOnTheMarkedThreadAndNowhereBeforeTheMark)
{
    CThreadMark mark;
    EXPECT_FALSE(mark.IsCurrent()) << "unmarked";
    // Starts true, so a false can only come from the other thread's answer.
    bool onOther = true;
    std::thread([&] { onOther = mark.IsCurrent(); }).join();
    EXPECT_FALSE(onOther);

    mark.Mark();
    EXPECT_TRUE(mark.IsCurrent());
    std::thread([&] { onOther = mark.IsCurrent(); }).join();
    EXPECT_FALSE(onOther);
}

TEST(CThreadMark, TheTestProgramsThreadIsTheUserInterfaceThread)
{
    EXPECT_TRUE(UiThread().IsCurrent());
    bool onOther = true;
    std::thread([&] { onOther = UiThread().IsCurrent(); }).join();
    EXPECT_FALSE(onOther);
}

} // namespace
