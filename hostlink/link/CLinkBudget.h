// CLinkBudget: what the link holds for its peers, counted in the memory of
// its messages (CLinkMessage::Held), in parts with bounds of their own:
// the messages queued for the send thread (the posts of every peer, until
// their batch is sent) and those that wait in the outboxes of peers that
// stopped reading, and of what waits among them for peers being made whole
// alone, the make-good's room (link_mend), counted apart. A message is held
// once however many outboxes wait for it, and counted once: in the queued
// part until its batch is sent, then in the waiting part while an outbox
// holds it. What waits for a stalled peer within its bound never takes the
// room of the queue, and what makes a peer whole never takes the room of
// what waits for the others: it takes the queue's. The queue's room also lends the kept
// buffers of sent messages what they hold past their own bound (IPoolLender,
// out of the same count, so that a post and a loan never pass the bound
// together), but no backlog of messages.
//
// The counts change only in the budget's own functions, each given what
// came or went: Admit (a poster's admission, which only CLinkPoster can make)
// and Withdraw (its undo), Sent (a batch the send thread let go), Wait,
// Unwait, Park and Unpark (an outbox's message). Threads: the queued part
// from any thread, one atomic step each, exact and never past its bound; the
// waiting part under the sender's send lock (read by any thread).
#pragma once

#include "foundation/thread/IPoolLender.h"
#include "hostlink/link/BacklogMark.h"
#include "hostlink/link/CLinkDrain.h"
#include "hostlink/wire/LinkPromise.h"

#include <atomic>
#include <cstdint>

namespace link_queue {

// Bounds of the messages queued for the send thread, the posts for every
// peer, in bytes of the memory they hold (CLinkMessage::Held: the value and
// what it keeps beside its buffer counted with it) and in messages. A message
// beyond them is dropped, counted and logged ("send queue full"). The queue
// takes a state the size of the largest packet a quote server may send
// (16 MiB) when it is empty.
inline constexpr std::int64_t kMaxQueuedBytes = 16ll << 20;
inline constexpr int kMaxQueuedItems = 50000;
// The queue is behind at once (BacklogMark) when it keeps no more than this of
// its bound (as it is now, CLinkBudget::QueueRoom): a piece of a market's snapshot or finance (as large as
// the link promises a poster it may be), posted before the posters see it behind, still fits.
inline constexpr std::int64_t kBehindRoomBytes = link_promise::kPieceBytes;
// The pieces of a large market's snapshot or finance (each within
// kBehindRoomBytes) go only while the queue holds no more than this, so that
// however fast they are posted and however slowly the send thread takes them,
// they never take the queue past link_congestion::kCongestedAtOnceBytes: a
// service's frame posted meanwhile finds the rest of the bound.
inline constexpr std::int64_t kPieceMarkBytes = link_congestion::kCongestedAtOnceBytes - kBehindRoomBytes;

// What the link promises a poster (hostlink/wire/LinkPromise.h), kept by the
// bounds above: a service's frame finds its room beside a reader's burst, and
// a piece posted while the queue takes one keeps it within the burst's room.
static_assert(link_promise::kFrameBytes <= kMaxQueuedBytes - link_congestion::kCongestedAtOnceBytes,
              "a service's frame finds its room in the queue beside a reader's burst");
static_assert(link_promise::kPieceBytes <= link_congestion::kCongestedAtOnceBytes - kPieceMarkBytes,
              "a piece posted while the queue takes one keeps it within the burst's room");

} // namespace link_queue

