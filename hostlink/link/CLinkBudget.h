// CLinkBudget: what the link holds for its peers, counted in the memory of
// the messages (CLinkMessage::Held), in two parts with bounds of their own:
// the messages queued for the send thread (the posts of every peer, until
// their batch is sent) and those that wait in the outboxes of peers that
// stopped reading. A message is held once however many outboxes wait for it,
// and counted once: in the queued part until its batch is sent, then in the
// waiting part while an outbox holds it. What waits for a stalled peer never
// takes the room of the queue, so it never makes the readers' messages be
// refused. Beside the parts it keeps the memory the link's messages hold
// (each once, from their making until their last holder lets them go) and
// its peak, whether the link is behind (its queue past the mark too long) and
// when memory goes back. The queue's room lends the kept buffers of sent
// messages what they hold past their own bound (IPoolLender): counted in
// the queued part, so the link's total holds, but no backlog of messages.
//
// Threads and exactness. The queued part and the held memory change from any
// thread, one atomic step each: exact, and never past their bounds. The
// waiting part and the parked messages change only under the sender's send
// lock (any thread reads them): exact. The peak is the most the held memory
// was at any of its changes. Behind and the moment memory goes back are
// updated by whoever changes the queue: a late update may leave them a step
// behind, set right by the next.
#pragma once

#include "foundation/thread/IPoolLender.h"
#include "hostlink/link/LinkBounds.h"
#include "hostlink/link/LinkMessage.h"

#include <atomic>
#include <cstdint>
#include <span>

class IClock;

class CLinkBudget final : public IPoolLender, private LinkBounds
{
public:
    // `clock` (null: the system's) is the link's one clock, read for every
    // time-out and mark.
    explicit CLinkBudget(const IClock* clock = nullptr) : m_clock(clock) {}
    CLinkBudget(const CLinkBudget&) = delete;
    CLinkBudget& operator=(const CLinkBudget&) = delete;

    void SetClock(const IClock* clock) { m_clock = clock; }
    std::int64_t NowMs() const;
    // The queue's bounds; what waits in the outboxes stays within them too
    // (and within kMaxWaitingTotalBytes).
    void SetLimits(std::int64_t bytes, int items);
    // The most bytes that may wait for one stalled peer.
    std::int64_t MaxWaitingBytesOfOne() const;

    // ---- the queued part (any thread) ----
    // Counts `items` messages of `bytes` in all as queued when they fit its
    // bounds, in one step each, so that posters never pass them together;
    // false (nothing counted) when not. What waits past the waiting part's
    // bound (messages stalled peers hold the start of) narrows the queue's:
    // the two parts together never pass the sum of their bounds. What it
    // admits is counted as the memory the messages hold too, on the same
    // line: their making follows what they hold (CLinkMessage::CMadeTogether).
    bool Reserve(std::int64_t bytes, int items);
    // The queue's bound in bytes: a message larger than it is never admitted,
    // however far the link drains.
    std::int64_t MaxQueuedBytes() const { return m_maxQueuedBytes.load(); }
    // A message counted as `counted` holds `held` now (its buffer was filled).
    void Recount(std::int64_t counted, std::int64_t held);
    // Uncounts queued messages that never came to be sent (refused, dropped
    // by a stop).
    void Unqueue(std::int64_t bytes, int items);
    // Counts a message the bounds refused; the first since the link last
    // drained is logged ("send queue full").
    void NoteRefused();
    // The kept buffers' loan, out of the queue's room as Reserve admits
    // messages (no items; none of the backlog), and its repayment.
    bool Lend(std::size_t bytes) noexcept override;
    void Repay(std::size_t bytes) noexcept override;
    std::int64_t LentBytes() const { return m_lentBytes.load(std::memory_order_relaxed); }

    // ---- what waits in the outboxes (under the send lock) ----
    // Whether `message` may wait for one more peer within the waiting part's
    // bound: always when an outbox holds it already (it is held once).
    bool FitsWaiting(const CLinkMessage& message) const;
    // An outbox takes `message`, or lets it go: the first counts it in the
    // waiting part (once its batch is sent), the last uncounts it.
    void Wait(const CLinkMessage& message);
    void Unwait(const CLinkMessage& message);
    // Its peer, given up, keeps `message` (the one it stopped in) as long as
    // it stands still, or no longer: a message only peers given up keep is
    // parked, and the link counts as drained with only such messages left.
    void Park(const CLinkMessage& message);
    void Unpark(const CLinkMessage& message);
    // A batch of queued messages was sent (or dropped), the queued part
    // uncounted once for them all: a shared value leaves it once every entry
    // of it is (one for each target it was queued for), and is counted in
    // the waiting part when an outbox holds it; a message of its own leaves
    // it at once (it has one entry).
    void SentAll(std::span<const CQueuedMessage> messages);

