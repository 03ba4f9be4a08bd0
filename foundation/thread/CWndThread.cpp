#include "foundation/thread/CWndThread.h"

#include "foundation/core/Clock.h"
#include "foundation/core/DebugOutput.h"
#include "platform/QueuedCall.h"

#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <exception>
#include <string>
#include <utility>

namespace {

bool Ticks(int period)
{
    return period > 0;
}

} // namespace

CWndThread::CWndThread() = default;

CWndThread::~CWndThread()
{
    StopBeforeDestroy();
    m_queue.Clear();
}

bool CWndThread::StopBeforeDestroy()
{
    if (!m_life.Stopped())
        Stop(true);
    m_exitTimer.Stop();
    JoinOrLeaveThread();
    return m_life.AwaitLeftBehind(kLeftBehindGraceMs);
}

void CWndThread::SetClock(IClock* clock)
{
    m_clock = clock;
}

int CWndThread::Start(int periodMs)
{
    try {
        if (!m_life.ClaimStart())
            return 1;
        // A thread that ended after a Stop without waiting is collected here.
        m_life.CompletePendingStop(
            m_exitTimer, [this] { JoinOrLeaveThread(); }, [this] { OnStopped(); });
        m_period.store(periodMs);
        std::uint64_t runId = 0;
        {
            std::lock_guard lock(m_life.Mutex());
            m_window = nullptr;
            m_quitRequested = false;
            m_wakePending = false;
            runId = m_life.BeginRunLocked();
        }
        m_thread.reset(QThread::create([this, runId] { WndThread(runId); }));
        m_thread->start();
        return 1;
    } catch (...) {
        DebugOutput("error CWndThread::Start.");
        m_life.MarkStopped();
        return 0;
    }
}

void CWndThread::Stop(bool wait)
{
    try {
        if (m_life.Stopped())
            return;
        {
            std::lock_guard lock(m_life.Mutex());
            m_quitRequested = true;
            PostQuitLocked();
        }
        if (!wait) {
            m_exitTimer.Start(kExitCheckMs);
            return;
        }
        m_exitTimer.Stop();
        if (m_thread && m_thread.get() == QThread::currentThread()) {
            // Stopped from its own thread: the loop ends once this hook returns,
            // and the thread object is deleted when it has finished.
            QThread* self = m_thread.release();
            QObject::connect(self, &QThread::finished, self, &QObject::deleteLater);
        } else {
            JoinOrLeaveThread();
        }
        m_life.MarkStopped();
        m_queue.Clear();
        m_life.Guarded("OnStopped", [this] { OnStopped(); });
    } catch (...) {
        DebugOutput("error CWndThread::Stop.");
    }
}

int CWndThread::SendThreadData(int type, const void* data, int len)
{
    try {
        if (!m_life.Push(m_queue, type, data, len, [this](int count) { OnQueued(count); }))
            return 0;
        PostWake();
        return 1;
    } catch (...) {
        DebugOutput("error CWndThread::SendThreadData.");
        return 0;
    }
}

void CWndThread::PostWake()
{
    // One wake at a time: a wake delivers what is queued when it begins, and
    // what comes after it began posts the next one. A wake for each item
    // would let one pass of the event loop run them all, each taking what
    // came during the one before, and the timers would wait for them all.
    // Without a window, the window announces what it finds queued.
    std::lock_guard lock(m_life.Mutex());
    if (m_wakePending || !m_window)
        return;
    m_wakePending = true;
    platform::PostQueued(m_window, [this] { Drain(); });
}

void CWndThread::PostQuitLocked()
{
    // Queued behind every wake posted so far, so earlier items are delivered
    // first; and what their delivery queued (a download's end reported by its
    // stop) is delivered before the thread ends, as a wake takes only what was
    // queued when it began.
    if (m_window)
        platform::PostQueued(m_window, [this] {
            Drain();
            QThread::currentThread()->quit();
        });
}

