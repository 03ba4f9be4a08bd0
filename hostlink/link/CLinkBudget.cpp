#include "hostlink/link/CLinkBudget.h"

#include "foundation/core/Clock.h"
#include "foundation/log/Log.h"
#include "hostlink/link/BacklogMark.h"
#include "hostlink/link/LinkMessage.h"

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

void CLinkBudget::SetLimits(std::int64_t bytes, int items)
{
    m_maxQueuedBytes.store(bytes);
    m_maxQueuedItems.store(items);
    m_maxWaitingBytes.store(bytes < kMaxWaitingTotalBytes ? bytes : kMaxWaitingTotalBytes);
}

std::int64_t CLinkBudget::MaxWaitingBytesOfOne() const
{
    const std::int64_t all = m_maxWaitingBytes.load();
    return all < kMaxWaitingBytes ? all : kMaxWaitingBytes;
}

// ---- the queued part ----

bool CLinkBudget::AdmitBytes(std::int64_t bytes)
{
    // A message a stalled peer holds the start of waits past the waiting
    // part's bound (the write must go on from there); the queue gives up
    // what it takes past it, so that the link's total holds.
    const std::int64_t over = m_waitingBytes.load() - m_maxWaitingBytes.load();
    const std::int64_t maxBytes = m_maxQueuedBytes.load() - (over > 0 ? over : 0);
    std::int64_t before = m_queuedBytes.load();
    do {
        if (before + bytes > maxBytes)
            return false;
    } while (!m_queuedBytes.compare_exchange_weak(before, before + bytes));
    return true;
}

bool CLinkBudget::Reserve(std::int64_t bytes, int items)
{
    if (!AdmitBytes(bytes))
        return false;
    const int maxItems = m_maxQueuedItems.load();
    int counted = m_queuedItems.load();
    do {
        if (counted + items > maxItems) {
            m_queuedBytes.fetch_sub(bytes);
            return false;
        }
    } while (!m_queuedItems.compare_exchange_weak(counted, counted + items));
    Made(bytes);
    NoteBacklog();
    return true;
}

void CLinkBudget::Recount(std::int64_t counted, std::int64_t held)
{
    // The allocator may have rounded a new buffer up: the count follows what it holds.
    if (held == counted)
        return;
    m_queuedBytes.fetch_add(held - counted);
    NoteBacklog();
}

void CLinkBudget::Unqueue(std::int64_t bytes, int items)
{
    m_queuedBytes.fetch_sub(bytes);
    m_queuedItems.fetch_sub(items);
    UpdateBehind();
    if (Drained())
        NoteDrained();
}

bool CLinkBudget::Lend(std::size_t bytes) noexcept
{
    const auto lent = static_cast<std::int64_t>(bytes);
    if (!AdmitBytes(lent))
        return false;
    m_lentBytes.fetch_add(lent);
    return true;
}

void CLinkBudget::Repay(std::size_t bytes) noexcept
{
    const auto lent = static_cast<std::int64_t>(bytes);
    m_lentBytes.fetch_sub(lent);
    m_queuedBytes.fetch_sub(lent);
}

void CLinkBudget::NoteRefused()
{
    m_droppedWhileFull.fetch_add(1);
    if (!m_fullLogged.exchange(true))
        LOG_ERROR("send queue full (%d messages, %lld bytes): messages are dropped until it drains",
                  m_queuedItems.load(), static_cast<long long>(QueuedBytes()));
}

// ---- what waits in the outboxes ----

bool CLinkBudget::FitsWaiting(const CLinkMessage& message) const
{
    return message.Holding().outboxes > 0 ||
           m_waitingBytes.load() + message.Held() <= m_maxWaitingBytes.load();
}

void CLinkBudget::CountWaiting(std::int64_t bytes, int items)
{
    m_waitingBytes.fetch_add(bytes);
    m_waitingItems.fetch_add(items);
    if (items > 0)
        NoteBacklog();
    else if (Drained())
        NoteDrained();
}

bool CLinkBudget::Parked(const CLinkMessage& message)
{
    const CLinkMessage::Holders& holding = message.Holding();
    return holding.queued == 0 && holding.outboxes > 0 && holding.givenUp == holding.outboxes;
}

