// CSendTable: the peer table the sends work on, a copy of the shared one read
// again only when it may have changed (a slot event, a scan that saw a
// change, an own registration, a failed delivery, or kScanPeriodMs since the
// last read), without the peers found gone (CLinkPeers::MarkGone). Were the
// sends to refresh the scan's copy, the scan would never report a peer first
// seen by a send. A value under the sender's lock.
#pragma once

#include "hostlink/link/PeerTable.h"

#include <cstdint>

class CLinkPeers;

class CSendTable
{
public:
    // How often the thread that started the link scans the table (CProcComm's
    // tick): a copy read within it, at the table's present generation, is
    // current.
    static constexpr int kScanPeriodMs = 2000;

    enum class Read
    {
        kFresh, // read from the shared memory just now
        kKept,  // the copy serves (current, or the last scan's while the table's lock stays taken)
        kNone,  // `tryOnly` and the table's lock is taken: the copy as it was, not current
    };
    // Reads the table again unless the copy is current (read at the table's
    // present generation within kScanPeriodMs) and not `force`d. When the
    // table's lock stays taken, the last scan's copy serves this once, or,
    // with `tryOnly`, nothing is read (kNone).
    Read Refresh(CLinkPeers& peers, std::int64_t now, bool force, bool tryOnly);
    const PeerSlot& Peer(int slot) const { return m_table.peers[static_cast<std::size_t>(slot)]; }
    // Read again at the next send.
    void Invalidate() { m_generation = 0; }

private:
    bool Current(std::uint64_t generation, std::int64_t now) const;

    PeerTable m_table;
    std::uint64_t m_generation = 0; // the table's generation it was read at (0: not current)
    std::int64_t m_readMs = 0;
};
