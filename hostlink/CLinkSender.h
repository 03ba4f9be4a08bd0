// CLinkSender: the link's sending half. Posters queue messages for the send
// thread (or write a large one themselves when nothing is queued before it);
// the send thread writes them to the peers the table lists. Every way of
// sending goes through one routing rule (RouteTo) and one write (Write). What
// the link holds is counted in the memory of its buffers and bounded; a peer
// that stops reading gets an outbox of its own (its messages wait for it, in
// order, while the others are served), is congested once too much waited for
// it too long, and is given up after kStallGiveUpMs, what it lost being told
// once it reads again. Message buffers are kept for reuse within a cap.
//
// Locks: m_sendMutex (the send state: the send thread holds it while it
// sends, a poster while it writes at once) is taken before the peers' locks
// (CLinkPeers); the counts are atomics any thread changes.
#pragma once

#include "foundation/core/CMutex.h"
#include "foundation/core/ThreadAnnotations.h"
#include "foundation/thread/CThreadMark.h"
#include "foundation/thread/CWorkItemPool.h"
#include "hostlink/CLinkPeers.h"
#include "hostlink/LinkBounds.h"
#include "hostlink/PeerTable.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CDataThread;
class CDataWnd;
class IClock;
namespace platform {
class MessageSender;
} // namespace platform

class CLinkSender : private LinkBounds
{
public:
    // Bounds of one batch of the send thread: items and bytes (the item that
    // crosses it still goes).
    static constexpr std::size_t kBatchItems = 512;
    static constexpr std::size_t kBatchBytes = 1u << 20;
    // The item type that only wakes the send thread to serve the stalled peers.
    static constexpr int kWakeOnly = -2;

    // `sendThread` takes the queued messages, `mainThread` the link's events;
    // `started` is the link's started flag. All outlive the sender.
    CLinkSender(CLinkPeers& peers, CDataThread& sendThread, CDataWnd& mainThread,
                const std::atomic<int>& started);
    ~CLinkSender();
    CLinkSender(const CLinkSender&) = delete;
    CLinkSender& operator=(const CLinkSender&) = delete;

    // ---- settings (CProcComm's) ----
    void SetClock(IClock* clock) { m_clock = clock; }
    void SetSendTimeout(int ms)
    {
        m_sendTimeoutMs.store(ms > 0 && ms < kSendTimeoutMs ? ms : kSendTimeoutMs);
    }
    void SetSendBuffer(int bytes) TP_EXCLUDES(m_sendMutex);
    void SetQueueLimits(std::int64_t bytes, int items)
    {
        m_maxQueuedBytes.store(bytes);
        m_maxQueuedItems.store(items);
    }

    // ---- counts (CProcComm's) ----
    std::int64_t DroppedMessages() const { return m_dropped.load(); }
    std::int64_t StalledSends() const { return m_stalledSends.load(); }
    int WaitingMessages() const { return m_waitingItems.load(); }
    std::int64_t PeakQueuedBytes() const { return m_peakQueuedBytes.load(); }
    std::int64_t LostMessages() const { return m_lostMessages.load(); }
    std::int64_t SocketWrites() const { return m_socketWrites.load(); }
    int QueuedMessages() const { return m_queuedItems.load(); }
    std::int64_t SentAtOnce() const { return m_sentAtOnce.load(); }
    std::size_t KeptBuffers() const { return m_itemPool.Count(); }
    std::size_t KeptBufferBytes() const { return m_itemPool.KeptBytes(); }
    bool Congested() const;
    bool PeerCongested(int slot) const;

    // ---- posts (CProcComm::PostToSendThread); any thread ----
    int Post(int target, std::string_view message);
    int PostOwned(int target, std::string&& bytes);
    int PostAll(int target, std::span<std::string> messages);

