// CLinkSender: the link's sending half. Every post comes in through Post (the
// poster, CLinkPoster: oversize, a write at once, admission, making and
// queueing in one place); the send thread takes what is queued, a batch of one
// target at a time, and writes it to the peers the table lists. Every way of
// writing goes through one routing rule (RouteTo) and one write (Write). What
// the link holds is bounded by its budget (CLinkBudget): 28 MiB in all with
// its kept memory (LinkBounds::kMaxLinkBytes). A peer that stops reading gets
// its messages in its outbox (CPeerOutboxes: they wait for it, in order, while
// the others are served; it is congested once too much waited too long, given
// up after link_send::kStallGiveUpMs, and told what it lost once it reads
// again). A peer whose window no longer listens is gone (the kernel closed it
// with the peer's end): it is forgotten at once (ForgetGone), and nothing
// meant for it is a loss.
//
// It is the link's IHostSender (CProcComm::Sender): each operation a service
// asks of the link (whether it takes a piece, a peer made whole alone, who
// waits to be told that it clears) is written here, on the data it reads.
//
// Threads and locks: posts come from any thread; the send thread sends.
// m_sendMutex guards the send state (the writer, the send table, the
// outboxes): the send thread holds it while it sends, a poster while it
// writes at once; it is taken before the peers' locks (CLinkPeers). The
// budget, the peers' signals and the counts are atomics. Every entry point
// that takes the send lock excludes the peers' locks too (clang checks it).
#pragma once

#include "foundation/core/CMutex.h"
#include "foundation/core/ThreadAnnotations.h"
#include "foundation/thread/CThreadMark.h"
#include "hostlink/link/CLinkBudget.h"
#include "hostlink/link/CLinkClearWatch.h"
#include "hostlink/link/CLinkMemory.h"
#include "hostlink/link/CLinkPeers.h"
#include "hostlink/link/CLinkPoster.h"
#include "hostlink/link/CLinkQueue.h"
#include "hostlink/link/CLinkWriter.h"
#include "hostlink/link/CPeerOutboxes.h"
#include "hostlink/link/CPeerSignals.h"
#include "hostlink/link/CSendTable.h"
#include "hostlink/link/LinkCounts.h"
#include "hostlink/link/LinkMessage.h"
#include "hostlink/wire/IHostSender.h"

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class CDataThread;
class CDataWnd;
class IClock;

class CLinkSender final : public IHostSender, private CLinkPoster::IWriteAtOnce
{
public:
    // `sendThread` runs the sends (its items only wake it), `mainThread`
    // takes the link's events; `started` and `linked` are the link's flags
    // (started; every thread of it running), `linkThread` the thread that
    // started it. All outlive the sender.
    CLinkSender(CLinkPeers& peers, CDataThread& sendThread, CDataWnd& mainThread,
                const std::atomic<int>& started, const std::atomic<int>& linked,
                const CThreadMark& linkThread);
    ~CLinkSender() override;
    CLinkSender(const CLinkSender&) = delete;
    CLinkSender& operator=(const CLinkSender&) = delete;

    // ---- settings ----
    // The link's one clock, read for every time-out and mark (null: the system's).
    void SetClock(IClock* clock) { m_budget.SetClock(clock); }
    void SetSendTimeout(int ms)
    {
        m_sendTimeoutMs.store(ms > 0 && ms < link_send::kSendTimeoutMs ? ms : link_send::kSendTimeoutMs);
    }
    void SetSendBuffer(int bytes) TP_EXCLUDES(m_sendMutex, m_peers.m_tableMutex, m_peers.m_hostMutex);
    void SetQueueLimits(std::int64_t bytes, int items) { m_budget.SetLimits(bytes, items); }

