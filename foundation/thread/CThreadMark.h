// The thread a part of the driver runs on, marked when that thread starts, so
// that the rule "only on this thread" is a check (TP_DEBUG_CHECK), not a
// comment alone.
//
// The user-interface thread has the process's one mark (UiThread): the
// sessions, service types, services and their catalogue run on it and lock
// nothing. The program marks it once at start-up, where it makes the
// application object; the test programs' main() marks its own thread.
#pragma once

#include "foundation/core/DebugCheck.h"

#include <atomic>
#include <thread>

class CThreadMark
{
public:
    // On the thread to be marked.
    void Mark() { m_id.store(std::this_thread::get_id()); }
    // True on the marked thread. Any thread.
    bool IsCurrent() const { return m_id.load() == std::this_thread::get_id(); }

private:
    std::atomic<std::thread::id> m_id{};
};

// The process's user-interface thread; not current anywhere until marked.
CThreadMark& UiThread();

// At an entry point of the sessions and services that another thread could
// reach (the link's threads, the upgrade and download threads, the external
// quote library's threads): debug and sanitized builds abort unless the caller
// runs on the user-interface thread; release builds evaluate nothing.
#define TP_CHECK_UI_THREAD() TP_DEBUG_CHECK(UiThread().IsCurrent())