void CLinkBudget::Parking(const CLinkMessage& message, bool was)
{
    const bool parked = Parked(message);
    if (parked == was)
        return;
    m_parkedBytes.fetch_add(parked ? message.Held() : -message.Held());
    m_parkedItems.fetch_add(parked ? 1 : -1);
    if (parked && Drained())
        NoteDrained();
}

void CLinkBudget::Wait(const CLinkMessage& message)
{
    CLinkMessage::Holders& holding = message.Holding();
    const bool parked = Parked(message);
    if (holding.outboxes++ == 0 && holding.queued == 0)
        CountWaiting(message.Held(), 1);
    Parking(message, parked);
}

void CLinkBudget::Unwait(const CLinkMessage& message)
{
    CLinkMessage::Holders& holding = message.Holding();
    const bool parked = Parked(message);
    --holding.outboxes;
    Parking(message, parked);
    if (holding.outboxes == 0 && holding.queued == 0)
        CountWaiting(-message.Held(), -1);
}

void CLinkBudget::Park(const CLinkMessage& message)
{
    const bool parked = Parked(message);
    ++message.Holding().givenUp;
    Parking(message, parked);
}

void CLinkBudget::Unpark(const CLinkMessage& message)
{
    const bool parked = Parked(message);
    --message.Holding().givenUp;
    Parking(message, parked);
}

void CLinkBudget::SentAll(std::span<const CQueuedMessage> messages)
{
    std::int64_t bytes = 0;
    int items = 0;
    for (const auto& message : messages) {
        if (const LinkMessage& shared = message.Shared()) {
            LeaveQueue(*shared, bytes, items);
        } else if (message) {
            bytes += message.Held();
            ++items;
        }
    }
    if (items > 0)
        Unqueue(bytes, items);
}

void CLinkBudget::LeaveQueue(const CLinkMessage& message, std::int64_t& bytes, int& items)
{
    CLinkMessage::Holders& holding = message.Holding();
    if (holding.queued == 0)
        return;
    ++items;
    if (holding.queued > 1) {
        --holding.queued; // its memory stays counted for its other targets
        return;
    }
    // Its last entry: from one part to the other, what waits counted before
    // the queue lets go.
    const bool parked = Parked(message);
    holding.queued = 0;
    if (holding.outboxes > 0)
        CountWaiting(message.Held(), 1);
    Parking(message, parked);
    bytes += message.Held();
}

// ---- the messages' memory ----

void CLinkBudget::Made(std::int64_t held)
{
    RaiseTo(m_peakBytes, m_heldBytes.fetch_add(held) + held);
}

void CLinkBudget::Freed(std::int64_t held)
{
    m_heldBytes.fetch_sub(held);
}

// ---- behind, and memory going back ----

void CLinkBudget::NoteBacklog()
{
    // What peers given up keep is no backlog: it stays while they stand still.
    const std::int64_t backlog = QueuedBytes() + m_waitingBytes.load() - m_parkedBytes.load();
    RaiseTo(m_peakSinceRelease, backlog);
    if (backlog >= kReleaseAfterBytes && m_releaseDue.load(std::memory_order_relaxed))
        m_releaseDue.store(false); // a backlog again: its drain starts the wait anew
    UpdateBehind();
}

bool CLinkBudget::Drained() const
{
    return m_queuedItems.load() == 0 && m_waitingItems.load() == m_parkedItems.load();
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
    m_peakSinceRelease.store(QueuedBytes() + m_waitingBytes.load() - m_parkedBytes.load());
    return Release::kNow;
}

void CLinkBudget::UpdateBehind()
{
    const bool was = m_behind.load(std::memory_order_relaxed);
    const std::int64_t before = m_queuePastMarkMs.load(std::memory_order_relaxed);
    std::int64_t since = before;
    const bool behind = BacklogMark::Passed(was, QueuedBytes(), since, [this] { return NowMs(); });
    // Posters and the send thread update it at once: the first to mark the
    // time keeps it, and a stale answer is set right by the next update.
    if (since != before) {
        std::int64_t expected = before;
        m_queuePastMarkMs.compare_exchange_strong(expected, since, std::memory_order_relaxed);
    }
    if (behind != was)
        m_behind.store(behind, std::memory_order_relaxed);
}
