// What the nodes of one store hold in memory, together, against one bound:
// whatever a server flags to be kept in memory, each node's records, bytes or
// pieces counted as the node holds them. The same count, against a bound of
// its own, keeps what such nodes take of the store's file once they left
// memory. Any thread (atomic counts).
#pragma once

#include <atomic>
#include <cstddef>

namespace node_memory {

// The most bytes the nodes of the store hold in memory together. A node that
// would take them past it is kept as a node without the in-memory flag is, in
// the store's file (or, without an open file, emptied), with one line. About
// twice what a market of 100,000 stocks keeps in memory at its peak (7.6 MB),
// so that a normal market never meets it; a flood of flagged nodes does. Part
// of the driver's growth bound (session/PacketSplitter.cpp sums it with the
// packet, the link and the access list).
inline constexpr std::size_t kHeldBytes = std::size_t{16} << 20;

// The most bytes the store's file keeps, in one run of the driver, of nodes
// a server flagged to be kept in memory that left memory (past kHeldBytes,
// or let go once a frame was built of them): their files and their entries
// in the run's list (node_spill). A node that would take the file past it
// is emptied instead, so that it is asked for again, with one line. Four
// times the memory's bound: the pages of many indexes a user looks at in a
// day; a flood of flagged nodes meets it. The next start drops them all,
// as it drops what was kept in memory.
inline constexpr std::size_t kSpilledBytes = std::size_t{64} << 20;

} // namespace node_memory

class CNodeMemory
{
public:
    explicit CNodeMemory(std::size_t bound = node_memory::kHeldBytes) : m_bound(bound) {}
    CNodeMemory(const CNodeMemory&) = delete;
    CNodeMemory& operator=(const CNodeMemory&) = delete;

    std::size_t Bound() const { return m_bound; }
    // The bytes the nodes hold in memory now.
    std::size_t Held() const { return m_held.load(std::memory_order_relaxed); }

    // A node's charge moves from `before` to `after` bytes; true when the
    // nodes then hold more than the bound.
    bool Recharge(std::size_t before, std::size_t after)
    {
        std::size_t held = 0;
        if (after >= before) {
            held = m_held.fetch_add(after - before, std::memory_order_relaxed) + (after - before);
        } else {
            held = m_held.fetch_sub(before - after, std::memory_order_relaxed) - (before - after);
            if (held <= m_bound / 2)
                m_told.store(false, std::memory_order_relaxed);
        }
        return held > m_bound;
    }
    // True when `more` bytes fit beside those held within the bound.
    bool HasRoom(std::size_t more) const { return more <= m_bound && Held() <= m_bound - more; }
    // True the first time the bound is passed since the nodes last held at
    // most half of it: the line that says so is due.
    bool FirstPast() { return !m_told.exchange(true, std::memory_order_relaxed); }

private:
    const std::size_t m_bound;
    std::atomic<std::size_t> m_held{0};
    std::atomic<bool> m_told{false};
};
