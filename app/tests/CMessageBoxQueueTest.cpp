// Message boxes one at a time: a text that comes while a box is open waits in
// a list of eight, a ninth is dropped, and each closed box brings the next.
#include "app/CMessageBoxQueue.h"

#include <gtest/gtest.h>

TEST(CMessageBoxQueue, OneBoxIsOpenAndAShortListWaitsForIt)
{
    using Admission = CMessageBoxQueue::Admission;
    // Each step: a text offered (what it gets) or a box closed (what comes next).
    struct Step
    {
        const char* offered; // null: the open box is closed
        Admission admission = Admission::Show;
        const char* next = nullptr; // after a close: the text shown next, null none
        std::size_t waiting = 0;
        bool open = true;
    };
    const Step steps[] = {
        {"1", Admission::Show, nullptr, 0},
        {"2", Admission::Wait, nullptr, 1},
        {"3", Admission::Wait, nullptr, 2},
        {"4", Admission::Wait, nullptr, 3},
        {"5", Admission::Wait, nullptr, 4},
        {"6", Admission::Wait, nullptr, 5},
        {"7", Admission::Wait, nullptr, 6},
        {"8", Admission::Wait, nullptr, 7},
        {"9", Admission::Wait, nullptr, 8},
        {"10", Admission::Drop, nullptr, 8},
        {"11", Admission::Drop, nullptr, 8},
        {nullptr, Admission::Show, "2", 7},
        {"12", Admission::Wait, nullptr, 8},
        {"13", Admission::Drop, nullptr, 8},
        {nullptr, Admission::Show, "3", 7},
        {nullptr, Admission::Show, "4", 6},
        {nullptr, Admission::Show, "5", 5},
        {nullptr, Admission::Show, "6", 4},
        {nullptr, Admission::Show, "7", 3},
        {nullptr, Admission::Show, "8", 2},
        {nullptr, Admission::Show, "9", 1},
        {nullptr, Admission::Show, "12", 0},
        {nullptr, Admission::Show, nullptr, 0, false},
        {"14", Admission::Show, nullptr, 0},
    };
    CMessageBoxQueue boxes;
    EXPECT_FALSE(boxes.IsOpen());
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(index++);
        if (step.offered) {
            EXPECT_EQ(boxes.Offer(step.offered), step.admission);
        } else {
            const auto next = boxes.Closed();
            EXPECT_EQ(next.value_or("(none)"), step.next ? step.next : "(none)");
        }
        EXPECT_EQ(boxes.Waiting(), step.waiting);
        EXPECT_EQ(boxes.IsOpen(), step.open);
    }
    EXPECT_EQ(CMessageBoxQueue::kMaxWaiting, 8u);
}