    // ---- the send thread's side ----
    // Marks the calling thread as the send thread.
    void MarkSendThread() { m_sendThread.Mark(); }
    // Send thread: delivers several messages for one target in order,
    // gathering them for each slot into as few writes as the socket takes
    // (for -1, slot by slot); 0 for a target outside -1..31, else 1.
    int SendMessages(int target, std::span<const std::string_view> messages) TP_EXCLUDES(m_sendMutex);
    // True while messages wait for stalled peers or losses wait to be told.
    bool NeedsService() const { return m_waitingItems.load() != 0 || m_anyLost.load(); }
    // Send thread: writes what waits for each stalled peer as far as it takes
    // it now and tells the losses of peers that read again; true while any
    // still wait.
    bool ServeStalledNow() TP_EXCLUDES(m_sendMutex);
    // Send thread, idle: whether the memory the link held goes back now
    // (kNow: the kept send buffers are trimmed to kKeptAfterDrainBytes
    // already, the caller does the rest), later (kLater) or not (kNone).
    enum class Release
    {
        kNone,
        kLater,
        kNow,
    };
    Release DueRelease();
    // The link behind: the messages queued for the send thread past the mark
    // for kCongestedAfterMs. From the posters' and the send thread's side.
    void UpdateLinkBehind();
    // Messages left unsent by a stop: counted here, told by the stop.
    void DropAtStop(std::int64_t count) { m_droppedAtStop.fetch_add(count); }
    std::int64_t TakeDroppedAtStop() { return m_droppedAtStop.exchange(0); }
    // Uncounts messages the link held (queued or waiting), `held` being
    // the memory they were counted for.
    void Unqueue(std::int64_t held, int items = 1);
    // Hands sent messages' items back for later messages; `items` ends empty.
    void GiveBack(std::vector<WorkItemPtr>& items) { m_itemPool.GiveAll(items); }
    // The memory a message held by the link counts for: its buffer's.
    static std::int64_t HeldBy(const WorkItem& item)
    {
        return static_cast<std::int64_t>(item.bytes.capacity());
    }
    // Start: the send state of a new link (nothing waits, no drop runs, the
    // send table unread).
    void Reset() TP_EXCLUDES(m_sendMutex);
    // The send thread's end: what waits is dropped (told by the stop), the
    // connections closed and the drop runs told.
    void Finish() TP_EXCLUDES(m_sendMutex);

private:
    // ---- the send path ----
    // The send thread's sends and a poster's write at once go one way: every
    // slot of the target, in order, is routed by RouteTo (the table it is
    // read from, whether the slot is listed, slot 0 and the host, a peer
    // skipped after a stall) and written by Write. They differ in what they
    // wait for: kQueued (the send thread) waits for the table's lock and for
    // each peer, and drops with its line what cannot go; kAtOnce (a poster)
    // waits for nothing and writes only where a peer takes the message at
    // once, leaving every other case to the send thread, which applies the
    // same rules to it.
    enum class SendMode
    {
        kQueued,
        kAtOnce,
    };
    // Whether `slot` is one of the slots of `target` (every other slot for -1).
    static bool SlotOf(int target, int slot, int own) { return target == -1 ? slot != own : slot == target; }
    // The send thread's delivery of messages to the slots of `target`, slot by slot.
    void Deliver(int target, std::span<const std::string_view> messages) TP_REQUIRES(m_sendMutex);
    // How many of the messages from the first were dealt with (at least one).
    std::size_t SendSome(int slot, bool byName, std::span<const std::string_view> messages)
        TP_REQUIRES(m_sendMutex);
    // A poster's write of one message to one slot at once: kWritten (written,
    // or it waits for the peer that stalled in its write), kDealt (nothing to
    // write: not listed, or dropped by the stop) or kLeft (the send thread's).
    enum class AtOnce
    {
        kWritten,
        kDealt,
        kLeft,
    };
    AtOnce WriteOne(int slot, bool byName, std::string_view message) TP_REQUIRES(m_sendMutex);
    // What the peer rules make of a send to one slot (`byName`: the message's
    // target, not every other slot; `message`: the first one).
    // kWrite names the peer to write to (the host's own window when another
    // process holds slot 0) and whether the table was read just now. `again`
    // reads the table again first (a write found it stale).
    struct Route
    {
        enum Kind
        {
            kSkip,   // not listed: nothing goes to it
            kDrop,   // dropped, its line written (kQueued)
            kNotNow, // left to the send thread (kAtOnce)
            kWait,   // the peer is stalled: the messages wait behind its others (kQueued)
            kWrite,
        } kind;
        PeerSlot peer{};
        bool fresh = false;
    };
    Route RouteTo(int slot, bool byName, std::string_view message, SendMode mode, bool again)
        TP_REQUIRES(m_sendMutex);
    // A peer rule's drop: kQueued writes its line (kDrop), kAtOnce leaves the
    // message to the send thread (kNotNow).
    Route Drop(int slot, const PeerSlot& peer, std::string_view message, SendMode mode,
               const std::string& reason) TP_REQUIRES(m_sendMutex);
    // What became of one delivery: a send on a table that may be stale gives
    // kStale for a window that is gone or not the peer's (nothing noted), so
    // that the caller reads the table again before the message is dropped.
    enum class Delivery
    {
        kDelivered,
        kDropped,
        kStale,
        kStalled, // the peer took nothing within the time-out: the rest waits for it
    };
    // The messages delivered (written whole) and what became of the one after
    // them, when there is one.
    struct Outcome
    {
        std::size_t delivered = 0;
        Delivery failed = Delivery::kDelivered;
    };
    // `timeoutMs`: the send time-out, or 0 for a stalled peer's retry, which
    // waits for nothing.
    Outcome Write(int slot, const PeerSlot& peer, std::span<const std::string_view> messages, bool mayBeStale,
                  int timeoutMs) TP_REQUIRES(m_sendMutex);
    // A poster's write of a message of kSendAtOnceBytes or more, when the
    // send thread is not sending and nothing is queued (so nothing posted
    // before it is still unsent): WriteOne to each slot of the target. True
    // when it was dealt with so (written to a peer at least; each slot left
    // gets a copy through the queue); false when it is to be queued whole.
    bool WriteAtOnce(int target, std::string_view message) TP_EXCLUDES(m_sendMutex);
    bool WriteAtOnceLocked(int target, std::string_view message) TP_REQUIRES(m_sendMutex);

