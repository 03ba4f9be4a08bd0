#include "hostlink/link/CLinkDrain.h"

#include "foundation/log/Log.h"

void CLinkDrain::Refused(int items, std::int64_t bytes)
{
    m_droppedWhileFull.fetch_add(1);
    if (!m_fullLogged.exchange(true))
        LOG_ERROR("send queue full (%d messages, %lld bytes): messages are dropped until it drains", items,
                  static_cast<long long>(bytes));
}

void CLinkDrain::Backlog(std::int64_t backlog)
{
    std::int64_t seen = m_peakSinceRelease.load(std::memory_order_relaxed);
    while (backlog > seen && !m_peakSinceRelease.compare_exchange_weak(seen, backlog)) {
    }
    if (backlog >= link_release::kReleaseAfterBytes && m_releaseDue.load(std::memory_order_relaxed))
        m_releaseDue.store(false); // a backlog again: its drain starts the wait anew
}

void CLinkDrain::Drained(std::int64_t nowMs)
{
    // The memory goes back once the link stayed empty a while since it
    // drained (messages that pass through meanwhile are no backlog: a new one
    // past kReleaseAfterBytes starts the wait again).
    if (m_peakSinceRelease.load() >= link_release::kReleaseAfterBytes && !m_releaseDue.load()) {
        m_drainedAtMs.store(nowMs);
        m_releaseDue.store(true);
    }
    if (m_fullLogged.exchange(false))
        LOG_ERROR("send queue drained: %lld messages were dropped while it was full",
                  static_cast<long long>(m_droppedWhileFull.exchange(0)));
}

CLinkDrain::Release CLinkDrain::Due(bool drained, std::int64_t backlog, std::int64_t nowMs)
{
    if (!m_releaseDue.load())
        return Release::kNone;
    // Not after every burst: once the link stayed empty a while.
    if (!drained || nowMs - m_drainedAtMs.load() < link_release::kReleaseAfterDrainedMs)
        return Release::kLater;
    m_releaseDue.store(false);
    m_peakSinceRelease.store(backlog);
    return Release::kNow;
}
