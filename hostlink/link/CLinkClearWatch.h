// CLinkClearWatch: whether the thread that started the link waits to be told
// that the link takes a piece again (CLinkSender::TakesPiece), or that a peer
// being made whole takes a message of so many bytes (CLinkSender::PeerTakes),
// and the one rule of when it is told: once per Arm, the first time the link
// (the peer) is seen clear after it. An atomic for the link and one for each
// slot; any thread. The fence in TakeClear pairs the starting thread's Arm
// with the send thread's clearing, so that one of them always sees the other.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

class CLinkClearWatch
{
public:
    CLinkClearWatch()
    {
        for (auto& bytes : m_peers)
            bytes.store(kUnarmed, std::memory_order_relaxed);
    }

    // The starting thread waits to be told (again); Disarm: no longer, of the
    // link nor of any peer.
    void Arm() { m_armed.store(true); }
    void Disarm()
    {
        m_armed.store(false);
        for (auto& bytes : m_peers)
            bytes.store(kUnarmed);
    }
    // It waits to be told (again) that the peer in `slot` (0..31) takes a
    // message of `bytes`; armed for two sizes, it is told of the smaller.
    void ArmPeer(int slot, std::int64_t bytes)
    {
        std::atomic<std::int64_t>& armed = m_peers[static_cast<std::size_t>(slot)];
        std::int64_t was = armed.load();
        while ((was == kUnarmed || bytes < was) && !armed.compare_exchange_weak(was, bytes)) {
        }
    }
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
    // The same for the peers armed: each slot whose peer is seen to take its
    // armed bytes (`clear(slot, bytes)`) once per ArmPeer is unarmed, and
    // handed to `told`. False when none was.
    template <class Clear, class Told> bool TakePeersClear(Clear&& clear, Told&& told)
    {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        bool any = false;
        for (std::size_t slot = 0; slot < m_peers.size(); ++slot) {
            std::int64_t bytes = m_peers[slot].load(std::memory_order_relaxed);
            if (bytes == kUnarmed || !clear(static_cast<int>(slot), bytes) ||
                !m_peers[slot].compare_exchange_strong(bytes, kUnarmed))
                continue;
            told(static_cast<int>(slot), bytes);
            any = true;
        }
        return any;
    }

private:
    static constexpr std::int64_t kUnarmed = -1;
    std::atomic<bool> m_armed{false};
    std::array<std::atomic<std::int64_t>, 32> m_peers; // by slot: the bytes waited for, or kUnarmed
};