    // ---- the send table ----
    // The table the sends work on, read again only when it may have changed
    // (a slot event, a scan that saw a change, an own registration, a failed
    // delivery, or kScanPeriodMs since the last read): kept when it was read
    // at the table's present generation within kScanPeriodMs (unless
    // `force`), else read from the shared memory (kFresh). When the table's
    // lock stays taken, kQueued keeps the last scan's copy for this once and
    // kAtOnce gives kNone.
    enum class TableRead
    {
        kFresh,
        kKept,
        kNone,
    };
    TableRead RefreshSendTable(bool force, SendMode mode) TP_REQUIRES(m_sendMutex)
        TP_EXCLUDES(m_peers.m_tableMutex);
    bool SendTableCurrent(std::int64_t now) const TP_REQUIRES(m_sendMutex);
    // The peers a message to every other slot reaches, from the send table.
    void NoteListedPeers() TP_REQUIRES(m_sendMutex);

    // ---- a stalled peer's messages ----
    // A copy of each message waits for the stalled peer in slot `slot`,
    // behind those already waiting; one beyond the bounds is dropped (Admit).
    void Hold(int slot, const PeerSlot& peer, std::span<const std::string_view> messages)
        TP_REQUIRES(m_sendMutex);
    // Writes what waits for each stalled peer as far as it takes it now; a
    // peer's messages that can no longer go (its window gone, the link
    // stopping) are dropped with their lines. True while any still wait.
    bool ServeStalled() TP_REQUIRES(m_sendMutex);
    // Drops what waits for one peer, each message with its line.
    void DropWaiting(int slot, const std::string& reason) TP_REQUIRES(m_sendMutex);
    // Drops what waits for every peer at the link's end (counted with the stop's).
    void DropAllWaiting() TP_REQUIRES(m_sendMutex);
    // A stalled peer that took nothing for kStallGiveUpMs: what waits for it
    // is dropped but the message it stopped in, and it stays congested.
    void GiveUp(int slot) TP_REQUIRES(m_sendMutex);
    // Uncounts `count` waiting messages of one slot from the front and hands them back.
    void ReleaseWaiting(int slot, std::size_t count) TP_REQUIRES(m_sendMutex);

