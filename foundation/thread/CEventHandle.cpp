/*
 * Runs a worker thread that waits on a borrowed event and turns each outcome into a guarded hook:
 * a signal into OnEvent, a timeout into OnIdle. Start claims the stopped state, opens a numbered
 * run and launches DataThread. Stop raises a flag, wakes the event and waits a bounded time for
 * that run's ended mark.
 */
#include "foundation/thread/CEventHandle.h"

#include "foundation/core/DebugOutput.h"
#include "platform/Waitable.h"

#include <mutex>

CEventHandle::CEventHandle() = default;

CEventHandle::~CEventHandle()
{
    StopBeforeDestroy();
}

bool CEventHandle::StopBeforeDestroy()
{
    Stop();
    return m_life.AwaitLeftBehind(kLeftBehindGraceMs);
}

int CEventHandle::Start(platform::IWaitable* event)
{
    try {
        if (!event)
            return 0;
        if (!m_life.ClaimStart())
            return 0;
        m_idleMs.store(kDefaultIdleMs);
        m_event = event;
        m_stop.store(false);
        std::uint64_t runId = 0;
        {
            // The run opens before its thread exists, so a thread that ends at once cannot have
            // its ended mark cleared afterwards.
            std::lock_guard lock(m_life.Mutex());
            runId = m_life.BeginRunLocked();
        }
        m_thread = std::thread([this, event, runId] { DataThread(event, runId); });
        return 1;
    } catch (...) {
        DebugOutput("error CEventHandle::Start.");
        m_life.MarkStopped();
        return 0;
    }
}

void CEventHandle::Stop()
{
    try {
        if (m_life.Stopped())
            return;
        // Set before the wake, so that the woken thread sees the stop instead of taking the wake
        // for a signal.
        m_stop.store(true);
        if (m_event)
            m_event->Wake();
        if (m_thread.joinable()) {
            // A hook that calls Stop is on this very thread, which cannot join itself.
            if (m_thread.get_id() == std::this_thread::get_id())
                m_thread.detach();
            else
                m_life.JoinOrLeave(
                    "Stop", kStopWaitMs, [this] { m_thread.join(); }, [this] { m_thread.detach(); });
        }
        m_life.MarkStopped();
        m_life.Guarded("OnStopped", [this] { OnStopped(); });
    } catch (...) {
        DebugOutput("error CEventHandle::Stop.");
    }
}

void CEventHandle::DataThread(platform::IWaitable* event, std::uint64_t runId)
{
    try {
        m_life.Guarded("OnThreadInit", [this] { OnThreadInit(); });
        // Changes the state from starting alone, so a Stop that has already finished is not
        // undone.
        m_life.MarkRunning();
        m_life.Guarded("OnThreadStarted", [this] { OnThreadStarted(); });
        // A thread left behind by a timed-out stop belongs to an old run: it ends
        // instead of taking the signals of the new one.
        while (!m_stop.load() && m_life.IsCurrent(runId)) {
            auto result = event->Wait(m_idleMs.load());
            // A stop wins over a signal that arrived with it.
            if (m_stop.load() || result == platform::WaitResult::Failed)
                break;
            if (result == platform::WaitResult::TimedOut)
                m_life.Guarded("OnIdle", [this] { OnIdle(); });
            else
                m_life.Guarded("OnEvent", [this] { OnEvent(); });
        }
        m_life.Guarded("OnThreadExit", [this] { OnThreadExit(); });
    } catch (...) {
        DebugOutput("error CEventHandle::DataThread.");
    }
    // Outside the try, so a waiting stop gets the ended mark even after an exception.
    m_life.EndRun(runId);
}
