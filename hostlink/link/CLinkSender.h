// CLinkSender: the link's sending half. Posters queue messages for the send
// thread (CLinkPoster, CLinkQueue), or write a large one themselves when
// nothing is queued before it; the send thread takes what is queued, a batch
// of one target at a time, and writes it to the peers the table lists. Every
// way of sending goes through one routing rule (RouteTo) and one write
// (Write). What the link holds is bounded by its budget (CLinkBudget); a peer
// that stops reading gets its messages in its outbox (CPeerOutboxes: they wait
// for it, in order, while the others are served; it is congested once too
// much waited too long, given up after kStallGiveUpMs, and told what it lost
// once it reads again).
//
// Locks: m_sendMutex (the send state and the outboxes: the send thread holds
// it while it sends, a poster while it writes at once) is taken before the
// peers' locks (CLinkPeers); the budget and the counts are atomics. Every
// entry point that takes the send lock, itself or through a call, excludes
// the peers' locks too: a caller holding one of them does not compile (clang).

#pragma once

#include "foundation/core/CMutex.h"
#include "foundation/core/ThreadAnnotations.h"
#include "foundation/thread/CThreadMark.h"
#include "hostlink/link/CLinkBudget.h"
#include "hostlink/link/CLinkPeers.h"
#include "hostlink/link/CLinkPoster.h"
#include "hostlink/link/CLinkQueue.h"
#include "hostlink/link/CLinkWriter.h"
#include "hostlink/link/CPeerOutboxes.h"
#include "hostlink/link/CSendTable.h"
#include "hostlink/link/LinkBounds.h"
#include "hostlink/link/LinkMessage.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class CDataThread;
class CDataWnd;
class IClock;

class CLinkSender : private LinkBounds
{
public:
    // `sendThread` runs the sends (its items only wake it), `mainThread`
    // takes the link's events; `started` is the link's started flag. All
    // outlive the sender.
    CLinkSender(CLinkPeers& peers, CDataThread& sendThread, CDataWnd& mainThread,
                const std::atomic<int>& started);
    ~CLinkSender();
    CLinkSender(const CLinkSender&) = delete;
    CLinkSender& operator=(const CLinkSender&) = delete;

    // ---- settings (CProcComm's) ----
    // The link's one clock, read for every time-out and mark (null: the system's).
    void SetClock(IClock* clock) { m_budget.SetClock(clock); }
    void SetSendTimeout(int ms)
    {
        m_sendTimeoutMs.store(ms > 0 && ms < kSendTimeoutMs ? ms : kSendTimeoutMs);
    }
    void SetSendBuffer(int bytes) TP_EXCLUDES(m_sendMutex, m_peers.m_tableMutex, m_peers.m_hostMutex);
    void SetQueueLimits(std::int64_t bytes, int items) { m_budget.SetLimits(bytes, items); }

    // ---- counts (CProcComm's) ----
    std::int64_t DroppedMessages() const { return m_outboxes.DroppedMessages(); }
    std::int64_t StalledSends() const { return m_stalledSends.load(); }
    int WaitingMessages() const { return m_budget.WaitingItems(); }
    std::int64_t WaitingBytes() const { return m_budget.WaitingBytes(); }
    std::int64_t PeakQueuedBytes() const { return m_budget.PeakBytes(); }
    std::int64_t LostMessages() const { return m_outboxes.LostMessages(); }
    std::int64_t SocketWrites() const { return m_socketWrites.load(); }
    int QueuedMessages() const { return m_budget.Items(); }
    std::int64_t SentAtOnce() const { return m_sentAtOnce.load(); }
    std::size_t KeptBuffers() const { return m_poster.KeptBuffers(); }
    std::size_t KeptBufferBytes() const { return m_poster.KeptBufferBytes(); }
    bool Congested() const { return m_budget.Behind() || m_outboxes.AllCongested(); }
    bool PeerCongested(int slot) const { return m_outboxes.PeerCongested(slot); }

    // ---- posts (CProcComm::PostToSendThread); any thread ----
    // (A large one may be written at once, under the send lock.) Each
    // message goes with its poster's word (HostPost): what its loss costs a
    // peer is decided by it alone.
    int Post(int target, std::string_view message, const HostPost& post)
        TP_EXCLUDES(m_sendMutex, m_peers.m_tableMutex, m_peers.m_hostMutex);
    int PostOwned(int target, std::string&& bytes, const HostPost& post)
        TP_EXCLUDES(m_sendMutex, m_peers.m_tableMutex, m_peers.m_hostMutex);
    int PostShared(int target, std::shared_ptr<const std::string> bytes, const HostPost& post)
        TP_EXCLUDES(m_sendMutex, m_peers.m_tableMutex, m_peers.m_hostMutex);
    int PostAll(int target, std::span<OwnedPost> messages)
        TP_EXCLUDES(m_sendMutex, m_peers.m_tableMutex, m_peers.m_hostMutex);

