// A thread with its own Qt event loop that takes WorkItems and ticks: items are
// delivered on that thread in posting order; the first tick comes 500 ms after
// start, later ones every period.
#pragma once

#include "foundation/thread/CThreadLifecycle.h"
#include "foundation/thread/WorkItem.h"

#include <atomic>
#include <cstdint>
#include <memory>

class IClock;
class QObject;
class QThread;

class CWndThread : public CThreadHooks, public CWorkQueueHooks
{
public:
    static constexpr int kFirstTickMs = 500;
    static constexpr int kStopWaitMs = 1500;
    static constexpr int kExitCheckMs = 200;
    // How long the destructor still waits for a thread that a stop left behind.
    static constexpr int kLeftBehindGraceMs = 5000;

    CWndThread();
    // Owners stop the thread with StopBeforeDestroy first, from their own
    // destructor; a thread still running here is stopped as a last resort.
    ~CWndThread() override;
    CWndThread(const CWndThread&) = delete;
    CWndThread& operator=(const CWndThread&) = delete;

    // Starts the thread with a tick every periodMs (0 or less: no tick); 1 when
    // it runs or already ran. Exactly one thread is created when several
    // threads start it at once.
    int Start(int periodMs);
    // Ends the thread's loop behind every item posted so far (those are still
    // delivered; later ones are freed). With wait, waits up to kStopWaitMs; a
    // thread that does not end is left running and logged (never killed).
    // Without wait, OnStopped follows from a check every kExitCheckMs on the
    // calling thread, which must run an event loop.
    void Stop(bool wait);
    // Queues a copy of len bytes for OnThreadData; 1 when queued, 0 when
    // stopped or out of memory. Any thread.
    int SendThreadData(int type, const void* data, int len);

    // 0 stopped, 1 starting, 2 running.
    int State() const { return m_life.State(); }
    // The clock the tick distance is measured on (not owned; set before Start).
    void SetClock(IClock* clock);

protected:
    // For the most-derived class's destructor, first thing: stops with waiting
    // and gives a thread that a stop left behind up to kLeftBehindGraceMs more
    // to end, so that its last hooks (OnThreadExit above all) still find the
    // whole object. True when no thread runs on the object any more; false
    // when one is still running (the subclass must then leave alone what that
    // thread uses).
    bool StopBeforeDestroy();

    virtual void OnTick() {}
    virtual void OnThreadData(int type, int len, const char* data)
    {
        (void)type;
        (void)len;
        (void)data;
    }

private:
    void WndThread(std::uint64_t runId);
    void RunWindow(std::uint64_t runId);
    // Posts a wake to the window unless one is pending. Any thread.
    void PostWake();
    // A wake: delivers what is queued when it begins.
    void Drain();
    void OnTimerMessage(QObject* window, class QTimer* timer, std::int64_t& lastTick);
    void PostQuitLocked();
    void ExitCheck();
    void JoinOrLeaveThread();
    void JoinThread();

    CThreadLifecycle m_life{"CWndThread"};
    std::unique_ptr<QThread> m_thread;
    std::atomic<int> m_period{0};
    IClock* m_clock = nullptr;
    CWorkQueue m_queue;
    CExitCheckTimer m_exitTimer{[this] { ExitCheck(); }};

    // Under the lifecycle's lock: the published window, the stop request and
    // the pending wake.
    QObject* m_window = nullptr;
    bool m_quitRequested = false;
    bool m_wakePending = false; // a wake is posted to m_window and has not begun yet
};
