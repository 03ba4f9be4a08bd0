#include "foundation/thread/CWndThread.h"

#include "foundation/core/Clock.h"
#include "foundation/core/DebugOutput.h"
#include "foundation/thread/GuardedHook.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <exception>
#include <string>
#include <utility>

namespace {

template <class Hook> void Guarded(const char* name, Hook&& hook)
{
    GuardedHook("CWndThread", name, std::forward<Hook>(hook));
}

bool Ticks(int period)
{
    return period > 0;
}

} // namespace

CWndThread::CWndThread() = default;

CWndThread::~CWndThread()
{
    if (m_state.load() != 0)
        Stop(true);
    m_exitTimer.Stop();
    if (m_thread)
        ReleaseThread(EndedWithin(kStopWaitMs));
    // A thread left behind by a timed-out stop still runs on this object: give
    // it a last chance to end before the memory goes.
    if (m_leftBehind && !EndedWithin(kLeftBehindGraceMs))
        DebugOutput("error CWndThread::~CWndThread: a thread left behind is still running.");
    m_queue.Clear();
}

void CWndThread::SetClock(IClock* clock)
{
    m_clock = clock;
}

int CWndThread::Start(int periodMs)
{
    try {
        int expected = 0;
        if (!m_state.compare_exchange_strong(expected, 1))
            return 1;
        // A thread that ended after a Stop without waiting is collected here,
        // its pending OnStopped delivered before the new run begins.
        bool stopPending = m_exitTimer.IsRunning();
        m_exitTimer.Stop();
        if (m_thread)
            ReleaseThread(EndedWithin(kStopWaitMs));
        if (stopPending)
            Guarded("OnStopped", [this] { OnStopped(); });
        m_period.store(periodMs);
        std::uint64_t runId = 0;
        {
            std::lock_guard lock(m_mutex);
            m_window = nullptr;
            m_quitRequested = false;
            m_ended = false;
            m_leftBehind = false;
            runId = ++m_runId;
        }
        m_thread.reset(QThread::create([this, runId] { WndThread(runId); }));
        m_thread->start();
        return 1;
    } catch (...) {
        DebugOutput("error CWndThread::Start.");
        m_state.store(0);
        return 0;
    }
}

void CWndThread::Stop(bool wait)
{
    try {
        if (m_state.load() == 0)
            return;
        {
            std::lock_guard lock(m_mutex);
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
        } else if (m_thread) {
            ReleaseThread(EndedWithin(kStopWaitMs));
        }
        m_state.store(0);
        m_queue.Clear();
        Guarded("OnStopped", [this] { OnStopped(); });
    } catch (...) {
        DebugOutput("error CWndThread::Stop.");
    }
}

int CWndThread::SendThreadData(int type, const void* data, int len)
{
    try {
        if (m_state.load() == 0)
            return 0;
        auto item = MakeWorkItem(type, data, len);
        if (!item)
            return 0;
        m_queue.Push(std::move(item), [this](int count) { Guarded("OnQueued", [&] { OnQueued(count); }); });
        std::lock_guard lock(m_mutex);
        if (m_window)
            QMetaObject::invokeMethod(
                m_window, [this] { Drain(); }, Qt::QueuedConnection);
        return 1;
    } catch (...) {
        DebugOutput("error CWndThread::SendThreadData.");
        return 0;
    }
}

void CWndThread::PostQuitLocked()
{
    // Queued behind every wake posted so far, so earlier items are delivered first.
    if (m_window)
        QMetaObject::invokeMethod(
            m_window, [] { QThread::currentThread()->quit(); }, Qt::QueuedConnection);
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
        std::lock_guard lock(m_mutex);
        current = m_runId == runId;
        if (current)
            m_window = nullptr;
    }
    if (current) {
        m_state.store(0);
        m_queue.Clear();
    }
    Guarded("OnThreadExit", [this] { OnThreadExit(); });
    // Notified under the lock: once a waiter sees the flag, this thread no
    // longer touches the object.
    std::lock_guard lock(m_mutex);
    if (m_runId == runId)
        m_ended = true;
    m_endedCv.notify_all();
}

void CWndThread::RunWindow(std::uint64_t runId)
{
    Guarded("OnThreadInit", [this] { OnThreadInit(); });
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
        std::lock_guard lock(m_mutex);
        if (m_runId != runId)
            return;
        m_window = &window;
        int starting = 1;
        m_state.compare_exchange_strong(starting, 2);
        // A stop that came before the window existed is honoured now.
        if (m_quitRequested)
            PostQuitLocked();
    }
    Guarded("OnThreadStarted", [this] { OnThreadStarted(); });
    // Items queued before the window existed were not announced.
    if (m_queue.Size() > 0)
        QMetaObject::invokeMethod(
            &window, [this] { Drain(); }, Qt::QueuedConnection);
    QEventLoop loop;
    loop.exec();
    {
        std::lock_guard lock(m_mutex);
        if (m_window == &window)
            m_window = nullptr;
    }
}

void CWndThread::Drain()
{
    try {
        for (;;) {
            auto item = m_queue.Pop([this](int count) { Guarded("OnDequeue", [&] { OnDequeue(count); }); });
            if (!item)
                return;
            Guarded("OnThreadData", [&] { OnThreadData(item->type, item->Length(), item->Data()); });
        }
    } catch (...) {
        DebugOutput("error CWndThread::CThreadWnd::OnUserData.");
    }
}

void CWndThread::OnTimerMessage(QObject*, QTimer* timer, std::int64_t& lastTick)
{
    Drain();
    int period = m_period.load();
    IClock& clock = m_clock ? *m_clock : SystemClock();
    std::int64_t now = clock.TickMs();
    // Strictly greater: a tick measured at exactly one period is skipped.
    if (Ticks(period) && static_cast<std::uint64_t>(now - lastTick) > static_cast<std::uint64_t>(period)) {
        lastTick = now;
        Guarded("OnTick", [this] { OnTick(); });
    }
    if (Ticks(period))
        timer->start(period);
}

bool CWndThread::EndedWithin(int ms)
{
    std::unique_lock lock(m_mutex);
    return m_endedCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_ended; });
}

void CWndThread::ReleaseThread(bool ended)
{
    if (!m_thread)
        return;
    if (ended) {
        m_thread->wait();
        m_thread.reset();
        return;
    }
    // Deleting a running QThread aborts the process; the thread is left to end
    // on its own and its object is given up.
    DebugOutput("error CWndThread::Stop: the thread did not end within 1500 ms; it is left to finish on "
                "its own.");
    m_leftBehind = true;
    QThread* left = m_thread.release();
    QObject::connect(left, &QThread::finished, left, &QObject::deleteLater);
}

void CWndThread::ExitCheck()
{
    try {
        {
            std::lock_guard lock(m_mutex);
            if (!m_ended) {
                PostQuitLocked();
                return;
            }
        }
        m_exitTimer.Stop();
        ReleaseThread(true);
        Guarded("OnStopped", [this] { OnStopped(); });
    } catch (...) {
        DebugOutput("error CWndThread::ExitCheck.");
    }
}