    // ---- congestion, per peer, and the losses ----
    // The one rule of a peer's congestion (kCongestedOnBytes): from the
    // bytes waiting for it, how long they have been past the mark, and
    // whether it was given up.
    void UpdatePeerCongestion(int slot, std::int64_t now) TP_REQUIRES(m_sendMutex);
    // Reports each peer that lost messages and now reads again, its backlog
    // gone (kLinkPeerLost to the main thread); true while losses wait to be told.
    bool ReportLosses() TP_REQUIRES(m_sendMutex);
    // Notes that `slot` (-1: every peer a message to every other slot
    // reaches) lost `message`, by what it costs that peer.
    void NoteLost(int slot, std::string_view message);

    // ---- the drop runs ----
    // Every message not delivered to a peer is logged with its reason: the
    // first of a run at once, the rest of the run in one line when the run
    // ends (a delivery, another reason, or the send thread's end).
    void NoteDropped(int slot, const PeerSlot& peer, std::string_view message, const std::string& reason)
        TP_REQUIRES(m_sendMutex);
    void EndDropRun(int slot) TP_REQUIRES(m_sendMutex);
    void EndDropRuns() TP_REQUIRES(m_sendMutex);

    // ---- byte accounting and the kept buffers ----
    // A copy of `message` for `target` in a kept buffer, admitted to the
    // bounds and counted for the memory it holds; null (told) when the
    // bounds have no room for it or its memory cannot be had.
    WorkItemPtr CopyIn(int target, std::string_view message);
    // Queues a copy of a message for the send thread (the copying post's queue part).
    int QueueCopy(int target, std::string_view message);
    // Whether a message whose buffer holds `held` bytes fits the link's
    // bounds: counted as held when it does (Unqueue gives it back), a drop
    // counted, logged and noted as lost for `target` when not.
    bool Admit(std::int64_t held, int target, std::string_view message);
    // A kept buffer for a message of `length` bytes, its memory between
    // `length` and RoomFor(length) or none; null when none can be had.
    WorkItemPtr TakeItemFor(std::size_t length);
    // What an item from TakeItemFor holds once filled with `length` bytes,
    // as far as can be known before (counted so; Recount follows the fill).
    static std::int64_t HeldOnceFilled(const WorkItem& item, std::size_t length)
    {
        return static_cast<std::int64_t>(std::max(item.bytes.capacity(), length));
    }
    // Once an item counted as `counted` was filled: counts what it holds.
    void Recount(std::int64_t counted, const WorkItem& item);
    // Marks `held` bytes held: the peaks, and congestion past its mark.
    void NoteHeld(std::int64_t held);
    // Counts `items` messages of `bytes` in all as held when they fit the
    // bounds; false (nothing counted) when not.
    bool Reserve(std::int64_t bytes, int items);
    // Queues items the bounds admitted (counted as HeldBy), in order: their
    // count, or 0 (uncounted, the items left in the span) when the send
    // thread refuses them.
    int Queue(std::span<WorkItemPtr> items);
    std::int64_t NowMs() const;

    CLinkPeers& m_peers;
    CDataThread& m_sendThreadQueue;
    CDataWnd& m_mainThread;
    const std::atomic<int>& m_started;
    IClock* m_clock = nullptr;
    CThreadMark m_sendThread;
    // The messages' memory, handed back by the send thread for later messages.
    CWorkItemPool m_itemPool{kKeptItems, kKeptItemBytes, kKeptBytes};