namespace link_mend {

// The most bytes the link may hold for the peers being made whole alone, all
// of them together: the messages sent to them by name while they are
// (CPeerSignals::Slot::MakesWhole: their make-goods' pieces and states), each
// counted from its post until it has left the link, queued or waiting in
// their outboxes; as much as one peer may be behind by a burst without being
// congested, room for a piece beside what its socket did not take yet. A
// make-good asks the link whether it takes its next message (PeerTakes)
// within it. A message finds its room at its post or is no part of it: one
// larger than the whole room, or one that finds it full, is a message to its
// peer as any other, under the queue's and the waiting part's bounds. So the
// room never holds more, whatever waits in it: it is counted apart from what
// waits for the peers that stopped reading, whose bound (link_waiting) it
// never narrows (a host that pauses while a peer joins holds as much as it
// would alone), and the queue gives up what of it waits in outboxes, never
// more than the room, so that the link's total holds and what is left of the
// queue always takes a service's frame (link_promise::kFrameBytes).
inline constexpr std::int64_t kMakeGoodBytes = link_congestion::kCongestedAtOnceBytes;
static_assert(link_promise::kFrameBytes <= link_queue::kMaxQueuedBytes - kMakeGoodBytes,
              "a service's frame finds its room in the queue beside what makes peers whole");
static_assert(link_promise::kPieceBytes <= kMakeGoodBytes, "a piece finds its room in the make-good's");

} // namespace link_mend

namespace link_waiting {

// The most bytes that may wait for one stalled peer, and for all of them
// together; beyond them its messages are dropped with their lines. What waits
// for stalled peers has bounds of its own, apart from the queue's, so that it
// takes no room of the peers that read; only the messages stalled peers hold
// the start of may take it past them, and the queue gives up what they take
// past (the link's total holds). A message that waits for several peers is
// held, and counted, once. Smaller than the queue: what does not fit is made
// whole once the peer reads again. A paused peer's quote records wait
// conflated (CPeerOutbox), within about twice its markets' whole state besides
// the message it holds the start of: for a market of 5,000 stocks (3.3 MB
// whole) and frames of 2 MB, some 8.7 MB, so that a host pausing 200 ms at a
// time at 100,000 updates a second loses nothing.
inline constexpr std::int64_t kMaxWaitingBytes = 9ll << 20;
inline constexpr std::int64_t kMaxWaitingTotalBytes = 9ll << 20;
static_assert(kMaxWaitingBytes <= kMaxWaitingTotalBytes, "the bound of one peer within the bound of all");

} // namespace link_waiting

class CLinkBatch;
class CLinkMessage;
class CLinkPoster;
class IClock;