    // ---- what the services ask of the link (IHostSender) ----
    // The services' way in: while the link is not linked (not started, or
    // not every thread of it running yet) each message is dropped and
    // counted, the first one logged (TellDroppedUnlinked tells the count once
    // it is); else Post. Any thread.
    int Send(std::span<HostMessage> messages) override
        TP_EXCLUDES(m_sendMutex, m_peers.m_tableMutex, m_peers.m_hostMutex);
    using IHostSender::Send;
    // The peers the link's scans found connected (every
    // CSendTable::kScanPeriodMs), in slot order. Any thread.
    std::vector<HostPeer> Peers() const override;
    // True while every peer a message to every other slot reaches is
    // congested, or the link as a whole is behind: the posters' cue to let
    // quote records wait. One congested peer among others that read holds
    // back nobody's quotes. Any thread; a few atomic loads.
    bool Congested() const override { return m_budget.Behind() || m_signals.AllCongested(); }
    // Not congested, and the queue takes a piece of a large market's state
    // (CLinkBudget::TakesPiece: it leaves a service's frame its room beside
    // the piece). Any thread; a few atomic loads.
    bool TakesPiece() const override { return !Congested() && m_budget.TakesPiece(); }
    // Whether the peer in `slot`, being made whole alone, takes a message of
    // `bytes` of it now: the link's queue takes a piece (not behind), the
    // make-good's room the message (CLinkBudget::MakeGoodTakes) and the peer's
    // outbox too (CPeerSignals::OutboxTakes); the other peers' congestion is
    // theirs. Any thread; a few atomic loads.
    bool PeerTakes(int slot, std::int64_t bytes) const override
    {
        return !m_budget.Behind() && m_budget.TakesPiece() && m_budget.MakeGoodTakes(bytes) &&
               m_signals.OutboxTakes(slot, bytes);
    }
    // The peer in `slot` is (`on`) or is no longer made whole alone: its
    // markets' frames for every peer are not sent to it meanwhile, neither
    // lost nor owed (CPeerSignals::Covered). The mark is the peer's the scans
    // read in the slot (they told of it): a peer found gone takes away its
    // own, never that of one that took the slot since. Any thread; a new link
    // starts with nobody.
    void MakingWhole(int slot, bool on) override TP_EXCLUDES(m_peers.m_tableMutex)
    {
        if (!PeerTable::IsSlot(slot))
            return;
        if (on)
            m_signals.At(slot).Mend(m_peers.ScannedPeer(slot));
        else
            m_signals.At(slot).StopMending();
    }
    // `watcher` is told once (OnLinkClear, through kLinkClear on the link's
    // window, TellWatchers) when the link takes a piece (so is not congested
    // either): soon when it does now, else when the send thread sees it. A
    // watcher watching already is told once still. On the thread that
    // started the link.
    void WatchClear(ILinkClearWatcher& watcher) override;
    // The same once the peer in `slot` takes a message of `bytes` (PeerTakes).
    void WatchPeer(ILinkClearWatcher& watcher, int slot, std::int64_t bytes) override;
    // `watcher` is not told; once nobody watches, the link is watched no
    // longer (nor any peer).
    void ForgetClear(ILinkClearWatcher& watcher) override;

    // ---- the thread that started the link ----
    // At kLinkClear: tells each watcher once, in the order they asked; one
    // that watches again meanwhile waits for the next clear, one that
    // forgets meanwhile is not told.
    void TellWatchers();
    // The link is up: the count of the messages Send dropped while it was
    // not, on one line (none: nothing).
    void TellDroppedUnlinked();

    // Any thread: the counts at once, and whether one peer keeps up.
    LinkCounts Counts() const;
    bool PeerCongested(int slot) const { return m_signals.PeerCongested(slot); }
    // The send thread, after it sent or served: kLinkClear when asked and
    // the link, or a peer asked of, takes a piece now.
    void TellIfClear();

    // ---- posts; any thread ----
    // The link's own way in (CLinkPoster::Post), whether it is linked or
    // not: each message in order, queued or written at once (under the send
    // lock); how many were.
    int Post(std::span<HostMessage> messages)
        TP_EXCLUDES(m_sendMutex, m_peers.m_tableMutex, m_peers.m_hostMutex)
    {
        return m_poster.Post(messages);
    }

