#include "hostlink/link/CLinkBudget.h"

#include "foundation/core/Clock.h"
#include "hostlink/link/CLinkQueue.h"
#include "hostlink/link/LinkMessage.h"

std::int64_t CLinkBudget::NowMs() const
{
    return (m_clock ? *m_clock : SystemClock()).TickMs();
}

void CLinkBudget::SetLimits(std::int64_t bytes, int items)
{
    m_maxQueuedBytes.store(bytes);
    m_maxQueuedItems.store(items);
    m_maxWaitingBytes.store(
        bytes < link_waiting::kMaxWaitingTotalBytes ? bytes : link_waiting::kMaxWaitingTotalBytes);
    UpdateQueueRoom();
}

std::int64_t CLinkBudget::MaxWaitingBytesOfOne() const
{
    const std::int64_t all = m_maxWaitingBytes.load();
    return all < link_waiting::kMaxWaitingBytes ? all : link_waiting::kMaxWaitingBytes;
}

// ---- the queued part ----

void CLinkBudget::UpdateQueueRoom()
{
    // What of the make-good's room waits in outboxes takes the queue's room,
    // never the waiting part's; and a message a stalled peer holds the start
    // of waits past the waiting part's bound (the write must go on from
    // there). The queue gives up both, so that the link's total holds.
    const std::int64_t makeGood = m_makeGoodWaitingBytes.load();
    const std::int64_t over = m_waitingBytes.load() - makeGood - m_maxWaitingBytes.load();
    m_queueRoom.store(m_maxQueuedBytes.load() - makeGood - (over > 0 ? over : 0));
}

bool CLinkBudget::AdmitBytes(std::int64_t bytes)
{
    const std::int64_t maxBytes = QueueRoom();
    std::int64_t before = m_queuedBytes.load();
    do {
        if (before + bytes > maxBytes)
            return false;
    } while (!m_queuedBytes.compare_exchange_weak(before, before + bytes));
    return true;
}

bool CLinkBudget::AdmitMakeGood(std::int64_t bytes)
{
    std::int64_t before = m_makeGoodBytes.load();
    do {
        if (before + bytes > link_mend::kMakeGoodBytes)
            return false;
    } while (!m_makeGoodBytes.compare_exchange_weak(before, before + bytes));
    return true;
}

bool CLinkBudget::Admit(const Admission& admission)
{
    if (admission.MakeGood() > 0 && !AdmitMakeGood(admission.MakeGood()))
        return false;
    if (!AdmitBytes(admission.Bytes())) {
        m_makeGoodBytes.fetch_sub(admission.MakeGood());
        return false;
    }
    const int maxItems = m_maxQueuedItems.load();
    int counted = m_queuedItems.load();
    do {
        if (counted + admission.Items() > maxItems) {
            m_queuedBytes.fetch_sub(admission.Bytes());
            m_makeGoodBytes.fetch_sub(admission.MakeGood());
            return false;
        }
    } while (!m_queuedItems.compare_exchange_weak(counted, counted + admission.Items()));
    NoteBacklog(true);
    return true;
}

void CLinkBudget::Withdraw(const Admission& admission)
{
    m_makeGoodBytes.fetch_sub(admission.MakeGood());
    Unqueue(admission.Bytes(), admission.Items());
}

void CLinkBudget::Unqueue(std::int64_t bytes, int items)
{
    m_queuedBytes.fetch_sub(bytes);
    m_queuedItems.fetch_sub(items);
    UpdateBehind();
    if (Drained())
        NoteDrained();
}

void CLinkBudget::NoteRefused()
{
    m_drain.Refused(m_queuedItems.load(), QueuedBytes());
}