class CLinkBudget final : public IPoolLender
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
    // (and within link_waiting::kMaxWaitingTotalBytes). Set before the link
    // takes messages.
    void SetLimits(std::int64_t bytes, int items);
    // The most bytes that may wait for one stalled peer.
    std::int64_t MaxWaitingBytesOfOne() const;
    // The queue's bound in bytes: a message that holds more is never
    // admitted, however far the link drains.
    std::int64_t MaxQueuedBytes() const { return m_maxQueuedBytes.load(); }

    // ---- the queued part (any thread) ----
    // What a poster asks the queue to hold: `items` entries of messages that
    // hold `bytes` in all, `makeGood` of them in the make-good's room
    // (link_mend). Made only by the poster, so that nothing else admits a
    // message.
    class Admission
    {
    public:
        std::int64_t Bytes() const { return m_bytes; }
        int Items() const { return m_items; }
        std::int64_t MakeGood() const { return m_makeGood; }

    private:
        friend class CLinkPoster;
        Admission(std::int64_t bytes, int items, std::int64_t makeGood)
            : m_bytes(bytes), m_items(items), m_makeGood(makeGood)
        {}
        std::int64_t m_bytes;
        int m_items;
        std::int64_t m_makeGood;
    };
    // Counts `admission` as queued (and its make-good's part in that room)
    // when it fits the bounds, in one step each, so that posters never pass
    // them together; false (nothing counted) when not. What waits past the
    // waiting part's bound (messages stalled peers hold the start of) narrows
    // the queue's: the two parts together never pass the sum of their bounds.
    bool Admit(const Admission& admission);
    // Whether the make-good's room takes `bytes` more now (they fit within
    // link_mend::kMakeGoodBytes with what it holds).
    bool MakeGoodFits(std::int64_t bytes) const
    {
        return m_makeGoodBytes.load(std::memory_order_relaxed) + bytes <= link_mend::kMakeGoodBytes;
    }
    // Uncounts an admission whose messages never came to be queued.
    void Withdraw(const Admission& admission);
    // A post the bounds refused: counted, the first since the link last
    // drained logged ("send queue full").
    void NoteRefused();
    // Send thread: a batch of queued entries was sent or dropped, the queued
    // part uncounted once for them all: a shared value leaves it once every
    // entry of it did (one for each target it was queued for), counted in the
    // waiting part then when an outbox holds it.
    void Sent(const CLinkBatch& batch);
    // The kept buffers' loan, out of the queue's room as Admit admits
    // messages (no items; no backlog), and its repayment.
    bool Lend(std::size_t bytes) noexcept override;
    void Repay(std::size_t bytes) noexcept override;
    std::int64_t LentBytes() const { return m_lentBytes.load(std::memory_order_relaxed); }

    // ---- what waits in the outboxes (under the send lock) ----
    // Whether `message` may wait for one more peer within its room: always
    // when an outbox holds it already (it is held once) or it is in the
    // make-good's room (counted there from its post), else within the
    // waiting part's bound, what waits in the make-good's room not counted.
    bool FitsWaiting(const CLinkMessage& message) const;
    // An outbox takes `message`, or lets it go: the first counts it in the
    // waiting part (once its queue entries are sent; in the make-good's room
    // too when it is of it, CLinkMessage::Holders::makesWhole); the last
    // uncounts it.
    void Wait(const CLinkMessage& message);
    void Unwait(const CLinkMessage& message);
    // Whether a peer's make-good may send a message of `bytes` now, as far
    // as its room goes: within the make-good's room with what it holds (what
    // the message will hold there: its value and its bytes, in a buffer of
    // their size). One larger than the whole room (a state as large as a
    // market's code table) is no part of it: it goes as any message to its
    // peer, alone, while nothing waits in the link and the room is empty, and
    // what of it waits for the peer waits beside what waits for the others.
    bool MakeGoodTakes(std::int64_t bytes) const;
    // Its peer, given up, keeps `message` (the one it stopped in) as long as
    // it stands still, or no longer: a message only peers given up keep is
    // parked, and the link counts as drained with only such messages left.
    void Park(const CLinkMessage& message);
    void Unpark(const CLinkMessage& message);

    // "Behind": the messages queued for the send thread (not those in
    // outboxes) past the backlog mark for the time, or with no more than
    // link_queue::kBehindRoomBytes of the queue's room left (QueueRoom, as
    // it is now: the posters see it behind before it refuses; BacklogMark).
    void UpdateBehind();
    bool Behind() const { return m_behind.load(std::memory_order_relaxed); }
    // Whether the queue takes a piece of a large market's state now: it
    // holds no more than link_queue::kPieceMarkBytes of messages.
    bool TakesPiece() const { return QueuedBytes() <= link_queue::kPieceMarkBytes; }

    // Send thread, idle: whether the memory the link held goes back now,
    // later or not (CLinkDrain).
    using Release = CLinkDrain::Release;
    Release DueRelease();

    // Both parts: entries and messages counted.
    int Items() const { return m_queuedItems.load() + m_waitingItems.load(); }
    // The messages queued (the kept buffers' loan not counted).
    std::int64_t QueuedBytes() const { return m_queuedBytes.load() - LentBytes(); }
    std::int64_t WaitingBytes() const { return m_waitingBytes.load(); }
    // What the make-good's room holds (link_mend): queued, or waiting in
    // outboxes (which part of the waiting part it is).
    std::int64_t MakeGoodBytes() const { return m_makeGoodBytes.load(); }
    std::int64_t MakeGoodWaitingBytes() const { return m_makeGoodWaitingBytes.load(); }
    // The queue's bound now: what is left of link_queue::kMaxQueuedBytes once
    // it gave up what of the make-good's room waits in outboxes and what
    // waits for stalled peers past the waiting part's bound (messages they
    // hold the start of), so that the link's parts never pass the sum of
    // their bounds. Kept as the parts change (one load for a post).
    std::int64_t QueueRoom() const { return m_queueRoom.load(); }
    int WaitingItems() const { return m_waitingItems.load(); }
    // The memory the link's messages hold now (both parts: every message is
    // in one), and the most they held since the budget was made.
    std::int64_t HeldBytes() const { return QueuedBytes() + WaitingBytes(); }
    std::int64_t PeakBytes() const { return m_peakBytes.load(); }

