// The thread a part of the link runs on, marked when that thread starts, so
// that the rule "only on this thread" is a check (TP_DEBUG_CHECK), not a
// comment alone.
#pragma once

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
