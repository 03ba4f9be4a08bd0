// CLinkBudget: what the link holds for its peers, counted in the memory of
// the messages' buffers, in two parts with bounds of their own: the messages
// queued for the send thread (the posts of every peer) and the copies waiting
// in the outboxes of peers that stopped reading. What waits for a stalled peer
// never takes the room of the queue, so it never makes the readers' messages
// be refused. It keeps the bounds, the peaks, whether the link is behind (its
// queue past the mark too long) and when memory goes back. Lock-free:
// posters, the send thread and readers of the counts change and read it at once.
#pragma once

#include "hostlink/LinkBounds.h"

#include <atomic>
#include <cstdint>

class IClock;

class CLinkBudget : private LinkBounds
{
public:
    // `clock` (null: the system's) is read for the marks' durations.
    explicit CLinkBudget(const IClock* clock = nullptr) : m_clock(clock) {}
    CLinkBudget(const CLinkBudget&) = delete;
    CLinkBudget& operator=(const CLinkBudget&) = delete;

    void SetClock(const IClock* clock) { m_clock = clock; }
    // The queue's bounds; what waits in the outboxes stays within them too
    // (and within kMaxWaitingTotalBytes).
    void SetLimits(std::int64_t bytes, int items)
    {
        m_maxBytes.store(bytes);
        m_maxItems.store(items);
        m_maxWaitingBytes.store(bytes < kMaxWaitingTotalBytes ? bytes : kMaxWaitingTotalBytes);
        m_maxWaitingItems.store(items);
    }
    // The most bytes that may wait for one stalled peer.
    std::int64_t MaxWaitingBytesOfOne() const
    {
        const std::int64_t all = m_maxWaitingBytes.load();
        return all < kMaxWaitingBytes ? all : kMaxWaitingBytes;
    }
    std::int64_t NowMs() const;

    // The two parts of what the link holds.
    enum class Part
    {
        kQueued,  // posted, for the send thread
        kWaiting, // copies in the outboxes of stalled peers
    };
    // Counts `items` messages of `bytes` in all as held in `part` when they
    // fit its bounds, in one step each, so that posters and the send thread
    // together never pass them; false (nothing counted) when not.
    bool Reserve(std::int64_t bytes, int items, Part part = Part::kQueued);
    // Counts them whatever the bounds: a message the link must keep (one a
    // peer holds the start of) passes them by its own size at most.
    void Count(std::int64_t bytes, int items, Part part = Part::kQueued);
    // A message counted as `counted` holds `held` now (its buffer was filled).
    void Recount(std::int64_t counted, std::int64_t held, Part part = Part::kQueued);
    // Uncounts `items` messages the queue held, `bytes` in all; once the link
    // holds nothing after a backlog of kReleaseAfterBytes, memory is due to
    // go back. A drain after refusals is logged with their count.
    void Unqueue(std::int64_t bytes, int items);
    // The same for messages that waited in an outbox.
    void Unwait(std::int64_t bytes, int items);
    // Counts a message the bounds refused; the first since the link last
    // drained is logged ("send queue full").
    void NoteRefused();
    // Held messages of peers given up (the one each stopped in) being parked
    // (positive) or taken out: they wait as long as the peer stands still,
    // and the link counts as drained with only them left.
    void NoteParked(std::int64_t bytes, int items);

    // "Behind": the messages queued for the send thread (not those in
    // outboxes) past kCongestedOnBytes for kCongestedAfterMs, or past
    // kCongestedAtOnceBytes, until they fall to kCongestedOffBytes.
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

    // Both parts.
    std::int64_t Bytes() const { return m_bytes.load() + m_waitingBytes.load(); }
    int Items() const { return m_items.load() + m_waitingItems.load(); }
    std::int64_t QueuedBytes() const { return m_bytes.load(); }
    std::int64_t WaitingBytes() const { return m_waitingBytes.load(); }
    int WaitingItems() const { return m_waitingItems.load(); }
    std::int64_t PeakBytes() const { return m_peakBytes.load(); }

private:
    // Marks that the link holds more: the peaks, and "behind" past its mark.
    void NoteHeld();
    // Whether nothing but parked messages is left.
    bool Drained() const;
    // Once only parked messages are left: memory is due to go back after a
    // backlog, and a full link's drain is told.
    void NoteDrained();

    const IClock* m_clock;
    std::atomic<std::int64_t> m_maxBytes{kMaxQueuedBytes};
    std::atomic<int> m_maxItems{kMaxQueuedItems};
    std::atomic<std::int64_t> m_maxWaitingBytes{kMaxWaitingTotalBytes};
    std::atomic<int> m_maxWaitingItems{kMaxQueuedItems};
    std::atomic<std::int64_t> m_bytes{0}; // of the queue
    std::atomic<int> m_items{0};
    std::atomic<std::int64_t> m_waitingBytes{0}; // of every outbox
    std::atomic<int> m_waitingItems{0};
    std::atomic<std::int64_t> m_parkedBytes{0}; // of peers given up
    std::atomic<int> m_parkedItems{0};
    std::atomic<std::int64_t> m_peakBytes{0};
    std::atomic<bool> m_behind{false};
    std::atomic<std::int64_t> m_queuePastMarkMs{-1}; // since when the queue is past the mark (-1: not)
    // The most bytes held since memory was last given back; set when the link
    // emptied after holding kReleaseAfterBytes (the send thread gives it back).
    std::atomic<std::int64_t> m_peakSinceRelease{0};
    std::atomic<bool> m_releaseDue{false};
    std::atomic<std::int64_t> m_drainedAtMs{0}; // when the link last emptied
    std::atomic<std::int64_t> m_droppedWhileFull{0};
    std::atomic<bool> m_fullLogged{false};
};