    // ---- the send state ----
    CMutex m_sendMutex TP_ACQUIRED_BEFORE(m_peers.m_tableMutex, m_peers.m_hostMutex);
    const std::unique_ptr<platform::MessageSender> m_writer TP_PT_GUARDED_BY(m_sendMutex);
    PeerTable m_sendTable TP_GUARDED_BY(m_sendMutex); // the table the sends work on
    // The generation the send table was read at (0: not read) and when.
    std::uint64_t m_sendTableGeneration TP_GUARDED_BY(m_sendMutex) = 0;
    std::int64_t m_sendTableReadMs TP_GUARDED_BY(m_sendMutex) = 0;
    // The messages waiting for each stalled peer, in order (their own
    // copies, counted as held), and the peer they wait for: its window, the
    // first of them perhaps written in part (MessageSender keeps the rest).
    struct Waiting
    {
        std::deque<WorkItemPtr> items;
        std::int64_t bytes = 0;
        PeerSlot peer{};
        std::int64_t sinceMs = 0;     // when it stalled or last took a message
        std::int64_t pastMarkMs = -1; // since when `bytes` are past kCongestedOnBytes (-1: not)
        bool givenUp = false;         // kStallGiveUpMs passed: only the message it stopped in waits
    };
    std::array<Waiting, PeerTable::kSlots> m_waiting TP_GUARDED_BY(m_sendMutex);
    std::vector<std::string_view> m_waitingViews TP_GUARDED_BY(m_sendMutex);
    // A run of drops to one slot for one reason, told by what they were.
    struct DropRun
    {
        std::string reason;
        std::int64_t count = 0;
        std::int64_t quotes = 0;
        std::int64_t codeTables = 0;
        std::vector<std::pair<std::string, std::int64_t>> others; // by kind
    };
    std::array<DropRun, PeerTable::kSlots> m_dropRuns TP_GUARDED_BY(m_sendMutex){};

    // ---- the bounds and counts, changed by any thread ----
    std::atomic<int> m_sendTimeoutMs{kSendTimeoutMs};
    std::atomic<std::int64_t> m_maxQueuedBytes{kMaxQueuedBytes};
    std::atomic<int> m_maxQueuedItems{kMaxQueuedItems};
    std::atomic<std::int64_t> m_queuedBytes{0};
    std::atomic<int> m_queuedItems{0};
    std::atomic<std::int64_t> m_dropped{0};
    std::atomic<std::int64_t> m_droppedWhileFull{0};
    std::atomic<std::int64_t> m_droppedAtStop{0};
    std::atomic<std::int64_t> m_stalledSends{0};
    std::atomic<int> m_waitingItems{0};
    std::atomic<std::int64_t> m_peakQueuedBytes{0};
    // Congestion: a bit per congested peer, a bit per peer that a message to
    // every other slot reaches (the send table's), and the link behind (its
    // queue past the mark since m_queuePastMarkMs for kCongestedAfterMs).
    std::atomic<std::uint32_t> m_congestedPeers{0};
    std::atomic<std::uint32_t> m_listedPeers{0};
    std::atomic<bool> m_linkBehind{false};
    std::atomic<std::int64_t> m_queuePastMarkMs{-1};
    std::atomic<std::int64_t> m_waitingBytes{0}; // of every peer's Waiting
    // What each peer lost (PeerLoss bits) since it was last told.
    std::array<std::atomic<unsigned>, PeerTable::kSlots> m_lost{};
    std::atomic<std::int64_t> m_lostMessages{0};
    std::atomic<bool> m_anyLost{false}; // some m_lost is set
    // The most bytes held since memory was last given back; set when the link
    // emptied after holding kReleaseAfterBytes (the send thread gives it back).
    std::atomic<std::int64_t> m_peakSinceRelease{0};
    std::atomic<bool> m_releaseDue{false};
    std::atomic<std::int64_t> m_drainedAtMs{0}; // when the link last emptied
    std::atomic<std::int64_t> m_socketWrites{0};
    std::atomic<std::int64_t> m_sentAtOnce{0};
    std::atomic<bool> m_queueFullLogged{false};
};
