/*
 * Checks that an event holds at most one pending signal, which a successful wait uses up, and that
 * another thread can end a wait.
 */
#include "platform/Waitable.h"

#include <gtest/gtest.h>
#include <thread>

TEST(Event, SignalIsKeptOnceForTheNextWait)
{
    platform::Event event;
    EXPECT_EQ(event.Wait(0), platform::WaitResult::TimedOut);
    event.Signal();
    event.Signal();
    EXPECT_EQ(event.Wait(0), platform::WaitResult::Signalled);
    EXPECT_EQ(event.Wait(0), platform::WaitResult::TimedOut);
}

TEST(Event, WakesAWaiterOnAnotherThread)
{
    platform::Event event;
    std::thread signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        event.Wake();
    });
    EXPECT_EQ(event.Wait(2000), platform::WaitResult::Signalled);
    signaller.join();
    // The wait above used up the wake, so Reset needs a new signal to discard.
    event.Signal();
    event.Reset();
    EXPECT_EQ(event.Wait(0), platform::WaitResult::TimedOut);
}