private:
    // Parked: only peers given up keep it.
    static bool Parked(const CLinkMessage& message);
    void Parking(const CLinkMessage& message, bool was);
    // `bytes` more (or fewer) wait, of `items` messages, in the make-good's
    // room when `makesWhole`; `arrived`: new to the link (or gone from it),
    // not moved from (or to) the queue, so the room counts them too.
    void CountWaiting(std::int64_t bytes, int items, bool makesWhole, bool arrived);
    // The queue's room again, after a part it gives up changed.
    void UpdateQueueRoom();
    void Unqueue(std::int64_t bytes, int items);
    // Once only parked messages are left: memory is due to go back after a
    // backlog, and a full link's drain is told.
    bool Drained() const;
    void NoteDrained();
    // Messages came: the backlog noted (and the `peak`, to what the link
    // holds now), and whether the queue is behind.
    void NoteBacklog(bool peak);
    void RaisePeak(std::int64_t held);
    // UpdateBehind, the queue holding `queued` bytes of messages.
    void UpdateBehind(std::int64_t queued);
    // Counts `bytes` more in the queued part when they fit its bound (what
    // waits past the waiting part's bound narrowing it): false when not.
    bool AdmitBytes(std::int64_t bytes);
    // Counts `bytes` more in the make-good's room when they fit: false when not.
    bool AdmitMakeGood(std::int64_t bytes);

    // Laid out by who writes what: each post counts itself on the first
    // line, which the send thread uncounts once a batch; the bounds are
    // read-mostly; what waits changes only while peers stall.
    alignas(64) std::atomic<std::int64_t> m_queuedBytes{0};
    std::atomic<std::int64_t> m_peakBytes{0};
    std::atomic<int> m_queuedItems{0};
    std::atomic<bool> m_behind{false};
    std::atomic<std::int64_t> m_queuePastMarkMs{-1}; // since when the queue is past the mark (-1: not)
    std::atomic<std::int64_t> m_lentBytes{0};        // of the queued part: the kept buffers' loan

    alignas(64) const IClock* m_clock;
    std::atomic<std::int64_t> m_queueRoom{link_queue::kMaxQueuedBytes}; // QueueRoom
    std::atomic<std::int64_t> m_maxQueuedBytes{link_queue::kMaxQueuedBytes};
    std::atomic<int> m_maxQueuedItems{link_queue::kMaxQueuedItems};
    std::atomic<std::int64_t> m_maxWaitingBytes{link_waiting::kMaxWaitingTotalBytes};

    alignas(64) std::atomic<std::int64_t> m_waitingBytes{0};
    std::atomic<int> m_waitingItems{0};
    std::atomic<std::int64_t> m_makeGoodBytes{0};        // the make-good's room, queued or waiting
    std::atomic<std::int64_t> m_makeGoodWaitingBytes{0}; // of the waiting part: the make-good's room
    std::atomic<std::int64_t> m_parkedBytes{0};          // of the waiting part
    std::atomic<int> m_parkedItems{0};
    CLinkDrain m_drain;
};