    // ---- the send thread's side ----
    // Marks the calling thread as the send thread.
    void MarkSendThread() { m_sendThread.Mark(); }
    // Send thread: sends what is queued, in order, until nothing is, a batch
    // at a time (CLinkQueue::NextBatch), each written together; the stalled
    // peers are served between batches while they wait.
    void SendQueued() TP_EXCLUDES(m_sendMutex, m_peers.m_tableMutex, m_peers.m_hostMutex);
    // Send thread: delivers several messages taken off the queue for one
    // target in order, gathering them for each slot into as few writes as the
    // socket takes (for -1, slot by slot); they leave the queue's count then.
    // 0 for a target outside -1..31 (nothing delivered), else 1.
    int SendMessages(int target, std::span<CQueuedMessage> messages)
        TP_EXCLUDES(m_sendMutex, m_peers.m_tableMutex, m_peers.m_hostMutex);
    // True while messages wait for stalled peers or losses wait to be told.
    bool NeedsService() const { return m_budget.WaitingItems() != 0 || m_outboxes.AnyLost(); }
    // Send thread: writes what waits for each stalled peer as far as it takes
    // it now and tells the losses of peers that read again. How soon to try
    // again (the least of the outboxes' RetryMs, kStalledRetryMs while a loss
    // waits to be told), or -1 when nothing waits.
    int ServeStalledNow() TP_EXCLUDES(m_sendMutex, m_peers.m_tableMutex, m_peers.m_hostMutex);
    // Send thread, idle: whether the memory the link held goes back now
    // (kNow: the kept send buffers are trimmed to kKeptAfterDrainBytes and
    // the queue's lists give their room back already, the caller does the
    // rest), later (kLater) or not (kNone).
    using Release = CLinkBudget::Release;
    Release DueRelease();
    // Start: the send state of a new link (nothing waits or is queued, no
    // drop runs, the send table unread).
    void Reset() TP_EXCLUDES(m_sendMutex, m_peers.m_tableMutex, m_peers.m_hostMutex);
    // The send thread's end: what is queued and what waits is dropped (told
    // by the stop), the connections closed and the drop runs told.
    void Finish() TP_EXCLUDES(m_sendMutex, m_peers.m_tableMutex, m_peers.m_hostMutex);
    // Messages left unsent by a stop: counted here, told by the stop.
    std::int64_t TakeDroppedAtStop() { return m_droppedAtStop.exchange(0); }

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
    // Drops what is queued (a stop): counted with the stop's drops.
    void DropQueued() TP_EXCLUDES(m_sendMutex, m_peers.m_tableMutex, m_peers.m_hostMutex);
    // The send thread's delivery of messages to the slots of `target`, slot by slot.
    void Deliver(int target, std::span<CQueuedMessage> messages) TP_REQUIRES(m_sendMutex);
    // How many of the messages from the first were dealt with (at least one).
    std::size_t SendSome(int slot, bool byName, std::span<CQueuedMessage> messages) TP_REQUIRES(m_sendMutex);
    // A poster's write of one message to one slot at once: kWritten (written,
    // or it waits for the peer that stalled in its write), kDealt (nothing to
    // write: not listed, or dropped by the stop) or kLeft (the send thread's).
    enum class AtOnce
    {
        kWritten,
        kDealt,
        kLeft,
    };
    // `kept`: the link's copy of the poster's message, made for the first
    // peer that stalls in it and shared by the others.
    AtOnce WriteOne(int slot, bool byName, const CQueuedMessage& message, LinkMessage& kept)
        TP_REQUIRES(m_sendMutex);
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
    Route RouteTo(int slot, bool byName, const CQueuedMessage& message, SendMode mode, bool again)
        TP_REQUIRES(m_sendMutex);
    // A peer rule's drop: kQueued writes its line (kDrop), kAtOnce leaves the
    // message to the send thread (kNotNow).
    Route Drop(int slot, const PeerSlot& peer, const CQueuedMessage& message, SendMode mode,
               const std::string& reason) TP_REQUIRES(m_sendMutex);
    // One write (CLinkWriter) with what it did noted: a drop run ended by a
    // delivery, a stall waited out in full told, a drop with its line, a stop
    // counted. A write on a table that may be stale gives kStale for a window
    // that is gone or not the peer's (nothing noted), so that the caller
    // reads the table again before the message is dropped. `timeoutMs`: the
    // send time-out, or 0 for a stalled peer's retry, which waits for
    // nothing; `resume`: the bytes of the first message's envelope that went
    // out before (its outbox's).
    using Delivery = CLinkWriter::Delivery;
    using Outcome = CLinkWriter::Outcome;
    Outcome Write(int slot, const PeerSlot& peer, std::span<const CQueuedMessage> messages, bool mayBeStale,
                  int timeoutMs, std::size_t resume = 0) TP_REQUIRES(m_sendMutex);
    // A message larger than the queue's bound: refused before anything else
    // (CPeerOutboxes::NoteOversized), so that no path holds it and no peer is
    // owed it; true when it was.
    bool Oversized(int target, std::string_view message, const HostPost& post);
    // A poster's write of a message of kSendAtOnceBytes or more, when the
    // send thread is not sending and nothing is queued (so nothing posted
    // before it is still unsent): WriteOne to each slot of the target. True
    // when it was dealt with so (written to a peer at least; each slot left
    // gets a copy through the queue); false when it is to be queued whole.
    bool WriteAtOnce(int target, std::string_view message, const HostPost& post)
        TP_EXCLUDES(m_sendMutex, m_peers.m_tableMutex, m_peers.m_hostMutex);
    bool WriteAtOnceLocked(int target, std::string_view message, const HostPost& post)
        TP_REQUIRES(m_sendMutex);