void CWndThread::WndThread(std::uint64_t runId)
{
    try {
        RunWindow(runId);
    } catch (...) {
        DebugOutput("error CWndThread::WndThread.");
    }
    bool current = false;
    {
        std::lock_guard lock(m_life.Mutex());
        current = m_life.IsCurrent(runId);
        if (current)
            m_window = nullptr;
    }
    if (current) {
        m_life.MarkStopped();
        m_queue.Clear();
    }
    m_life.Guarded("OnThreadExit", [this] { OnThreadExit(); });
    m_life.EndRun(runId);
}

void CWndThread::RunWindow(std::uint64_t runId)
{
    m_life.Guarded("OnThreadInit", [this] { OnThreadInit(); });
    QObject window;
    window.setObjectName(QStringLiteral("WndThreadWnd"));
    auto* timer = new QTimer(&window);
    timer->setSingleShot(true);
    std::int64_t lastTick = 0;
    QObject::connect(timer, &QTimer::timeout, &window,
                     [this, &window, timer, &lastTick] { OnTimerMessage(&window, timer, lastTick); });
    if (Ticks(m_period.load()))
        timer->start(kFirstTickMs);
    {
        std::lock_guard lock(m_life.Mutex());
        if (!m_life.IsCurrent(runId))
            return;
        m_window = &window;
        m_life.MarkRunning();
        // A stop that came before the window existed is honoured now.
        if (m_quitRequested)
            PostQuitLocked();
    }
    m_life.Guarded("OnThreadStarted", [this] { OnThreadStarted(); });
    // Items queued before the window existed were not announced.
    if (m_queue.Size() > 0)
        PostWake();
    QEventLoop loop;
    loop.exec();
    {
        std::lock_guard lock(m_life.Mutex());
        if (m_window == &window)
            m_window = nullptr;
    }
}

void CWndThread::Drain()
{
    {
        std::lock_guard lock(m_life.Mutex());
        m_wakePending = false; // what is queued from now on posts a wake of its own
    }
    try {
        m_life.Drain(
            m_queue, [this](int count) { OnDequeue(count); }, "OnThreadData",
            [this](int type, int len, const char* data) { OnThreadData(type, len, data); });
    } catch (...) {
        DebugOutput("error CWndThread::CThreadWnd::OnUserData.");
    }
}

void CWndThread::OnTimerMessage(QObject*, QTimer* timer, std::int64_t& lastTick)
{
    // What is queued is delivered before the tick, unless a wake of its own
    // waits to deliver it: taken here, it would hold the tick behind one more
    // batch of a sender faster than this thread.
    bool wakeWaits = false;
    {
        std::lock_guard lock(m_life.Mutex());
        wakeWaits = m_wakePending;
    }
    if (!wakeWaits)
        Drain();
    int period = m_period.load();
    IClock& clock = m_clock ? *m_clock : SystemClock();
    std::int64_t now = clock.TickMs();
    // Strictly greater: a tick measured at exactly one period is skipped.
    if (Ticks(period) && static_cast<std::uint64_t>(now - lastTick) > static_cast<std::uint64_t>(period)) {
        lastTick = now;
        m_life.Guarded("OnTick", [this] { OnTick(); });
    }
    if (Ticks(period))
        timer->start(period);
}

void CWndThread::JoinOrLeaveThread()
{
    if (!m_thread)
        return;
    // Deleting a running QThread aborts the process: a thread that does not end
    // is left to end on its own and its object is given up.
    m_life.JoinOrLeave(
        "Stop", kStopWaitMs, [this] { JoinThread(); },
        [this] {
            QThread* left = m_thread.release();
            QObject::connect(left, &QThread::finished, left, &QObject::deleteLater);
        });
}

void CWndThread::JoinThread()
{
    if (!m_thread)
        return;
    m_thread->wait();
    m_thread.reset();
}

void CWndThread::ExitCheck()
{
    try {
        {
            std::lock_guard lock(m_life.Mutex());
            if (!m_life.EndedLocked()) {
                PostQuitLocked();
                return;
            }
        }
        m_exitTimer.Stop();
        JoinThread();
        m_life.Guarded("OnStopped", [this] { OnStopped(); });
    } catch (...) {
        DebugOutput("error CWndThread::ExitCheck.");
    }
}
