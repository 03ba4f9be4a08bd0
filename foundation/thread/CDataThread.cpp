#include "foundation/thread/CDataThread.h"

#include "foundation/core/DebugOutput.h"

#include <chrono>
#include <exception>
#include <string>
#include <utility>

CDataThread::CDataThread() = default;

CDataThread::~CDataThread()
{
    StopBeforeDestroy();
    m_queue.Clear();
}

bool CDataThread::StopBeforeDestroy()
{
    Stop(true);
    m_exitTimer.Stop();
    JoinFinishedThread();
    return m_life.AwaitLeftBehind(kLeftBehindGraceMs);
}

int CDataThread::Start()
{
    m_idleTimeoutMs.store(kInfinite);
    if (!m_life.ClaimStart())
        return 1;
    // A thread that ended after a Stop without waiting may still be joinable.
    m_life.CompletePendingStop(
        m_exitTimer, [this] { JoinFinishedThread(); }, [this] { OnStopped(); });
    std::uint64_t runId = 0;
    {
        std::lock_guard lock(m_life.Mutex());
        // Posts are accepted from the moment the state left 0, so whatever is
        // queued now belongs to this run and wakes the thread at once. Never
        // cleared here: a post may have set it a moment ago without the lock
        // (a signal left from an earlier run costs one empty drain).
        if (m_queue.Size() > 0)
            m_dataSignal.store(true);
        m_stopSignal = false;
        runId = m_life.BeginRunLocked();
    }
    m_life.Condition().notify_all();
    try {
        m_thread = std::thread([this, runId] { Run(runId); });
    } catch (const std::exception& e) {
        // No thread was made (the system's threads or this process's memory
        // ran out): the run ends here, so that a Stop waits for no thread.
        m_life.MarkStopped();
        ClearQueue();
        m_life.Guarded("Start", [&] { DebugOutput(std::string("error CDataThread::Start: ") + e.what()); });
        return 0;
    }
    return 1;
}

void CDataThread::Stop(bool wait)
{
    if (m_life.Stopped())
        return;
    {
        std::lock_guard lock(m_life.Mutex());
        m_stopSignal = true;
    }
    m_life.Condition().notify_all();
    ClearQueue();

    if (!wait) {
        if (m_thread.joinable())
            m_exitTimer.Start(kExitCheckMs);
        return;
    }
    m_exitTimer.Stop();
    if (m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id()) {
        // Stopped from one of its own hooks: the thread ends when the hook returns.
        m_thread.detach();
        m_life.MarkStopped();
        m_life.Guarded("OnStopped", [this] { OnStopped(); });
        return;
    }
    m_life.JoinOrLeave(
        "Stop", kStopWaitMs,
        [this] {
            if (m_thread.joinable())
                m_thread.join();
        },
        [this] {
            if (m_thread.joinable())
                m_thread.detach();
        });
    m_life.MarkStopped();
    m_life.Guarded("OnStopped", [this] { OnStopped(); });
}

int CDataThread::PostData(int type, const void* data, int len)
{
    if (!m_life.Push(m_queue, type, data, len, [this](int count) { OnQueued(count); }))
        return 0;
    Signal();
    return 1;
}

int CDataThread::PostItem(WorkItemPtr item)
{
    return PostItems(std::span<WorkItemPtr>(&item, 1));
}

int CDataThread::PostItems(std::span<WorkItemPtr> items)
{
    if (items.empty())
        return 0;
    const int queued = m_life.PushItems(m_queue, items, [this](int count) { OnQueued(count); });
    if (queued > 0)
        Signal();
    return queued;
}

void CDataThread::Signal()
{
    // The worker counts itself waiting before it looks at the signal, and a
    // post sets the signal before it looks at the count (both sequentially
    // consistent): either the worker sees the signal and does not sleep, or
    // the post sees the worker and wakes it. A post finding the signal set
    // leaves it to the worker, which clears it before it drains; it is read
    // before it is written, so that the posts of a burst leave its cache line
    // shared with the worker instead of taking it over one by one.
    if (m_dataSignal.load() || m_dataSignal.exchange(true))
        return;
    if (m_waiting.load() == 0)
        return;
    {
        // Taken and released: a worker that counted itself is in its wait now.
        std::lock_guard lock(m_life.Mutex());
    }
    m_wakeUps.fetch_add(1, std::memory_order_relaxed);
    m_life.Condition().notify_all();
}

void CDataThread::ClearQueue()
{
    m_queue.Clear([this](WorkItem* item) { m_life.Guarded("OnDropData", [&] { OnDropData(item); }); });
}

bool CDataThread::StopRequested(std::uint64_t runId) const
{
    return m_stopSignal || !m_life.IsCurrent(runId);
}

void CDataThread::Run(std::uint64_t runId)
{
    m_life.Guarded("OnThreadInit", [this] { OnThreadInit(); });
    m_life.MarkRunning();
    m_life.Guarded("OnThreadStarted", [this] { OnThreadStarted(); });

    for (;;) {
        bool data = false;
        {
            std::unique_lock lock(m_life.Mutex());
            auto woken = [&] { return StopRequested(runId) || m_dataSignal.load(); };
            int idle = m_idleTimeoutMs.load();
            bool signalled = true;
            m_waiting.fetch_add(1);
            if (idle < 0)
                m_life.Condition().wait(lock, woken);
            else
                signalled = m_life.Condition().wait_for(lock, std::chrono::milliseconds(idle), woken);
            m_waiting.fetch_sub(1);
            // A pending stop wins over pending data.
            if (StopRequested(runId))
                break;
            if (signalled) {
                // Cleared before the drain: a post from now on sets it again.
                m_dataSignal.store(false);
                data = true;
            }
        }
        if (data)
            DrainQueue();
        else
            m_life.Guarded("OnIdle", [this] { OnIdle(); });
    }

    bool current = false;
    {
        std::lock_guard lock(m_life.Mutex());
        current = m_life.IsCurrent(runId);
    }
    if (current) {
        m_life.MarkStopped();
        ClearQueue();
    }
    m_life.Guarded("OnThreadExit", [this] { OnThreadExit(); });
    m_life.EndRun(runId);
}

void CDataThread::DrainQueue()
{
    m_life.Drain(
        m_queue, [this](int count) { OnDequeue(count); }, "OnData",
        [this](int type, int len, const char* data) { OnData(type, len, data); },
        [this](WorkItemPtr item) { OnItemDone(std::move(item)); });
}

void CDataThread::ExitCheck()
{
    {
        std::lock_guard lock(m_life.Mutex());
        if (!m_life.EndedLocked())
            return;
    }
    m_exitTimer.Stop();
    JoinFinishedThread();
    m_life.Guarded("OnStopped", [this] { OnStopped(); });
}

void CDataThread::JoinFinishedThread()
{
    if (!m_thread.joinable())
        return;
    if (m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.detach();
        return;
    }
    m_life.JoinOrLeave(
        "JoinFinishedThread", kStopWaitMs, [this] { m_thread.join(); }, [this] { m_thread.detach(); });
}
