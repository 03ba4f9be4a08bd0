// A server's message boxes one at a time: a server's text that comes while
// its box is open waits in a list of eight, a ninth is dropped, and each
// closed box brings the next. The program's own boxes open at once and change
// nothing of it.
#include "app/CMessageBoxQueue.h"

#include <gtest/gtest.h>

TEST(CMessageBoxQueue, OneServersBoxIsOpenAndAShortListWaitsForIt)
{
    using Admission = CMessageBoxQueue::Admission;
    using Origin = CMessageBoxQueue::Origin;
    constexpr Origin S = Origin::Server;
    constexpr Origin P = Origin::Program;
    // Each step: a text offered (what it gets) or a server's box closed (what comes next).
    struct Step
    {
        const char* offered; // null: the open server's box is closed
        Origin origin = S;
        Admission admission = Admission::Show;
        const char* next = nullptr; // after a close: the text shown next, null none
        std::size_t waiting = 0;
        bool open = true;
    };
    const Step steps[] = {
        {"p1", P, Admission::Show, nullptr, 0, false},
        {"1", S, Admission::Show, nullptr, 0},
        {"2", S, Admission::Wait, nullptr, 1},
        {"3", S, Admission::Wait, nullptr, 2},
        {"p2", P, Admission::Show, nullptr, 2},
        {"4", S, Admission::Wait, nullptr, 3},
        {"5", S, Admission::Wait, nullptr, 4},
        {"6", S, Admission::Wait, nullptr, 5},
        {"7", S, Admission::Wait, nullptr, 6},
        {"8", S, Admission::Wait, nullptr, 7},
        {"9", S, Admission::Wait, nullptr, 8},
        {"10", S, Admission::Drop, nullptr, 8},
        {"11", S, Admission::Drop, nullptr, 8},
        // A flood fills the list: the program's box still opens, and the
        // servers' bound still holds after it.
        {"p3", P, Admission::Show, nullptr, 8},
        {"p4", P, Admission::Show, nullptr, 8},
        {"11b", S, Admission::Drop, nullptr, 8},
        {nullptr, S, Admission::Show, "2", 7},
        {"12", S, Admission::Wait, nullptr, 8},
        {"13", S, Admission::Drop, nullptr, 8},
        {nullptr, S, Admission::Show, "3", 7},
        {nullptr, S, Admission::Show, "4", 6},
        {nullptr, S, Admission::Show, "5", 5},
        {nullptr, S, Admission::Show, "6", 4},
        {nullptr, S, Admission::Show, "7", 3},
        {nullptr, S, Admission::Show, "8", 2},
        {nullptr, S, Admission::Show, "9", 1},
        {nullptr, S, Admission::Show, "12", 0},
        {nullptr, S, Admission::Show, nullptr, 0, false},
        {"p5", P, Admission::Show, nullptr, 0, false},
        {"14", S, Admission::Show, nullptr, 0},
    };
    CMessageBoxQueue boxes;
    EXPECT_FALSE(boxes.IsOpen());
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(index++);
        if (step.offered) {
            EXPECT_EQ(boxes.Offer(GbkText(step.offered), step.origin), step.admission);
        } else {
            const auto next = boxes.Closed();
            EXPECT_EQ(next ? next->bytes : "(none)", step.next ? step.next : "(none)");
        }
        EXPECT_EQ(boxes.Waiting(), step.waiting);
        EXPECT_EQ(boxes.IsOpen(), step.open);
    }
    EXPECT_EQ(CMessageBoxQueue::kMaxWaiting, 8u);
}
