// A worker thread with a WorkItem queue: posting copies the bytes (or hands over
// a whole item) and wakes the thread when it sleeps; the thread hands the items
// to OnData one at a time in posting order.
#pragma once

#include "foundation/thread/CThreadLifecycle.h"
#include "foundation/thread/WorkItem.h"

#include <atomic>
#include <cstdint>
#include <span>
#include <thread>

class CDataThread : public CThreadHooks, public CWorkQueueHooks
{
public:
    // How long a waiting Stop waits for the thread before leaving it behind.
    static constexpr int kStopWaitMs = 1500;
    // Period of the check that completes a Stop without waiting.
    static constexpr int kExitCheckMs = 1000;
    static constexpr int kInfinite = -1;
    // How long the destructor still waits for a thread that a stop left behind.
    static constexpr int kLeftBehindGraceMs = 5000;

    CDataThread();
    // Stops with waiting, as a last resort: a subclass calls StopBeforeDestroy
    // in its own destructor, since the hooks of a destroyed subclass can no
    // longer run.
    ~CDataThread() override;
    CDataThread(const CDataThread&) = delete;
    CDataThread& operator=(const CDataThread&) = delete;

    // Starts the worker; 1 when it runs (or already ran), 0 when the thread
    // cannot be created. Safe when several threads start it at once: exactly one
    // worker is created. Always resets the idle time-out to infinite.
    int Start();
    // Stops the worker. Queued items are dropped at once (OnDropData each, in
    // order); an OnData in progress completes. With wait, waits up to
    // kStopWaitMs for the thread to end; a thread that does not end is left to
    // finish on its own (never killed) and the fact is logged. Without wait,
    // OnStopped follows from a check every kExitCheckMs on the calling thread,
    // which must run an event loop. OnStopped runs in both cases.
    void Stop(bool wait);
    // Queues a copy of len bytes (len zero bytes when data is null); 1 when
    // queued, 0 when stopped or out of memory. Any thread.
    int PostData(int type, const void* data, int len);
    // Queues the item as it is (its type and bytes, no copy); 1 when queued, 0
    // when stopped or the item is null (the item is freed then). Any thread.
    int PostItem(WorkItemPtr item);
    // Queues the items in order as PostItem does, under one lock and with one
    // wake-up: their count when queued, 0 when stopped or one of them is null
    // (the span keeps them then; it holds nulls once they are queued).
    int PostItems(std::span<WorkItemPtr> items);
    // Adds to the queue's tail in one step (CWorkQueue::PushOrAdd) unless the
    // thread is stopped: `add(last, wake)` writes into the last item posted
    // and not yet taken (null when none) or returns a new item (or null), and
    // sets `wake` when the worker must come now; otherwise the worker finds
    // the addition with its next wake-up. 1 when added, 0 when stopped; what
    // `add` throws passes through. Any thread.
    template <class Add> int PostOrAdd(Add&& add)
    {
        if (m_life.Stopped())
            return 0;
        bool wake = false;
        m_queue.PushOrAdd([&](WorkItem* last) { return add(last, wake); },
                          [this](int count) { m_life.Guarded("OnQueued", [&] { OnQueued(count); }); });
        if (wake)
            Signal();
        return 1;
    }
    // Drops every queued item, calling OnDropData for each in order.
    void ClearQueue();

    // 0 stopped, 1 starting, 2 running.
    int State() const { return m_life.State(); }
    // How many posts found the worker waiting and woke it (for tests and
    // benchmarks: posts while it drains or is already signalled wake nobody).
    std::int64_t WakeUps() const { return m_wakeUps.load(); }
    // OnIdle runs after this long without data; kInfinite (the default after
    // Start) turns it off. A subclass sets it after Start.
    void SetIdleTimeout(int ms) { m_idleTimeoutMs.store(ms); }

protected:
    // For the most-derived class's destructor, first thing: stops with waiting
    // and gives a thread that a stop left behind up to kLeftBehindGraceMs more
    // to end, so that its last hooks (OnThreadExit above all) still find the
    // whole object. True when no thread runs on the object any more; false
    // when one is still running (the subclass must then leave alone what that
    // thread uses).
    bool StopBeforeDestroy();

    virtual void OnIdle() {}
    virtual void OnData(int type, int len, const char* data)
    {
        (void)type;
        (void)len;
        (void)data;
    }
    // Runs on the dropping thread under the queue's lock (the worker takes no
    // item meanwhile), possibly while the worker is still in OnData with the
    // item before: a subclass that needs the order waits for that item, as the
    // log thread does.
    virtual void OnDropData(WorkItem* item) { (void)item; }
    // On the worker, after OnData returned: the item is the hook's now (to
    // keep its memory for a later one); freed by default.
    virtual void OnItemDone(WorkItemPtr item) { (void)item; }

private:
    void Run(std::uint64_t runId);
    bool StopRequested(std::uint64_t runId) const;
    // After a post: sets the data signal and wakes the worker when the signal
    // was not set yet and a worker waits (no system call otherwise).
    void Signal();
    void DrainQueue();
    void ExitCheck();
    void JoinFinishedThread();

    CThreadLifecycle m_life{"CDataThread"};
    CWorkQueue m_queue;
    std::thread m_thread;
    std::atomic<int> m_idleTimeoutMs{kInfinite};

    // The worker's signals: data (set by posts without the lifecycle's lock,
    // cleared by the worker before it drains) and stop (under the lock).
    std::atomic<bool> m_dataSignal{false};
    bool m_stopSignal = false;
    // Workers between their last look at the signals and the end of their
    // wait (a count: a thread that a stop left behind may still pass through).
    // A post that sets the data signal wakes them only when this is not zero.
    std::atomic<int> m_waiting{0};
    std::atomic<std::int64_t> m_wakeUps{0};

    CExitCheckTimer m_exitTimer{[this] { ExitCheck(); }};
};
