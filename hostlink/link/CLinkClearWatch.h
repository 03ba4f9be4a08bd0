// CLinkClearWatch: whether the thread that started the link waits to be told
// that the link takes a piece again (CLinkSender::TakesPiece), and the one
// rule of when it is told: once per Arm, the first time the link is seen clear
// after it. Two atomics' worth; any thread. The fence in TakeClear pairs the
// starting thread's Arm with the send thread's clearing, so that one of them
// always sees the other.
#pragma once

#include <atomic>

class CLinkClearWatch
{
public:
    // The starting thread waits to be told (again); Disarm: no longer.
    void Arm() { m_armed.store(true); }
    void Disarm() { m_armed.store(false); }
    // After anything that may have cleared the link (`congested()` reads
    // whether it is still not clear): true once per Arm when it is clear, and
    // the caller tells.
    template <class Congested> bool TakeClear(Congested&& congested)
    {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (!m_armed.load(std::memory_order_relaxed) || congested())
            return false;
        return m_armed.exchange(false);
    }

private:
    std::atomic<bool> m_armed{false};
};
