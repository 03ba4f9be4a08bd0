// A thread that waits on one event given to it and reacts to each signal, with
// an idle call when nothing arrives for a while.
#pragma once

#include "foundation/thread/CThreadLifecycle.h"

#include <atomic>
#include <cstdint>
#include <thread>

namespace platform {
class IWaitable;
}

class CEventHandle : public CThreadHooks
{
public:
    static constexpr int kDefaultIdleMs = 2000;
    static constexpr int kStopWaitMs = 1000;
    // How long the destructor still waits for a thread that a stop left behind.
    static constexpr int kLeftBehindGraceMs = 5000;

    CEventHandle();
    // Stops, as a last resort: a subclass calls StopBeforeDestroy in its own
    // destructor, since the hooks of a destroyed subclass can no longer run.
    ~CEventHandle() override;
    CEventHandle(const CEventHandle&) = delete;
    CEventHandle& operator=(const CEventHandle&) = delete;

    // Starts waiting on `event` (not owned; it must outlive the thread). The
    // event is expected to reset itself when a wait takes its signal. 0 when the
    // thread already runs or cannot be created; resets the idle period to
    // kDefaultIdleMs.
    int Start(platform::IWaitable* event);
    // Stops the thread: sets the stop flag, wakes the event (IWaitable::Wake)
    // and waits up to kStopWaitMs; a thread that does not end is left to finish
    // on its own and logged (never killed). Then OnStopped. Nothing when stopped.
    void Stop();

    bool IsRunning() const { return m_life.State() == 2; }
    // OnIdle runs after this long without a signal; set after Start.
    void SetIdlePeriod(int ms) { m_idleMs.store(ms); }

protected:
    // For the most-derived class's destructor, first thing: stops with waiting
    // and gives a thread that a stop left behind up to kLeftBehindGraceMs more
    // to end, so that its last hooks (OnThreadExit above all) still find the
    // whole object. True when no thread runs on the object any more; false
    // when one is still running (the subclass must then leave alone what that
    // thread uses).
    bool StopBeforeDestroy();

    virtual void OnIdle() {}
    virtual void OnEvent() {}

private:
    void DataThread(platform::IWaitable* event, std::uint64_t runId);

    CThreadLifecycle m_life{"CEventHandle"};
    std::thread m_thread;
    platform::IWaitable* m_event = nullptr;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_idleMs{kDefaultIdleMs};
};