    // ---- the send table ----
    // The send table, read again when it may have changed (CSendTable), and
    // the peers a message to every other slot reaches noted from it.
    CSendTable::Read RefreshSendTable(bool force, SendMode mode) TP_REQUIRES(m_sendMutex)
        TP_EXCLUDES(m_peers.m_tableMutex);

    // ---- a stalled peer's messages ----
    // Each message waits for the stalled peer in `slot` behind the others,
    // offered to its outbox (which drops, with its line, what it refuses) as
    // a shared value, made now for a message of its own (CQueuedMessage::
    // Share); `partial`: the bytes of the first one's envelope that went out
    // (when any did, it waits whatever the rules: the peer holds its start).
    void Hold(int slot, const PeerSlot& peer, std::span<CQueuedMessage> messages, std::size_t partial = 0,
              bool told = false) TP_REQUIRES(m_sendMutex);
    // A peer that took nothing for `waitedMs`: its line, and the count.
    void NoteStalled(int slot, const PeerSlot& peer, int waitedMs);
    // Writes what waits for each stalled peer as far as it takes it now, and
    // gives up a peer that took nothing for kStallGiveUpMs. How soon to try
    // again, as ServeStalledNow.
    int ServeStalled() TP_REQUIRES(m_sendMutex);
    // Drops what waits for one peer, each message with its line.
    void DropWaiting(int slot, const std::string& reason) TP_REQUIRES(m_sendMutex);
    // Drops what waits for every peer at the link's end (counted with the stop's).
    void DropAllWaiting() TP_REQUIRES(m_sendMutex);

    // A message not delivered to `slot`: its loss and its line (the peer's drop run).
    void NoteDropped(int slot, const PeerSlot& peer, const CQueuedMessage& message, const std::string& reason)
        TP_REQUIRES(m_sendMutex)
    {
        m_outboxes.NoteDropped(slot, peer, message.Bytes(), message.Post(), reason);
    }
    std::int64_t NowMs() const { return m_budget.NowMs(); }

    CLinkPeers& m_peers;
    CDataThread& m_sendThreadQueue;
    const std::atomic<int>& m_started;
    CThreadMark m_sendThread;
    // What the link holds, the queue for the send thread and the posters' side that fills it.
    CLinkBudget m_budget;
    CLinkQueue m_queue;
    CLinkPoster m_poster;
    // Each peer's outbox (under m_sendMutex but for its atomics).
    CPeerOutboxes m_outboxes;

    std::vector<CQueuedMessage> m_batch; // the send thread's, being sent
    std::vector<WorkItemPtr> m_released; // the send thread's: the buffers of a batch let go

    // ---- the send state ----
    // The lock order: m_sendMutex, then the table's cross-process COptex
    // (taken by CLinkPeers::ReadShareInfo when the send table is read under
    // the send lock; it is no capability clang sees), then m_tableMutex, which
    // is never taken while the COptex is held (ReadShareInfo excludes it), and
    // m_hostMutex.
    CMutex m_sendMutex TP_ACQUIRED_BEFORE(m_peers.m_tableMutex, m_peers.m_hostMutex);
    CLinkWriter m_writer TP_GUARDED_BY(m_sendMutex);
    CSendTable m_sendTable TP_GUARDED_BY(m_sendMutex); // the table the sends work on
    // A stalled peer's messages for a write, and as its outbox gives them.
    std::vector<CQueuedMessage> m_front TP_GUARDED_BY(m_sendMutex);
    std::vector<LinkMessage> m_frontValues TP_GUARDED_BY(m_sendMutex);

    // ---- the counts, changed by any thread ----
    std::atomic<int> m_sendTimeoutMs{kSendTimeoutMs};
    std::atomic<std::int64_t> m_droppedAtStop{0};
    std::atomic<std::int64_t> m_stalledSends{0};
    std::atomic<std::int64_t> m_socketWrites{0};
    std::atomic<std::int64_t> m_sentAtOnce{0};
};
