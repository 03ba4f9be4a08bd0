#include "foundation/thread/CDataThread.h"

#include "foundation/core/DebugOutput.h"
#include "foundation/thread/GuardedHook.h"

#include <chrono>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

namespace {

template <class Hook> void Guarded(const char* name, Hook&& hook)
{
    GuardedHook("CDataThread", name, std::forward<Hook>(hook));
}

} // namespace

CDataThread::CDataThread() = default;

CDataThread::~CDataThread()
{
    Stop(true);
    m_exitTimer.Stop();
    JoinFinishedThread();
    // A thread left behind by a timed-out stop still runs on this object: give
    // it a last chance to end before the memory goes.
    if (m_leftBehind) {
        std::unique_lock lock(m_eventMutex);
        if (!m_eventCv.wait_for(lock, std::chrono::milliseconds(kLeftBehindGraceMs),
                                [this] { return m_ended; }))
            DebugOutput("error CDataThread::~CDataThread: a thread left behind is still running.");
    }
    m_queue.Clear();
}

int CDataThread::Start()
{
    m_idleTimeoutMs.store(kInfinite);
    int expected = 0;
    if (!m_state.compare_exchange_strong(expected, 1))
        return 1;
    // A thread that ended after a Stop without waiting may still be joinable;
    // its pending OnStopped is delivered now, before the new run begins.
    bool stopPending = m_exitTimer.IsRunning();
    m_exitTimer.Stop();
    JoinFinishedThread();
    if (stopPending)
        Guarded("OnStopped", [this] { OnStopped(); });
    std::uint64_t runId = 0;
    {
        std::lock_guard lock(m_eventMutex);
        // Posts are accepted from the moment the state left 0, so whatever is
        // queued now belongs to this run and wakes the thread at once.
        m_dataSignal = m_queue.Size() > 0;
        m_stopSignal = false;
        m_ended = false;
        m_leftBehind = false;
        runId = ++m_runId;
    }
    m_eventCv.notify_all();
    try {
        m_thread = std::thread([this, runId] { Run(runId); });
    } catch (const std::system_error& e) {
        DebugOutput(std::string("error CDataThread::Start: ") + e.what());
        m_state.store(0);
        ClearQueue();
        return 0;
    }
    return 1;
}

void CDataThread::Stop(bool wait)
{
    if (m_state.load() == 0)
        return;
    {
        std::lock_guard lock(m_eventMutex);
        m_stopSignal = true;
    }
    m_eventCv.notify_all();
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
        m_state.store(0);
        Guarded("OnStopped", [this] { OnStopped(); });
        return;
    }
    bool ended = false;
    {
        std::unique_lock lock(m_eventMutex);
        ended = m_eventCv.wait_for(lock, std::chrono::milliseconds(kStopWaitMs), [&] { return m_ended; });
    }
    if (m_thread.joinable()) {
        if (ended) {
            m_thread.join();
        } else {
            DebugOutput("error CDataThread::Stop: the thread did not end within 1500 ms; it is left to "
                        "finish on its own.");
            m_thread.detach();
            m_leftBehind = true;
        }
    }
    m_state.store(0);
    Guarded("OnStopped", [this] { OnStopped(); });
}

int CDataThread::PostData(int type, const void* data, int len)
{
    if (m_state.load() == 0)
        return 0;
    auto item = MakeWorkItem(type, data, len);
    if (!item)
        return 0;
    m_queue.Push(std::move(item), [this](int count) { Guarded("OnQueued", [&] { OnQueued(count); }); });
    {
        std::lock_guard lock(m_eventMutex);
        m_dataSignal = true;
    }
    m_eventCv.notify_all();
    return 1;
}

void CDataThread::ClearQueue()
{
    m_queue.Clear([this](WorkItem* item) { Guarded("OnDropData", [&] { OnDropData(item); }); });
}

bool CDataThread::StopRequested(std::uint64_t runId) const
{
    return m_stopSignal || m_runId != runId;
}

void CDataThread::Run(std::uint64_t runId)
{
    Guarded("OnThreadInit", [this] { OnThreadInit(); });
    int starting = 1;
    m_state.compare_exchange_strong(starting, 2);
    Guarded("OnThreadStarted", [this] { OnThreadStarted(); });

    for (;;) {
        bool data = false;
        {
            std::unique_lock lock(m_eventMutex);
            auto woken = [&] { return StopRequested(runId) || m_dataSignal; };
            int idle = m_idleTimeoutMs.load();
            bool signalled = true;
            if (idle < 0)
                m_eventCv.wait(lock, woken);
            else
                signalled = m_eventCv.wait_for(lock, std::chrono::milliseconds(idle), woken);
            // A pending stop wins over pending data.
            if (StopRequested(runId))
                break;
            if (signalled) {
                m_dataSignal = false;
                data = true;
            }
        }
        if (data)
            DrainQueue();
        else
            Guarded("OnIdle", [this] { OnIdle(); });
    }

    bool current = false;
    {
        std::lock_guard lock(m_eventMutex);
        current = m_runId == runId;
    }
    if (current) {
        m_state.store(0);
        ClearQueue();
    }
    Guarded("OnThreadExit", [this] { OnThreadExit(); });
    // Notified under the lock: once a waiter sees the flag, this thread no
    // longer touches the object, which may then be destroyed.
    std::lock_guard lock(m_eventMutex);
    if (m_runId == runId)
        m_ended = true;
    m_eventCv.notify_all();
}

void CDataThread::DrainQueue()
{
    for (;;) {
        auto item = m_queue.Pop([this](int count) { Guarded("OnDequeue", [&] { OnDequeue(count); }); });
        if (!item)
            return;
        Guarded("OnData", [&] { OnData(item->type, item->Length(), item->Data()); });
    }
}

void CDataThread::ExitCheck()
{
    {
        std::lock_guard lock(m_eventMutex);
        if (!m_ended)
            return;
    }
    m_exitTimer.Stop();
    JoinFinishedThread();
    Guarded("OnStopped", [this] { OnStopped(); });
}

void CDataThread::JoinFinishedThread()
{
    if (!m_thread.joinable())
        return;
    if (m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.detach();
        return;
    }
    bool ended = false;
    {
        std::unique_lock lock(m_eventMutex);
        ended = m_eventCv.wait_for(lock, std::chrono::milliseconds(kStopWaitMs), [&] { return m_ended; });
    }
    if (ended) {
        m_thread.join();
    } else {
        DebugOutput("error CDataThread: a stopped thread did not end; it is left to finish on its own.");
        m_thread.detach();
    }
}
