// A thread that a timed-out stop left behind still calls its owner's last hooks
// when it ends. The owner's destructor must wait for it while the subclass is
// whole: the exit hook that runs is the subclass's, never one called on an
// object whose subclass part is already gone.
#include "foundation/thread/CDataThread.h"
#include "foundation/thread/CEventHandle.h"
#include "foundation/thread/CWndThread.h"
#include "platform/Waitable.h"
#include "testsupport/WaitFor.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

// What the thread saw, kept outside the object it runs on.
struct CWitness
{
    std::atomic<bool> inHook{false};
    std::atomic<bool> subclassGone{false};
    std::atomic<int> exitHooks{0};      // the subclass's OnThreadExit ran
    std::atomic<int> exitsAfterGone{0}; // ... after the subclass's members were destroyed
};

// Declared first in a subclass, so destroyed last of its members: marks the
// subclass part as gone.
struct CGoneMark
{
    CWitness& witness;
    ~CGoneMark() { witness.subclassGone = true; }
};

void HoldFor(CWitness& witness, int ms)
{
    witness.inHook = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void NoteExit(CWitness& witness)
{
    ++witness.exitHooks;
    if (witness.subclassGone.load())
        ++witness.exitsAfterGone;
}

// Each holds its work hook a little longer than the stop waits.
class CSlowDataThread final : public CDataThread
{
public:
    explicit CSlowDataThread(CWitness& witness) : m_gone{witness}, m_witness(witness) {}
    ~CSlowDataThread() override { StopBeforeDestroy(); }

protected:
    void OnData(int, int, const char*) override { HoldFor(m_witness, kStopWaitMs + 300); }
    void OnThreadExit() override { NoteExit(m_witness); }

private:
    CGoneMark m_gone;
    CWitness& m_witness;
};

class CSlowEventHandle final : public CEventHandle
{
public:
    explicit CSlowEventHandle(CWitness& witness) : m_gone{witness}, m_witness(witness) {}
    ~CSlowEventHandle() override { StopBeforeDestroy(); }

protected:
    void OnEvent() override { HoldFor(m_witness, kStopWaitMs + 300); }
    void OnThreadExit() override { NoteExit(m_witness); }

private:
    CGoneMark m_gone;
    CWitness& m_witness;
};

class CSlowWndThread final : public CWndThread
{
public:
    explicit CSlowWndThread(CWitness& witness) : m_gone{witness}, m_witness(witness) {}
    ~CSlowWndThread() override { StopBeforeDestroy(); }

protected:
    void OnThreadData(int, int, const char*) override { HoldFor(m_witness, kStopWaitMs + 300); }
    void OnThreadExit() override { NoteExit(m_witness); }

private:
    CGoneMark m_gone;
    CWitness& m_witness;
};

void ExpectExitHookRanOnTheWholeObject(const CWitness& witness)
{
    EXPECT_TRUE(witness.subclassGone.load());
    EXPECT_EQ(witness.exitHooks.load(), 1) << "the subclass's exit hook ran once";
    EXPECT_EQ(witness.exitsAfterGone.load(), 0) << "and before the subclass was destroyed";
}

} // namespace

TEST(LeftBehindThread, DataThreadEndsWhileItsSubclassIsWhole)
{
    CWitness witness;
    auto thread = std::make_unique<CSlowDataThread>(witness);
    ASSERT_EQ(thread->Start(), 1);
    ASSERT_EQ(thread->PostData(1, "x", 1), 1);
    ASSERT_TRUE(WaitFor([&] { return witness.inHook.load(); }));
    thread.reset(); // the stop gives up on the thread, which then ends
    ExpectExitHookRanOnTheWholeObject(witness);
}

TEST(LeftBehindThread, EventHandleEndsWhileItsSubclassIsWhole)
{
    CWitness witness;
    platform::Event event;
    auto handle = std::make_unique<CSlowEventHandle>(witness);
    ASSERT_EQ(handle->Start(&event), 1);
    event.Signal();
    ASSERT_TRUE(WaitFor([&] { return witness.inHook.load(); }));
    handle.reset();
    ExpectExitHookRanOnTheWholeObject(witness);
}

TEST(LeftBehindThread, WndThreadEndsWhileItsSubclassIsWhole)
{
    CWitness witness;
    auto thread = std::make_unique<CSlowWndThread>(witness);
    ASSERT_EQ(thread->Start(0), 1);
    ASSERT_EQ(thread->SendThreadData(1, "x", 1), 1);
    ASSERT_TRUE(WaitFor([&] { return witness.inHook.load(); }));
    thread.reset();
    ExpectExitHookRanOnTheWholeObject(witness);
}

TEST(LeftBehindThread, ALaterRunDoesNotForgetAThreadLeftBehind)
{
    CWitness witness;
    auto thread = std::make_unique<CSlowDataThread>(witness);
    ASSERT_EQ(thread->Start(), 1);
    ASSERT_EQ(thread->PostData(1, "x", 1), 1);
    ASSERT_TRUE(WaitFor([&] { return witness.inHook.load(); }));
    // The stop gives up on the first run's thread; a second run starts and
    // ends at once, and the first thread is still to be waited for.
    thread->Stop(true);
    ASSERT_EQ(thread->Start(), 1);
    thread.reset();
    EXPECT_TRUE(witness.subclassGone.load());
    EXPECT_EQ(witness.exitsAfterGone.load(), 0);
    EXPECT_EQ(witness.exitHooks.load(), 2) << "both runs' exit hooks ran on the whole object";
}
