/*
 * Keeps the sends' copy of the peer table and rereads it when its generation, its age or the
 * caller asks for it.
 */
#include "hostlink/link/CSendTable.h"

#include "hostlink/link/CLinkPeers.h"

bool CSendTable::Current(std::uint64_t generation, std::int64_t now) const
{
    return m_generation != 0 && m_generation == generation && now - m_readMs < kScanPeriodMs &&
           now >= m_readMs;
}

CSendTable::Read CSendTable::Refresh(CLinkPeers& peers, std::int64_t now, bool force, bool tryOnly)
{
    // Taken before the read, so a change made during it leaves an older generation stored and the
    // next Refresh reads again.
    const std::uint64_t generation = peers.TableGeneration();
    if (!force && Current(generation, now))
        return Read::kKept;
    if (peers.ReadShareInfo(&m_table, tryOnly)) {
        peers.PassGoneBy(m_table);
        m_generation = generation;
        m_readMs = now;
        return Read::kFresh;
    }
    if (tryOnly)
        return Read::kNone;
    m_table = peers.TableCopy();
    peers.PassGoneBy(m_table);
    m_generation = 0;
    return Read::kKept;
}
