#include "foundation/thread/CEventHandle.h"

#include "foundation/core/DebugOutput.h"
#include "foundation/thread/GuardedHook.h"
#include "platform/Waitable.h"

#include <chrono>
#include <exception>
#include <string>
#include <utility>

namespace {

template <class Hook> void Guarded(const char* name, Hook&& hook)
{
    GuardedHook("CEventHandle", name, std::forward<Hook>(hook));
}

} // namespace

CEventHandle::CEventHandle() = default;

CEventHandle::~CEventHandle()
{
    Stop();
    // A thread left behind by a timed-out stop still runs on this object: give
    // it a last chance to end before the memory goes.
    if (m_leftBehind) {
        std::unique_lock lock(m_mutex);
        if (!m_endedCv.wait_for(lock, std::chrono::milliseconds(kLeftBehindGraceMs),
                                [this] { return m_ended; }))
            DebugOutput("error CEventHandle::~CEventHandle: a thread left behind is still running.");
    }
}

int CEventHandle::Start(platform::IWaitable* event)
{
    try {
        if (!event)
            return 0;
        int expected = 0;
        if (!m_state.compare_exchange_strong(expected, 1))
            return 0;
        m_idleMs.store(kDefaultIdleMs);
        m_event = event;
        m_stop.store(false);
        {
            std::lock_guard lock(m_mutex);
            m_ended = false;
        }
        m_leftBehind = false;
        m_thread = std::thread([this, event] { DataThread(event); });
        return 1;
    } catch (...) {
        DebugOutput("error CEventHandle::Start.");
        m_state.store(0);
        return 0;
    }
}

void CEventHandle::Stop()
{
    try {
        if (m_state.load() == 0)
            return;
        m_stop.store(true);
        if (m_event)
            m_event->Wake();
        if (m_thread.joinable()) {
            if (m_thread.get_id() == std::this_thread::get_id()) {
                m_thread.detach();
            } else {
                bool ended = false;
                {
                    std::unique_lock lock(m_mutex);
                    ended = m_endedCv.wait_for(lock, std::chrono::milliseconds(kStopWaitMs),
                                               [this] { return m_ended; });
                }
                if (ended) {
                    m_thread.join();
                } else {
                    DebugOutput("error CEventHandle::Stop: the thread did not end within 1000 ms; it is left "
                                "to finish on its own.");
                    m_thread.detach();
                    m_leftBehind = true;
                }
            }
        }
        m_state.store(0);
        Guarded("OnStopped", [this] { OnStopped(); });
    } catch (...) {
        DebugOutput("error CEventHandle::Stop.");
    }
}

void CEventHandle::DataThread(platform::IWaitable* event)
{
    try {
        Guarded("OnThreadInit", [this] { OnThreadInit(); });
        int starting = 1;
        m_state.compare_exchange_strong(starting, 2);
        Guarded("OnThreadStarted", [this] { OnThreadStarted(); });
        while (!m_stop.load()) {
            auto result = event->Wait(m_idleMs.load());
            // A stop wins over a signal that arrived with it.
            if (m_stop.load() || result == platform::WaitResult::Failed)
                break;
            if (result == platform::WaitResult::TimedOut)
                Guarded("OnIdle", [this] { OnIdle(); });
            else
                Guarded("OnEvent", [this] { OnEvent(); });
        }
        Guarded("OnThreadExit", [this] { OnThreadExit(); });
    } catch (...) {
        DebugOutput("error CEventHandle::DataThread.");
    }
    // Notified under the lock: once a waiter sees the flag, this thread no
    // longer touches the object.
    std::lock_guard lock(m_mutex);
    m_ended = true;
    m_endedCv.notify_all();
}
