// The life of a worker thread as CDataThread, CEventHandle and CWndThread share
// it: the state a Start claims, one id per run (a thread that a timed-out stop
// left behind belongs to an old run and leaves the new one alone), the ended
// signal the thread gives last, the stop that waits a bounded time and then
// joins or leaves the thread behind (never kills it), the destructor's grace for
// a thread left behind, guarded hooks and the queue push.
#pragma once

#include "foundation/core/DebugOutput.h"
#include "foundation/thread/CTimer.h"
#include "foundation/thread/GuardedHook.h"
#include "foundation/thread/WorkItem.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

// The hooks every worker thread calls on its owner, each guarded so that an
// exception ends the hook, never the thread.
class CThreadHooks
{
public:
    virtual ~CThreadHooks() = default;

protected:
    virtual void OnThreadInit() {}
    virtual void OnThreadStarted() {}
    virtual void OnThreadExit() {}
    virtual void OnStopped() {}
};

class CThreadLifecycle
{
public:
    // `owner` names the class in the debugger output ("CDataThread").
    explicit CThreadLifecycle(const char* owner) : m_owner(owner) {}
    CThreadLifecycle(const CThreadLifecycle&) = delete;
    CThreadLifecycle& operator=(const CThreadLifecycle&) = delete;

    // 0 stopped, 1 starting, 2 running.
    int State() const { return m_state.load(); }
    bool Stopped() const { return m_state.load() == 0; }
    // Moves stopped to starting; false when it was not stopped (exactly one of
    // several concurrent Starts gets true).
    bool ClaimStart()
    {
        int expected = 0;
        return m_state.compare_exchange_strong(expected, 1);
    }
    // Moves starting to running; the thread calls it once it is initialised.
    void MarkRunning()
    {
        int starting = 1;
        m_state.compare_exchange_strong(starting, 2);
    }
    void MarkStopped() { m_state.store(0); }

    // The lock and the condition of the run's flags; an owner keeps its own
    // signals of the thread under the same lock and wakes it through the same condition.
    std::mutex& Mutex() { return m_mutex; }
    std::condition_variable& Condition() { return m_condition; }

    // Begins a new run; the caller holds Mutex(). Clears the ended mark and
    // returns the run's id. Threads of earlier runs left behind stay counted
    // until they end.
    std::uint64_t BeginRunLocked()
    {
        m_ended = false;
        return m_runId.fetch_add(1) + 1;
    }
    // True while `runId` is the latest run.
    bool IsCurrent(std::uint64_t runId) const { return m_runId.load() == runId; }
    // The current run's thread has ended; the caller holds Mutex().
    bool EndedLocked() const { return m_ended; }

    // The thread's last act: marks its run ended when it is still the current
    // one and wakes every waiter. Notified under the lock: once a waiter sees
    // the mark, the thread no longer touches the owner, which may then go.
    void EndRun(std::uint64_t runId)
    {
        std::lock_guard lock(m_mutex);
        if (IsCurrent(runId))
            m_ended = true;
        std::erase(m_leftBehind, runId);
        m_condition.notify_all();
    }