    // ---- the messages' memory (any thread) ----
    // A message the link made, and one that went.
    void Made(std::int64_t held);
    void Freed(std::int64_t held);

    // "Behind": the messages queued for the send thread (not those in
    // outboxes) past the backlog mark (BacklogMark).
    void UpdateBehind();
    bool Behind() const { return m_behind.load(std::memory_order_relaxed); }

    // Send thread, idle: whether the memory the link held goes back now, later
    // (the link drained but has not stayed empty long enough) or not.
    enum class Release
    {
        kNone,
        kLater,
        kNow,
    };
    Release DueRelease();

    // Both parts: messages counted and the memory they hold.
    int Items() const { return m_queuedItems.load() + m_waitingItems.load(); }
    // The messages queued (the kept buffers' loan not counted).
    std::int64_t QueuedBytes() const { return m_queuedBytes.load() - LentBytes(); }
    std::int64_t WaitingBytes() const { return m_waitingBytes.load(); }
    int WaitingItems() const { return m_waitingItems.load(); }
    // The memory the link's messages hold now, and the most they held since
    // the budget was made.
    std::int64_t HeldBytes() const { return m_heldBytes.load(); }
    std::int64_t PeakBytes() const { return m_peakBytes.load(); }

private:
    // Parked: only peers given up keep it.
    static bool Parked(const CLinkMessage& message);
    void Parking(const CLinkMessage& message, bool was);
    void CountWaiting(std::int64_t bytes, int items);
    // SentAll's change of a shared value's holders: the bytes and entries it takes
    // off the queued part (left to the caller to uncount).
    void LeaveQueue(const CLinkMessage& message, std::int64_t& bytes, int& items);
    // Once only parked messages are left: memory is due to go back after a
    // backlog, and a full link's drain is told.
    bool Drained() const;
    void NoteDrained();
    void NoteBacklog();
    // Counts `bytes` more in the queued part when they fit its bound (what
    // waits past the waiting part's bound narrowing it): false when not.
    bool AdmitBytes(std::int64_t bytes);

    // Laid out by who writes what: each post counts itself on the first
    // line (what it queues, the memory it holds, their marks), which the
    // send thread uncounts once a batch; the bounds are read-mostly; what
    // waits and when memory goes back change only while peers stall or the
    // link drains. A post meets the send thread on one line.
    alignas(64) std::atomic<std::int64_t> m_queuedBytes{0};
    std::atomic<std::int64_t> m_heldBytes{0};
    std::atomic<std::int64_t> m_peakBytes{0};
    std::atomic<int> m_queuedItems{0};
    std::atomic<bool> m_behind{false};
    std::atomic<std::int64_t> m_queuePastMarkMs{-1}; // since when the queue is past the mark (-1: not)
    std::atomic<std::int64_t> m_lentBytes{0};        // of the queued part: the kept buffers' loan
    // The most counted since memory was last given back; set when the link
    // emptied after holding kReleaseAfterBytes (the send thread gives it back).
    std::atomic<std::int64_t> m_peakSinceRelease{0};

    alignas(64) const IClock* m_clock;
    std::atomic<std::int64_t> m_maxQueuedBytes{kMaxQueuedBytes};
    std::atomic<int> m_maxQueuedItems{kMaxQueuedItems};
    std::atomic<std::int64_t> m_maxWaitingBytes{kMaxWaitingTotalBytes};

    alignas(64) std::atomic<std::int64_t> m_waitingBytes{0};
    std::atomic<int> m_waitingItems{0};
    std::atomic<std::int64_t> m_parkedBytes{0}; // of the waiting part
    std::atomic<int> m_parkedItems{0};
    std::atomic<bool> m_releaseDue{false};
    std::atomic<std::int64_t> m_drainedAtMs{0}; // when the link last emptied
    std::atomic<std::int64_t> m_droppedWhileFull{0};
    std::atomic<bool> m_fullLogged{false};
};