void CLinkBudget::Sent(const CLinkBatch& batch)
{
    std::int64_t bytes = 0;
    int items = 0;
    batch.ForEach([&](const CLinkMessage* value, std::int64_t held) {
        ++items;
        if (!value) { // a message of its own: one entry
            bytes += held;
            return;
        }
        CLinkMessage::Holders& holding = value->Holding(CLinkMessage::Counting());
        if (holding.queued > 1) {
            --holding.queued; // its memory stays counted for its other targets
            return;
        }
        // Its last entry: from one part to the other, what waits counted
        // before the queue lets go; or gone from the link, and from the
        // make-good's room when it was of it.
        const bool parked = Parked(*value);
        holding.queued = 0;
        if (holding.outboxes > 0)
            CountWaiting(held, 1, holding.makesWhole, false);
        else if (holding.makesWhole)
            m_makeGoodBytes.fetch_sub(held);
        Parking(*value, parked);
        bytes += held;
    });
    if (items > 0)
        Unqueue(bytes, items);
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

// ---- what waits in the outboxes ----

bool CLinkBudget::FitsWaiting(const CLinkMessage& message) const
{
    const CLinkMessage::Holders holding = message.Holding();
    if (holding.outboxes > 0 || holding.makesWhole)
        return true;
    return m_waitingBytes.load() - m_makeGoodWaitingBytes.load() + message.Held() <= m_maxWaitingBytes.load();
}

bool CLinkBudget::MakeGoodTakes(std::int64_t bytes) const
{
    const std::int64_t held = CLinkMessage::HeldBy(static_cast<std::size_t>(bytes));
    if (held <= link_mend::kMakeGoodBytes)
        return MakeGoodFits(held);
    // One larger than the whole room is no part of it: it goes alone, while
    // nothing waits in the link and nothing is in the room, so that what of
    // it waits (its peer holding its start) is the only large message waiting.
    return m_waitingBytes.load() == 0 && m_makeGoodBytes.load() == 0;
}

void CLinkBudget::CountWaiting(std::int64_t bytes, int items, bool makesWhole, bool arrived)
{
    m_waitingBytes.fetch_add(bytes);
    if (makesWhole) {
        m_makeGoodWaitingBytes.fetch_add(bytes);
        if (arrived)
            m_makeGoodBytes.fetch_add(bytes);
    }
    m_waitingItems.fetch_add(items);
    UpdateQueueRoom();
    if (items > 0) {
        NoteBacklog(false); // a message moved from the queue is counted in both a moment
    } else if (Drained()) {
        NoteDrained();
    }
}

bool CLinkBudget::Parked(const CLinkMessage& message)
{
    const CLinkMessage::Holders holding = message.Holding();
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
    CLinkMessage::Holders& holding = message.Holding(CLinkMessage::Counting());
    const bool parked = Parked(message);
    if (holding.outboxes++ == 0 && holding.queued == 0) {
        // New to the link (not moved from the queue, which counted it until now).
        CountWaiting(message.Held(), 1, holding.makesWhole, true);
        RaisePeak(HeldBytes());
    }
    Parking(message, parked);
}

void CLinkBudget::Unwait(const CLinkMessage& message)
{
    CLinkMessage::Holders& holding = message.Holding(CLinkMessage::Counting());
    const bool parked = Parked(message);
    --holding.outboxes;
    Parking(message, parked);
    if (holding.outboxes == 0 && holding.queued == 0)
        CountWaiting(-message.Held(), -1, holding.makesWhole, true);
}

void CLinkBudget::Park(const CLinkMessage& message)
{
    const bool parked = Parked(message);
    ++message.Holding(CLinkMessage::Counting()).givenUp;
    Parking(message, parked);
}

void CLinkBudget::Unpark(const CLinkMessage& message)
{
    const bool parked = Parked(message);
    --message.Holding(CLinkMessage::Counting()).givenUp;
    Parking(message, parked);
}

// ---- the peak, behind, and memory going back ----

void CLinkBudget::RaisePeak(std::int64_t held)
{
    std::int64_t seen = m_peakBytes.load(std::memory_order_relaxed);
    while (held > seen && !m_peakBytes.compare_exchange_weak(seen, held, std::memory_order_relaxed)) {
    }
}

void CLinkBudget::NoteBacklog(bool peak)
{
    // Each part read once for all three: a post does this every time.
    const std::int64_t queued = QueuedBytes();
    const std::int64_t held = queued + m_waitingBytes.load();
    if (peak)
        RaisePeak(held);
    // What peers given up keep is no backlog: it stays while they stand still.
    m_drain.Backlog(held - m_parkedBytes.load());
    UpdateBehind(queued);
}

bool CLinkBudget::Drained() const
{
    return m_queuedItems.load() == 0 && m_waitingItems.load() == m_parkedItems.load();
}

void CLinkBudget::NoteDrained()
{
    m_drain.Drained(NowMs());
}

CLinkBudget::Release CLinkBudget::DueRelease()
{
    return m_drain.Due(Drained(), QueuedBytes() + m_waitingBytes.load() - m_parkedBytes.load(), NowMs());
}

void CLinkBudget::UpdateBehind()
{
    UpdateBehind(QueuedBytes());
}

void CLinkBudget::UpdateBehind(std::int64_t queued)
{
    const bool was = m_behind.load(std::memory_order_relaxed);
    const std::int64_t before = m_queuePastMarkMs.load(std::memory_order_relaxed);
    std::int64_t since = before;
    // Behind at once only when the queue keeps no more than kBehindRoomBytes
    // of its room: a reader that pauses for less, and takes it in time, is not.
    const std::int64_t atOnce = QueueRoom() - link_queue::kBehindRoomBytes;
    const bool behind = BacklogMark::Passed(was, queued, atOnce, since, [this] { return NowMs(); });
    // Posters and the send thread update it at once: the first to mark the
    // time keeps it, and a stale answer is set right by the next update.
    if (since != before) {
        std::int64_t expected = before;
        m_queuePastMarkMs.compare_exchange_strong(expected, since, std::memory_order_relaxed);
    }
    if (behind != was)
        m_behind.store(behind, std::memory_order_relaxed);
}