    // Waits at most `ms` for the current run's thread to end.
    bool EndedWithin(int ms)
    {
        std::unique_lock lock(m_mutex);
        return m_condition.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_ended; });
    }

    // The bounded stop: waits up to `waitMs` for the current run's thread, then
    // calls join() when it ended; otherwise writes "error <owner>::<operation>:
    // the thread did not end within <waitMs> ms; it is left to finish on its
    // own.", calls leave() and remembers that a thread was left behind.
    template <class Join, class Leave>
    void JoinOrLeave(const char* operation, int waitMs, Join&& join, Leave&& leave)
    {
        if (EndedWithin(waitMs)) {
            join();
            return;
        }
        DebugOutput("error " + std::string(m_owner) + "::" + operation + ": the thread did not end within " +
                    std::to_string(waitMs) + " ms; it is left to finish on its own.");
        leave();
        std::lock_guard lock(m_mutex);
        if (!m_ended) // it may have ended since the wait gave up
            m_leftBehind.push_back(m_runId.load());
    }

    // For the destructors: a thread left behind by a timed-out stop (of this
    // run or an earlier one) still runs on the owner and will call its last
    // hooks there, so it gets up to `graceMs` to end. The most-derived class
    // waits so, before its own members go; the base waits again as a last
    // resort. True when no thread is left behind any more.
    bool AwaitLeftBehind(int graceMs)
    {
        std::unique_lock lock(m_mutex);
        if (m_condition.wait_for(lock, std::chrono::milliseconds(graceMs),
                                 [this] { return m_leftBehind.empty(); }))
            return true;
        lock.unlock();
        DebugOutput("error " + std::string(m_owner) + "::~" + m_owner +
                    ": a thread left behind is still running.");
        return false;
    }

    // Before a new run: a stop without waiting whose exit check had not yet
    // seen the thread end is completed now: the check stops, collect() joins
    // the old thread and onStopped runs (guarded), before the new run begins.
    template <class Collect, class OnStopped>
    void CompletePendingStop(CTimer& exitCheck, Collect&& collect, OnStopped&& onStopped)
    {
        bool pending = exitCheck.IsRunning();
        exitCheck.Stop();
        collect();
        if (pending)
            Guarded("OnStopped", std::forward<OnStopped>(onStopped));
    }

    // Runs a hook of the owner so that an exception ends the hook, never the
    // thread: "error <owner>::<name>: <what>" goes to the debugger output.
    template <class Hook> void Guarded(const char* name, Hook&& hook) const
    {
        GuardedHook(m_owner, name, std::forward<Hook>(hook));
    }

    // Queues a copy of len bytes (len zero bytes when data is null) unless the
    // thread is stopped, calling onQueued(count) guarded under the queue's
    // lock; 1 when queued, 0 when stopped or out of memory. The owner wakes
    // its thread afterwards.
    template <class OnQueued>
    int Push(CWorkQueue& queue, int type, const void* data, int len, OnQueued&& onQueued)
    {
        if (Stopped())
            return 0;
        auto item = MakeWorkItem(type, data, len);
        if (!item)
            return 0;
        return PushItem(queue, std::move(item), std::forward<OnQueued>(onQueued));
    }

    // Queues `item` as it is (no copy) unless the thread is stopped, calling
    // onQueued(count) guarded under the queue's lock; 1 when queued, 0 when
    // stopped or the item is null (it is freed then).
    template <class OnQueued> int PushItem(CWorkQueue& queue, WorkItemPtr item, OnQueued&& onQueued)
    {
        return PushItems(queue, std::span<WorkItemPtr>(&item, 1), std::forward<OnQueued>(onQueued));
    }

    // Queues the items in order as they are, under one lock of the queue: all
    // are queued (their count returned; the span holds nulls then) or, when
    // stopped or one is null, none (they stay in the span).
    template <class OnQueued>
    int PushItems(CWorkQueue& queue, std::span<WorkItemPtr> items, OnQueued&& onQueued)
    {
        if (Stopped())
            return 0;
        for (const auto& item : items)
            if (!item)
                return 0;
        queue.PushAll(items, [&](int count) { Guarded("OnQueued", [&] { onQueued(count); }); });
        return static_cast<int>(items.size());
    }

    // Hands the items queued when it begins in order to the hook `name`
    // (guarded), calling onDequeue(count) guarded under the queue's lock
    // before each take; the hook runs without the lock and may post to the
    // same queue. What is posted meanwhile goes with the wake its post gave
    // (CWorkQueue::TakeQueued): a thread with timers comes round to them
    // between batches.
    template <class OnDequeue, class Deliver>
    void Drain(CWorkQueue& queue, OnDequeue&& onDequeue, const char* name, Deliver&& deliver)
    {
        Drain(queue, std::forward<OnDequeue>(onDequeue), name, std::forward<Deliver>(deliver),
              [](WorkItemPtr) {});
    }
    // The same, handing each item to done(item) once delivered (the item is
    // the callee's then; "OnItemDone" is guarded).
    template <class OnDequeue, class Deliver, class Done>
    void Drain(CWorkQueue& queue, OnDequeue&& onDequeue, const char* name, Deliver&& deliver, Done&& done)
    {
        queue.TakeQueued([&](int count) { Guarded("OnDequeue", [&] { onDequeue(count); }); },
                         [&](WorkItemPtr item) {
                             Guarded(name, [&] { deliver(item->type, item->Length(), item->Data()); });
                             Guarded("OnItemDone", [&] { done(std::move(item)); });
                         });
    }

private:
    const char* m_owner;
    std::atomic<int> m_state{0};
    std::atomic<std::uint64_t> m_runId{0}; // changed under m_mutex, read anywhere
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_ended = false;
    std::vector<std::uint64_t> m_leftBehind; // runs whose thread a timed-out stop gave up, until it ends
};

// The check that completes a stop without waiting: calls its function on each
// tick, on the thread that started it (which runs an event loop).
class CExitCheckTimer final : public CTimer
{
public:
    explicit CExitCheckTimer(std::function<void()> check) : m_check(std::move(check)) {}

protected:
    void OnTimer() override { m_check(); }

private:
    std::function<void()> m_check;
};