    // ---- the send thread's side ----
    // Marks the calling thread as the send thread.
    void MarkSendThread() { m_sendThread.Mark(); }
    // Send thread: sends what is queued, in order, until nothing is, a batch
    // at a time (CLinkQueue::NextBatch), each written together; the stalled
    // peers are served between batches while they wait.
    void SendQueued() TP_EXCLUDES(m_sendMutex, m_peers.m_tableMutex, m_peers.m_hostMutex);
    // True while messages wait for stalled peers or losses wait to be told.
    bool NeedsService() const { return m_budget.WaitingItems() != 0 || m_signals.AnyLost(); }
    // Send thread: writes what waits for each stalled peer as far as it takes
    // it now and tells the losses of peers that read again. How soon to try
    // again (the least of the outboxes' RetryMs, link_send::kStalledRetryMs
    // while a loss waits to be told), or -1 when nothing waits.
    int ServeStalledNow() TP_EXCLUDES(m_sendMutex, m_peers.m_tableMutex, m_peers.m_hostMutex);
    // Send thread, idle: whether the memory the link held goes back now (kNow:
    // the kept send buffers are trimmed to link_release::kKeptAfterDrainBytes
    // and the queue's lists give their room back already, the caller does the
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
    // The send thread's delivery of a batch to the slots of its target, slot
    // by slot; the batch leaves the queue's count then.
    void Deliver(const CLinkBatch& batch) TP_REQUIRES(m_sendMutex);
    // How many of the batch's messages from `from` were dealt with (at least one).
    std::size_t SendSome(int slot, bool byName, std::size_t from) TP_REQUIRES(m_sendMutex);
    // The batch being sent and a stalled peer's front messages, for the
    // callbacks a write calls while it holds the send lock.
    const CLinkBatch& Batch() const TP_REQUIRES(m_sendMutex) { return m_batch; }
    const std::vector<LinkMessage>& FrontValues() const TP_REQUIRES(m_sendMutex) { return m_frontValues; }
    // A poster's write of a message of link_post::kSendAtOnceBytes or more,
    // when the send thread is not sending and nothing is queued (so nothing
    // posted before it is still unsent): WriteOne to each slot of the target.
    // Dealt with when written to a peer at least (each slot left gets a copy
    // through the queue); else it is queued whole.
    CLinkPoster::Written WriteAtOnce(std::string_view message, const HostPost& post, int target) override
        TP_EXCLUDES(m_sendMutex, m_peers.m_tableMutex, m_peers.m_hostMutex);
    CLinkPoster::Written WriteAtOnceLocked(std::string_view message, const HostPost& post, int target)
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
    // `kept`: the link's copy of the poster's message, made for the first
    // peer that stalls in it and shared by the others.
    AtOnce WriteOne(int slot, bool byName, std::string_view message, const HostPost& post, LinkMessage& kept)
        TP_REQUIRES(m_sendMutex);
    // What the peer rules make of a send to one slot (`byName`: the message's
    // target, not every other slot; `message`, `post`: the first one's).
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
    Route RouteTo(int slot, bool byName, std::string_view message, const HostPost& post, SendMode mode,
                  bool again) TP_REQUIRES(m_sendMutex);
    // A peer rule's drop: kQueued writes its line (kDrop), kAtOnce leaves the
    // message to the send thread (kNotNow).
    Route Drop(int slot, const PeerSlot& peer, std::string_view message, const HostPost& post, SendMode mode,
               const std::string& reason) TP_REQUIRES(m_sendMutex);
    // One write (CLinkWriter) with what it did noted: a drop run ended by a
    // delivery, a stall waited out in full told, a drop with its line (`post`
    // of the message at `messages[delivered]`, given by `postOf`), a stop
    // counted, a peer found gone forgotten (ForgetGone; nothing lost). A
    // write on a table that may be stale gives kStale for a window that is
    // not the peer's (nothing noted), so that the caller reads the table
    // again before the message is dropped; on kGone too the caller reads it
    // again, for the slot may name another peer by now.
    // `timeoutMs`: the send time-out, or 0 for a stalled peer's retry, which
    // waits for nothing; `resume`: the bytes of the first message's envelope
    // that went out before (its outbox's).
    using Delivery = CLinkWriter::Delivery;
    using Outcome = CLinkWriter::Outcome;
    template <class PostOf>
    Outcome Write(int slot, const PeerSlot& peer, std::span<const std::string_view> messages, PostOf&& postOf,
                  bool mayBeStale, int timeoutMs, std::size_t resume = 0) TP_REQUIRES(m_sendMutex);

    // ---- the send table ----
    // The send table, read again when it may have changed (CSendTable), and
    // the peers a message to every other slot reaches noted from it.
    CSendTable::Read RefreshSendTable(bool force, SendMode mode) TP_REQUIRES(m_sendMutex)
        TP_EXCLUDES(m_peers.m_tableMutex);

