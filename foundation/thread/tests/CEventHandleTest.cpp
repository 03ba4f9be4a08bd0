/*
 * Runs an event-waiting thread through start, signal, idle and stop, counting each hook call in a
 * subclass. The hooks add to atomics on the handle's thread while the test thread polls them, so
 * the checks need no lock.
 */
#include "foundation/thread/CEventHandle.h"

#include "platform/Waitable.h"
#include "testsupport/WaitFor.h"

#include <atomic>
#include <gtest/gtest.h>

namespace {

class CCountingHandle : public CEventHandle
{
public:
    // Stops here because the hooks are overridden in this class: the thread must not call them
    // once its counters are gone.
    ~CCountingHandle() override { Stop(); }
    std::atomic<int> events{0};
    std::atomic<int> idles{0};
    std::atomic<int> stopped{0};
    std::atomic<int> exited{0};

protected:
    void OnEvent() override { ++events; }
    void OnIdle() override { ++idles; }
    void OnStopped() override { ++stopped; }
    void OnThreadExit() override { ++exited; }
};

} // namespace

TEST(CEventHandle, ReactsToEachSignalAndIdles)
{
    platform::Event event;
    CCountingHandle handle;
    ASSERT_EQ(handle.Start(&event), 1);
    EXPECT_EQ(handle.Start(&event), 0); // already running
    ASSERT_TRUE(WaitFor([&] { return handle.IsRunning(); }));
    event.Signal();
    // Waiting for the first count before signalling again keeps the two signals from merging into
    // one wake.
    ASSERT_TRUE(WaitFor([&] { return handle.events.load() == 1; }));
    event.Signal();
    ASSERT_TRUE(WaitFor([&] { return handle.events.load() == 2; }));
    handle.SetIdlePeriod(10);
    event.Signal(); // wakes the wait so the short period applies
    ASSERT_TRUE(WaitFor([&] { return handle.idles.load() >= 2; }));
    handle.Stop();
    // Read without waiting, so Stop must return only after both end hooks ran.
    EXPECT_EQ(handle.stopped.load(), 1);
    EXPECT_EQ(handle.exited.load(), 1);
    EXPECT_FALSE(handle.IsRunning());
}

TEST(CEventHandle, StartWithoutEventFails)
{
    CCountingHandle handle;
    EXPECT_EQ(handle.Start(nullptr), 0);
    handle.Stop();
    EXPECT_EQ(handle.stopped.load(), 0);
}

TEST(CEventHandle, StopRightAfterStartEndsTheThread)
{
    platform::Event event;
    CCountingHandle handle;
    ASSERT_EQ(handle.Start(&event), 1);
    handle.Stop();
    EXPECT_EQ(handle.stopped.load(), 1);
    EXPECT_EQ(handle.events.load(), 0);
    EXPECT_EQ(handle.Start(&event), 1); // and it can start again
}
