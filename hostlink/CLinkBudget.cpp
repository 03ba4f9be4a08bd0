#include "hostlink/CLinkBudget.h"

#include "foundation/core/Clock.h"
#include "foundation/log/Log.h"
#include "hostlink/BacklogMark.h"

namespace {

// Raises `mark` to `value` when it is below.
void RaiseTo(std::atomic<std::int64_t>& mark, std::int64_t value)
{
    std::int64_t seen = mark.load(std::memory_order_relaxed);
    while (value > seen && !mark.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

} // namespace

std::int64_t CLinkBudget::NowMs() const
{
    return (m_clock ? *m_clock : SystemClock()).TickMs();
}

bool CLinkBudget::Reserve(std::int64_t bytes, int items, Part part)
{
    const bool waiting = part == Part::kWaiting;
    std::atomic<std::int64_t>& held = waiting ? m_waitingBytes : m_bytes;
    std::atomic<int>& count = waiting ? m_waitingItems : m_items;
    const std::int64_t maxBytes = (waiting ? m_maxWaitingBytes : m_maxBytes).load();
    const int maxItems = (waiting ? m_maxWaitingItems : m_maxItems).load();
    std::int64_t before = held.load();
    do {
        if (before + bytes > maxBytes)
            return false;
    } while (!held.compare_exchange_weak(before, before + bytes));
    int counted = count.load();
    do {
        if (counted + items > maxItems) {
            held.fetch_sub(bytes);
            return false;
        }
    } while (!count.compare_exchange_weak(counted, counted + items));
    NoteHeld();
    return true;
}

void CLinkBudget::Count(std::int64_t bytes, int items, Part part)
{
    const bool waiting = part == Part::kWaiting;
    (waiting ? m_waitingBytes : m_bytes).fetch_add(bytes);
    (waiting ? m_waitingItems : m_items).fetch_add(items);
    NoteHeld();
}

void CLinkBudget::Recount(std::int64_t counted, std::int64_t held, Part part)
{
    // The allocator may have rounded a new buffer up: the count follows what it holds.
    const std::int64_t more = held - counted;
    if (more == 0)
        return;
    (part == Part::kWaiting ? m_waitingBytes : m_bytes).fetch_add(more);
    NoteHeld();
}

void CLinkBudget::NoteHeld()
{
    const std::int64_t held = Bytes();
    RaiseTo(m_peakBytes, held);
    // What peers given up keep is no backlog: it stays while they stand still.
    const std::int64_t backlog = held - m_parkedBytes.load(std::memory_order_relaxed);
    RaiseTo(m_peakSinceRelease, backlog);
    if (backlog >= kReleaseAfterBytes && m_releaseDue.load(std::memory_order_relaxed))
        m_releaseDue.store(false); // a backlog again: its drain starts the wait anew
    UpdateBehind();
}

void CLinkBudget::NoteRefused()
{
    m_droppedWhileFull.fetch_add(1);
    if (!m_fullLogged.exchange(true))
        LOG_ERROR("send queue full (%d messages, %lld bytes): messages are dropped until it drains",
                  m_items.load(), static_cast<long long>(m_bytes.load()));
}

void CLinkBudget::Unqueue(std::int64_t bytes, int items)
{
    m_bytes.fetch_sub(bytes);
    m_items.fetch_sub(items);
    UpdateBehind();
    if (Drained())
        NoteDrained();
}

void CLinkBudget::Unwait(std::int64_t bytes, int items)
{
    m_waitingBytes.fetch_sub(bytes);
    m_waitingItems.fetch_sub(items);
    if (Drained())
        NoteDrained();
}

bool CLinkBudget::Drained() const
{
    return m_items.load() == 0 && m_waitingItems.load() == m_parkedItems.load();
}

void CLinkBudget::NoteParked(std::int64_t bytes, int items)
{
    m_parkedBytes.fetch_add(bytes);
    m_parkedItems.fetch_add(items);
    if (items > 0 && Drained())
        NoteDrained();
}

void CLinkBudget::NoteDrained()
{
    // The send thread gives the memory back once the link stayed empty a
    // while since it drained (messages that pass through meanwhile are no
    // backlog: a new one past kReleaseAfterBytes starts the wait again).
    if (m_peakSinceRelease.load() >= kReleaseAfterBytes && !m_releaseDue.load()) {
        m_drainedAtMs.store(NowMs());
        m_releaseDue.store(true);
    }
    if (m_fullLogged.exchange(false))
        LOG_ERROR("send queue drained: %lld messages were dropped while it was full",
                  static_cast<long long>(m_droppedWhileFull.exchange(0)));
}

CLinkBudget::Release CLinkBudget::DueRelease()
{
    if (!m_releaseDue.load())
        return Release::kNone;
    // Not after every burst: once the link stayed empty a while.
    if (!Drained() || NowMs() - m_drainedAtMs.load() < kReleaseAfterDrainedMs)
        return Release::kLater;
    m_releaseDue.store(false);
    m_peakSinceRelease.store(Bytes() - m_parkedBytes.load());
    return Release::kNow;
}

void CLinkBudget::UpdateBehind()
{
    const bool was = m_behind.load(std::memory_order_relaxed);
    const std::int64_t before = m_queuePastMarkMs.load(std::memory_order_relaxed);
    std::int64_t since = before;
    const bool behind =
        BacklogMark::Passed(was, m_bytes.load(std::memory_order_relaxed), since, [this] { return NowMs(); });
    // Posters and the send thread update it at once: the first to mark the
    // time keeps it, and a stale answer is set right by the next update.
    if (since != before) {
        std::int64_t expected = before;
        m_queuePastMarkMs.compare_exchange_strong(expected, since, std::memory_order_relaxed);
    }
    if (behind != was)
        m_behind.store(behind, std::memory_order_relaxed);
}