    // ---- a stalled peer's messages ----
    // The batch's messages from `from` on wait for the stalled peer in
    // `slot` behind the others, offered to its outbox (which drops, with its
    // line, what it refuses) as shared values (CLinkBatch::Share); `partial`:
    // the bytes of the first one's envelope that went out (when any did, it
    // waits whatever the rules: the peer holds its start). `count`: how many
    // (all the rest when not given).
    void Hold(int slot, const PeerSlot& peer, std::size_t from, std::size_t partial = 0, bool told = false,
              std::size_t count = static_cast<std::size_t>(-1)) TP_REQUIRES(m_sendMutex);
    // The peer `peer` in `slot` is gone (a write found its window closed):
    // it is forgotten at once, under the send lock: what waits for it is
    // dropped and owed to nobody, as is what it lost, it is made whole no
    // longer, its connection goes, the sends pass it by
    // (CLinkPeers::MarkGone), and the thread that started the link is told
    // (kLinkPeerGone), once per peer, with one line.
    void ForgetGone(int slot, const PeerSlot& peer, const std::string& reason) TP_REQUIRES(m_sendMutex);
    // A peer that took nothing for `waitedMs`: its line, and the count.
    void NoteStalled(int slot, const PeerSlot& peer, int waitedMs);
    // Writes what waits for each stalled peer as far as it takes it now, and
    // gives up a peer that took nothing for link_send::kStallGiveUpMs. How
    // soon to try again, as ServeStalledNow.
    int ServeStalled() TP_REQUIRES(m_sendMutex);
    // The peer that `slot`'s messages waited for left it (the slot names
    // `now`): what waited for it is dropped, owed to nobody (whoever holds
    // the slot now joins the link, and is made whole so), with one line.
    void DropWaiting(int slot, const PeerSlot& now) TP_REQUIRES(m_sendMutex);
    // What waits for the peer that left `slot` is dropped and owed to
    // nobody, as is what it lost: the number dropped.
    std::size_t OweNothingFor(int slot) TP_REQUIRES(m_sendMutex);
    // Drops what waits for every peer at the link's end (counted with the stop's).
    void DropAllWaiting() TP_REQUIRES(m_sendMutex);

    std::int64_t NowMs() const { return m_budget.NowMs(); }

    CLinkPeers& m_peers;
    CDataThread& m_sendThreadQueue;
    CDataWnd& m_mainThread;
    CLinkClearWatch m_clearWatch;
    const std::atomic<int>& m_started;
    const std::atomic<int>& m_linked;
    const CThreadMark& m_linkThread;
    CThreadMark m_sendThread;
    // The starting thread's: who waits for the link to clear, and who is
    // being told now (a watcher that forgets leaves both).
    std::vector<ILinkClearWatcher*> m_clearWatchers;
    std::vector<ILinkClearWatcher*> m_telling;
    // What the link holds, the memory of its messages, what any thread
    // reads of the peers, the queue for the send thread and the posters'
    // side that fills it. The budget outlives the memory (its lender), the
    // memory every message.
    CLinkBudget m_budget;
    CLinkMemory m_memory{m_budget};
    CPeerSignals m_signals;
    CLinkQueue m_queue;
    CLinkPoster m_poster;

    // ---- the send state ----
    // The lock order: m_sendMutex, then the table's cross-process COptex
    // (taken by CLinkPeers::ReadShareInfo when the send table is read under
    // the send lock; it is no capability clang sees), then m_tableMutex, which
    // is never taken while the COptex is held (ReadShareInfo excludes it), and
    // m_hostMutex.
    CMutex m_sendMutex TP_ACQUIRED_BEFORE(m_peers.m_tableMutex, m_peers.m_hostMutex);
    CLinkWriter m_writer TP_GUARDED_BY(m_sendMutex);
    CSendTable m_sendTable TP_GUARDED_BY(m_sendMutex); // the table the sends work on
    // Each peer's outbox.
    CPeerOutboxes m_outboxes TP_GUARDED_BY(m_sendMutex);
    // The batch being sent (the send thread's, read under the lock while it sends).
    CLinkBatch m_batch TP_GUARDED_BY(m_sendMutex);
    // A stalled peer's front messages for a write, and their bytes.
    std::vector<LinkMessage> m_frontValues TP_GUARDED_BY(m_sendMutex);
    std::vector<std::string_view> m_frontViews TP_GUARDED_BY(m_sendMutex);

    // ---- the counts, changed by any thread ----
    std::atomic<int> m_sendTimeoutMs{link_send::kSendTimeoutMs};
    std::atomic<std::int64_t> m_droppedAtStop{0};
    std::atomic<std::int64_t> m_stalledSends{0};
    std::atomic<std::int64_t> m_socketWrites{0};
    std::atomic<std::int64_t> m_sentAtOnce{0};
    std::atomic<std::int64_t> m_peersGone{0};
    std::atomic<std::int64_t> m_droppedUnlinked{0}; // by Send, told at link-up
};
