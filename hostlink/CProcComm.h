// CProcComm: the process link between a host and the drivers it started. Each
// participant owns one slot of a shared peer table (PeerTable), publishes there
// the handle of its receive window (a platform::MessageWindow), and sends
// messages to the others' windows; a shared lock (COptex) guards the table and
// one named event per slot tells a participant that somebody (re)registered.
//
// Safety beyond trusting the table: the sender of every message is known from
// the socket's peer credentials; a message is accepted only when the slot it
// claims is registered to that very process. When a host is set, slot 0 is the
// host's whatever the table says: its messages are taken from the host's
// process alone (known by a pidfd opened at the start, so a reused id is not
// taken for it, and of this user), and sends to slot 0 go only to the host's
// process, to the window it registered last even when another process wrote
// itself into slot 0 since; the host's connection always finds room in the
// receive window. A peer that stops reading costs the send thread one time-out;
// its messages then wait for it, in order, while the others are served, and go
// out once it reads again. What the link holds for the peers is bounded in bytes.
#pragma once

#include "foundation/core/CMutex.h"
#include "foundation/core/ThreadAnnotations.h"
#include "foundation/thread/CDataThread.h"
#include "foundation/thread/CDataWnd.h"
#include "foundation/thread/CEventHandle.h"
#include "foundation/thread/CWndThread.h"
#include "foundation/thread/CWorkItemPool.h"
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
#include <vector>

class COptex;
class IClock;
namespace platform {
class MessageSender;
class MessageWindow;
class NamedEvent;
class Process;
class SharedSection;
struct PeerCredentials;
} // namespace platform

// What the link's threads queue to the main-thread window.
enum LinkEvent : int
{
    kLinkThreadsRunning = 0,
    kLinkThreadsEnded = 1,
    kLinkSlotSignalled = 2,
    kLinkMessage =
        3, // a received message waits (the envelope: int32 sender's slot, int32 length, the message)
    kLinkPeerLost = 4, // a peer that lost messages reads again (int32 slot, uint32 what it lost)
};

class CProcComm
{
public:
    static constexpr int kScanPeriodMs = 2000;
    // How long one message may take to be written and acknowledged; below the
    // send thread's stop wait, so a stop never leaves a send behind. A peer
    // that takes nothing for so long is stalled: its messages wait for it.
    static constexpr int kSendTimeoutMs = 1000;
    // How often the send thread, with nothing else to do, tries the stalled
    // peers again (without waiting for them).
    static constexpr int kStalledRetryMs = 20;
    // A stalled peer that takes nothing for this long (by the link's clock)
    // is given up: what waits for it is dropped, each message with its line,
    // but the one it stopped in, which tells when it reads again. Until then
    // it stays congested and its new messages are dropped without a copy;
    // what it lost is made whole once it reads again (OnPeerLost).
    static constexpr int kStallGiveUpMs = 30000;
    // The most bytes that may wait for one stalled peer; beyond them its
    // messages are dropped with their lines, the rest of the bound staying
    // for the others.
    static constexpr std::int64_t kMaxWaitingBytes = 24ll << 20;
    // Bounds of what the link holds for the peers: the messages queued and
    // those waiting for stalled peers (a copy for each peer), in bytes of the
    // memory their buffers hold (HeldBy) and in messages. A message beyond
    // them is dropped, counted and logged ("send queue full").
    static constexpr std::int64_t kMaxQueuedBytes = 32ll << 20;
    static constexpr int kMaxQueuedItems = 50000;
    // A peer is congested once the bytes waiting for it stayed past
    // kCongestedOnBytes for kCongestedAfterMs (by the link's clock), or it was
    // given up, until they fall to kCongestedOffBytes and it reads; the link
    // as a whole is behind once the messages queued for the send thread stay
    // past the mark as long. A burst that the peers take within the time is
    // no congestion.
    static constexpr std::int64_t kCongestedOnBytes = 4ll << 20;
    static constexpr std::int64_t kCongestedOffBytes = 1ll << 20;
    static constexpr int kCongestedAfterMs = 200;
    // When the link held kReleaseAfterBytes or more and then stayed empty for
    // kReleaseAfterDrainedMs, the send thread keeps at most
    // kKeptAfterDrainBytes of message buffers (sent and received) and gives
    // the rest of the freed memory back to the system.
    static constexpr std::int64_t kReleaseAfterBytes = 4ll << 20;
    static constexpr int kReleaseAfterDrainedMs = 3000;
    static constexpr std::size_t kKeptAfterDrainBytes = 1u << 20;
    // The messages' memory the send thread hands back for later messages: at
    // most this many buffers, none above kKeptItemBytes, kKeptBytes in all.
    static constexpr std::size_t kKeptItems = 16384;
    static constexpr std::size_t kKeptItemBytes = 8u << 20;
    static constexpr std::size_t kKeptBytes = 8u << 20;
    // A message's buffer may hold more memory than the message: a poster's
    // frame built in room reserved for more, a kept buffer of an earlier,
    // larger message. The link takes on a buffer with a message of `length`
    // bytes only while it holds at most RoomFor(length) (twice the message
    // and kSpareRoomBytes); a larger one stays with its owner, the message
    // copied. So a small message never carries a large buffer into the link.
    static constexpr std::size_t kSpareRoomBytes = 4u << 10;
    static constexpr std::size_t RoomFor(std::size_t length) { return 2 * length + kSpareRoomBytes; }
    // The most messages one post of many queues at once.
    static constexpr std::size_t kMaxBatch = 64;
    // A message of this size or more to one slot is written by the thread
    // that posts it when nothing is queued before it and the peer's socket
    // takes it without waiting: it reaches the peer without the send thread's
    // wake-up, and its memory stays with the poster. Below it, handing over
    // costs the poster less than a write.
    static constexpr std::size_t kSendAtOnceBytes = 64u << 10;

    CProcComm();
    // Stops the link. A subclass stops in its own destructor when it wants its
    // OnStopped to run.
    virtual ~CProcComm();
    CProcComm(const CProcComm&) = delete;
    CProcComm& operator=(const CProcComm&) = delete;

    // Joins the link under `ownSlot` (0..31) of the table `sharedMemName`
    // guarded by the lock `optexName`; 1 when started, 0 (with everything
    // undone) when already started, a name is empty or invalid, the slot is out
    // of range or a shared object cannot be made. On a thread running an event
    // loop (the link's window work runs there).
    int Start(int ownSlot, const std::string& sharedMemName, const std::string& optexName);
    // Leaves the link: the own slot keeps its process id with window 0 and a
    // fresh time, and every slot event is set. On the starting thread.
    void Stop();

    // The process that must own slot 0 (the host); 0 = not checked. Set before Start.
    void SetHostProcessId(int pid) { m_hostPid.store(pid); }
    // True when `pid` is the host set for this link: that id, and the process
    // opened by it at the start still runs (a reused id is another process).
    bool IsHost(int pid) const TP_EXCLUDES(m_hostMutex);
    int HostProcessId() const { return m_hostPid.load(); }
    // The clock of the stall skip (not owned); the system clock by default.
    void SetClock(IClock* clock) { m_clock = clock; }
    // The time one message may take (kSendTimeoutMs by default; at most that).
    void SetSendTimeout(int ms)
    {
        m_sendTimeoutMs.store(ms > 0 && ms < kSendTimeoutMs ? ms : kSendTimeoutMs);
    }
    // The send buffer of each new connection to a peer
    // (platform::MessageSender::kSendBufferBytes by default; 0 the system's).
    void SetSendBuffer(int bytes) TP_EXCLUDES(m_sendMutex);
    // How long a wait for the table's lock lasts (COptex::kEnterTimeoutMs by default).
    void SetLockTimeout(int ms) { m_lockTimeoutMs.store(ms > 0 ? ms : 1); }
    // Bounds of what the link holds (kMaxQueuedBytes and kMaxQueuedItems by default).
    void SetQueueLimits(std::int64_t bytes, int items)
    {
        m_maxQueuedBytes.store(bytes);
        m_maxQueuedItems.store(items);
    }

    bool IsStarted() const { return m_started.load() != 0; }
    bool IsLinked() const { return m_linked.load() != 0; }
    int OwnSlot() const { return m_ownSlot.load(); }
    std::uint32_t ReceiveWindow() const { return m_receiveWindow.load(); }
    // Messages dropped because the send queue was full (for tests and logs).
    std::int64_t DroppedMessages() const { return m_dropped.load(); }
    // Sends that a peer did not take within the time-out (its messages then wait for it).
    std::int64_t StalledSends() const { return m_stalledSends.load(); }
    // Messages waiting for stalled peers (for tests).
    int WaitingMessages() const { return m_waitingItems.load(); }
    // The most bytes the link held at once since it was made (for tests).
    std::int64_t PeakQueuedBytes() const { return m_peakQueuedBytes.load(); }
    // True while every peer a message to every other slot reaches is
    // congested, or the link as a whole is behind: the senders' cue to let
    // quote records wait. One congested peer among others that read holds
    // back nobody's quotes. Any thread; a few atomic loads.
    bool Congested() const;
    // Whether the peer in `slot` is congested (kCongestedOnBytes). Any thread.
    bool PeerCongested(int slot) const;
    // What a peer lost while the link could not hold its messages (or it was
    // given up), reported to OnPeerLost once it reads again.
    enum PeerLoss : unsigned
    {
        kLostQuotes = 1u,     // quote records: the markets' newest whole state replaces them
        kLostCodeTables = 2u, // code tables: sent again
    };
    // Messages given up for a congested peer because their stocks' newest
    // state replaces them (for tests and benchmarks).
    std::int64_t LostMessages() const { return m_lostMessages.load(); }
    // The send thread's writes to the peers' sockets (for tests and benchmarks).
    std::int64_t SocketWrites() const { return m_socketWrites.load(); }
    // Messages posted and not yet sent (waiting for a stalled peer included),
    // or dropped at the send thread's end (for tests).
    int QueuedMessages() const { return m_queuedItems.load(); }
    // Messages their posters wrote themselves (kSendAtOnceBytes; for tests and benchmarks).
    std::int64_t SentAtOnce() const { return m_sentAtOnce.load(); }
    // Message buffers kept for later messages (for tests and benchmarks).
    std::size_t KeptBuffers() const { return m_itemPool.Count(); }
    std::size_t KeptBufferBytes() const { return m_itemPool.KeptBytes(); }
    // Memory of the buffers kept for received messages (for tests).
    std::size_t KeptReceiveBytes() const TP_EXCLUDES(m_receivedMutex);

    // Delivers one message to `target` (0..31, or -1 for every other slot); 1
    // when delivered as far as the table allows, 0 for a target outside -1..31.
    // Runs on the send thread (any thread may: sends take turns).
    int SendCopyData(int target, int len, const char* data) TP_EXCLUDES(m_sendMutex);
    // Delivers several messages for one target in order, as SendCopyData
    // delivers each, gathering them for each slot into as few writes as the
    // socket takes (for -1, slot by slot). Runs on the send thread.
    int SendMessages(int target, std::span<const std::string_view> messages) TP_EXCLUDES(m_sendMutex);
    // Copies the table under the lock; 0 when there is no lock or, with
    // tryOnly, the lock was busy.
    int ReadShareInfo(PeerTable* out, bool tryOnly);
    // Writes the own slot (time, process id, window) and sets every slot event
    // that exists; false (nothing written) when the table's lock stayed taken.
    bool RegisterSelf();
    // Compares the table with the last copy and reports peers that came or went.
    void ScanPeers(bool tryOnly) TP_EXCLUDES(m_tableMutex);
    void CloseShareMem() TP_EXCLUDES(m_tableMutex);
    // Connected flag of a slot as the scans saw it.
    bool IsPeerConnected(int slot) const TP_EXCLUDES(m_tableMutex);
    // The table as the last scan saw it, with only the slots of connected
    // peers filled (the own slot and the others empty). Any thread.
    PeerTable ConnectedPeers() const TP_EXCLUDES(m_tableMutex);

protected:
    // Queues a message for the send thread (item type = target), or sends it
    // at once (kSendAtOnceBytes); 0 when the send thread does not run or the
    // queue is full. Any thread.
    int PostToSendThread(int target, const void* data, int len);
    // The same with the message's own buffer, taken without a copy: `bytes`
    // is left empty, holding the memory of an earlier message when the send
    // thread handed one back, or its own when it was sent at once or copied
    // (a buffer above RoomFor), for the caller's next message (a message
    // dropped for a full queue stays in it).
    int PostToSendThread(int target, std::string&& bytes);
    // The same for each message in order, queued under one lock with one
    // wake-up of the send thread where the queue has room for all of them and
    // they are no more than kMaxBatch (one by one otherwise, as the room
    // allows); how many were queued.
    int PostToSendThread(int target, std::span<std::string> messages);

    // Callbacks, all on the thread that started the link.
    virtual void OnReceive(const char* data, int len, int fromSlot) = 0;
    virtual void OnPeerConnect(int slot) = 0;
    virtual void OnPeerDisconnect(int slot) = 0;
    virtual void OnStarted() {}
    virtual void OnStopped() {}
    // A peer that lost messages (PeerLoss bits) reads again, its backlog
    // gone: what it lost is to be made whole. Once per such recovery.
    virtual void OnPeerLost(int /*slot*/, unsigned /*lost*/) {}

private:
    class CShareInfoThread final : public CEventHandle
    {
    public:
        explicit CShareInfoThread(CProcComm& owner) : m_owner(owner) {}
        ~CShareInfoThread() override { StopBeforeDestroy(); }

    protected:
        void OnThreadStarted() override;
        void OnThreadExit() override;
        void OnEvent() override;

    private:
        CProcComm& m_owner;
    };

    // Sends what is queued for one slot together: the items taken off the
    // queue are kept until the queue is empty, the target changes or a bound
    // is reached, and then written in one go (never waiting for more).
    class CSendThread final : public CDataThread
    {
    public:
        explicit CSendThread(CProcComm& owner) : m_owner(owner)
        {
            m_batch.reserve(kBatchItems);
            m_views.reserve(kBatchItems);
        }
        ~CSendThread() override { StopBeforeDestroy(); }

        // Bounds of one batch: items and bytes (the item that crosses it still goes).
        static constexpr std::size_t kBatchItems = 512;
        static constexpr std::size_t kBatchBytes = 1u << 20;

        // The item type that only wakes the thread to serve the stalled peers.
        static constexpr int kWakeOnly = -2;

    protected:
        void OnThreadStarted() override;
        void OnThreadExit() override;
        void OnIdle() override;
        void OnDequeue(int count) override;
        void OnDropData(WorkItem* item) override;
        void OnItemDone(WorkItemPtr item) override;

    private:
        // Sends the batch and hands its items back to the pool (under one lock).
        void SendBatch();
        // Drops the batch at the thread's end (the link is stopping).
        void DropBatch();
        // Uncounts the batch and hands its items back.
        void ReleaseBatch();
        // Tries the stalled peers again, gives memory back after a drain,
        // and sets how soon the thread looks again when idle.
        void ServeAfterWork();

        CProcComm& m_owner;
        std::vector<WorkItemPtr> m_batch; // taken off the queue, not sent yet
        std::vector<std::string_view> m_views;
        std::size_t m_batchBytes = 0; // the messages' bytes, for the batch's bound
        std::int64_t m_batchHeld = 0; // the memory they hold, counted by the link
        bool m_queueEmptied = false;  // the item taken last was the last one queued
    };

    // The receive window "MyReceiveWnd": a message window on the receive
    // thread whose handle the own slot publishes.
    class CReceiveWnd
    {
    public:
        explicit CReceiveWnd(CProcComm& owner);
        ~CReceiveWnd();
        // On the receive thread; false when the window cannot be created.
        bool Create();
        void Destroy();
        std::uint32_t Handle() const;
        // Leaves the window to the end of the process (its thread did not end).
        void Abandon();

    private:
        CProcComm& m_owner;
        std::unique_ptr<platform::MessageWindow> m_window;
    };

    class CReceiveThread final : public CWndThread
    {
    public:
        explicit CReceiveThread(CProcComm& owner);
        ~CReceiveThread() override;

    protected:
        void OnThreadStarted() override;
        void OnThreadExit() override;

    private:
        CProcComm& m_owner;
        CReceiveWnd m_window; // lives on this thread while it runs
        bool m_counted = false;
    };

    class CMainThreadProcess final : public CDataWnd
    {
    public:
        explicit CMainThreadProcess(CProcComm& owner) : m_owner(owner) {}
        ~CMainThreadProcess() override { Uninitialize(); }

    protected:
        void OnTick() override;
        void OnData(int type, int len, const char* data) override;

    private:
        CProcComm& m_owner;
    };

    void CountThreadStarted();
    void CountThreadEnded();
    // A received message waits in m_received; kLinkPeerLost carries its slot and loss.
    void OnLinkEvent(int type, int len, const char* data);
    // Receive thread: checks the sender against the table and queues the message.
    // The window's buffer is taken, not copied.
    void OnWindowMessage(const platform::PeerCredentials& sender, std::int32_t claimedSlot,
                         std::string_view message, std::string& envelope) TP_EXCLUDES(m_receivedMutex);
    // Main thread: hands every received message to OnReceive, in order.
    void ReceiveAll() TP_EXCLUDES(m_receivedMutex);
    // Keeps received messages' buffers for the window's later messages.
    void KeepReceiveBuffers(std::deque<std::string>& buffers) TP_EXCLUDES(m_receivedMutex);
    // Forgets the received messages whose link events were dropped.
    void DropReceived() TP_EXCLUDES(m_receivedMutex);
    bool SlotBelongsTo(int slot, int pid) TP_EXCLUDES(m_tableMutex);
    // Whether a message of `sender` may claim `claimedSlot`.
    bool ClaimAccepted(const platform::PeerCredentials& sender, std::int32_t claimedSlot);
    // Opens the host's process (Start); logs when there is none to open.
    void OpenHost() TP_EXCLUDES(m_hostMutex);
    // Notes the host's window when slot 0 holds the host.
    void NoteHostSlot(const PeerSlot& slot0);
    // True when another process holds slot 0 while the host's window is known.
    bool HostDisplaced(int slot, const PeerSlot& peer) const;
    // Receive thread: whether an envelope's head may go on to its body.
    bool AdmitClaim(const platform::PeerCredentials& sender, std::int32_t claimedSlot, std::size_t length);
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
    using SlotSet = std::array<bool, PeerTable::kSlots>;
    // The messages to the slots of `target` (every other slot for -1), slot
    // by slot; how many sends to a slot wrote something. The slots that
    // kAtOnce left to the send thread are marked in `left`.
    int Deliver(int target, std::span<const std::string_view> messages, SendMode mode, SlotSet& left)
        TP_REQUIRES(m_sendMutex);
    // How many of the messages from the first were dealt with (at least one,
    // or 0 when kAtOnce left them to the send thread), and whether a write
    // delivered any or they wait for a peer that stalled during the write.
    struct Dealt
    {
        std::size_t count = 0;
        bool wrote = false;
    };
    Dealt SendSome(int slot, bool byName, std::span<const std::string_view> messages, SendMode mode)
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
    // ---- a stalled peer's messages ----
    // A copy of each message waits for the stalled peer in slot `slot`,
    // behind those already waiting; one beyond the bounds is dropped (Admit).
    void Hold(int slot, const PeerSlot& peer, std::span<const std::string_view> messages)
        TP_REQUIRES(m_sendMutex);
    // A stalled peer's copy of one message, counted as held; null (the drop
    // counted and told) when the peer's share or the link's bounds have no
    // room for it, or its memory cannot be had.
    WorkItemPtr HoldCopy(int slot, const PeerSlot& peer, std::int64_t waitingBytes, std::string_view message)
        TP_REQUIRES(m_sendMutex);
    // Writes what waits for each stalled peer as far as it takes it now; a
    // peer's messages that can no longer go (its window gone, the link
    // stopping) are dropped with their lines. True while any still wait.
    bool ServeStalled() TP_REQUIRES(m_sendMutex);
    bool ServeStalledNow() TP_EXCLUDES(m_sendMutex);
    // Drops what waits for one peer, each message with its line; or for
    // every peer at the link's end (counted with the stop's).
    void DropWaiting(int slot, const std::string& reason) TP_REQUIRES(m_sendMutex);
    // A stalled peer that took nothing for kStallGiveUpMs: what waits for it
    // is dropped but the message it stopped in, and it stays congested.
    void GiveUp(int slot) TP_REQUIRES(m_sendMutex);
    // ---- congestion, per peer ----
    // The one rule of a peer's congestion (kCongestedOnBytes): from the
    // bytes waiting for it, how long they have been past the mark, and
    // whether it was given up.
    void UpdatePeerCongestion(int slot, std::int64_t now) TP_REQUIRES(m_sendMutex);
    // The same rule for the messages queued for the send thread (the link
    // behind), from the posters' and the send thread's side.
    void UpdateLinkBehind();
    // Reports each peer that lost messages and now reads again, its backlog
    // gone (OnPeerLost, on the main thread); true while losses wait to be told.
    bool ReportLosses() TP_REQUIRES(m_sendMutex);
    // Notes that `slot` (-1: every peer a message to every other slot
    // reaches) lost `message`, by what it costs that peer.
    void NoteLost(int slot, std::string_view message);
    void DropAllWaiting() TP_REQUIRES(m_sendMutex);
    // Uncounts `count` waiting messages of one slot from the front and hands them back.
    void ReleaseWaiting(int slot, std::size_t count) TP_REQUIRES(m_sendMutex);
    // Send thread, idle: after the link held kReleaseAfterBytes and stayed
    // empty for kReleaseAfterDrainedMs, trims the kept buffers to
    // kKeptAfterDrainBytes and gives the freed memory back to the system
    // (once; not while messages are held again). True while a release waits.
    bool ReleaseAfterDrain() TP_EXCLUDES(m_receivedMutex);
    // The table the sends work on, read again only when it may have changed
    // (a slot event, a scan that saw a change, an own registration, a failed
    // delivery, or kScanPeriodMs since the last read): kept when it was read
    // at the table's present generation within kScanPeriodMs (unless
    // `force`), else read from the shared memory (kFresh). When the table's lock stays taken, kQueued keeps
    // the last scan's copy for this once and kAtOnce gives kNone.
    enum class TableRead
    {
        kFresh,
        kKept,
        kNone,
    };
    TableRead RefreshSendTable(bool force, SendMode mode) TP_REQUIRES(m_sendMutex) TP_EXCLUDES(m_tableMutex);
    bool SendTableCurrent(std::int64_t now) const TP_REQUIRES(m_sendMutex);
    // The peers a message to every other slot reaches, from the send table.
    void NoteListedPeers() TP_REQUIRES(m_sendMutex);
    // A poster's write of a message of kSendAtOnceBytes or more, when the
    // send thread is not sending and nothing is queued (so nothing posted
    // before it is still unsent): Deliver at once. True when it was dealt
    // with so (written to a peer at least; each slot left gets a copy through
    // the queue); false when it is to be queued whole.
    bool WriteAtOnce(int target, std::string_view message) TP_EXCLUDES(m_sendMutex);
    bool WriteAtOnceLocked(int target, std::string_view message) TP_REQUIRES(m_sendMutex);
    void TableMayHaveChanged() { m_tableGeneration.fetch_add(1, std::memory_order_release); }
    // Send thread: every message not delivered to a peer is logged with its
    // reason: the first of a run at once, the rest of the run in one line when
    // the run ends (a delivery, another reason, or the thread's end).
    void NoteDropped(int slot, const PeerSlot& peer, std::string_view message, const std::string& reason)
        TP_REQUIRES(m_sendMutex);
    void NoteDelivered(int slot) TP_REQUIRES(m_sendMutex);
    void EndDropRun(int slot) TP_REQUIRES(m_sendMutex);
    void EndDropRuns() TP_REQUIRES(m_sendMutex);
    bool WindowAlive(const PeerSlot& peer) const;
    // Whether a message whose buffer holds `held` bytes fits the link's
    // bounds: counted as held when it does (Unqueue gives it back), a drop
    // counted, logged and noted as lost for `target` when not.
    bool Admit(std::int64_t held, int target, std::string_view message);
    // The memory a message held by the link counts for: its buffer's.
    static std::int64_t HeldBy(const WorkItem& item)
    {
        return static_cast<std::int64_t>(item.bytes.capacity());
    }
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
    // Queues a copy of a message for the send thread (the copying post's queue part).
    int QueueCopy(int target, std::string_view message);
    // Queues items the bounds admitted (counted as HeldBy), in order: their
    // count, or 0 (uncounted, the items left in the span) when the send
    // thread refuses them.
    int Queue(std::span<WorkItemPtr> items);
    // Uncounts messages the link held (queued or waiting), `held` being
    // the memory they were counted for.
    void Unqueue(std::int64_t held, int items = 1);
    std::int64_t NowMs() const;

    // Before the threads: the send thread gives items back until it ends.
    CWorkItemPool m_itemPool{kKeptItems, kKeptItemBytes, kKeptBytes};
    CShareInfoThread m_shareInfoThread{*this};
    CSendThread m_sendThread{*this};
    CReceiveThread m_receiveThread{*this};
    CMainThreadProcess m_mainThread{*this};

    // ---- the link: set by Start, cleared by Stop once the link's threads ended ----
    std::atomic<int> m_started{0};
    std::string m_sharedMemName;
    std::string m_optexName;
    std::atomic<int> m_ownSlot{-1};
    std::atomic<std::uint32_t> m_receiveWindow{0};
    std::unique_ptr<COptex> m_optex;
    std::unique_ptr<platform::SharedSection> m_section;
    std::unique_ptr<platform::NamedEvent> m_ownEvent;
    std::atomic<int> m_runningThreads{0};
    std::atomic<int> m_linked{0};
    IClock* m_clock = nullptr;

    // ---- the peers and the host ----
    // Locks are taken in this order: m_sendMutex, then either of these two;
    // the COptex is always released before m_tableMutex is taken.
    std::atomic<int> m_hostPid{0};
    mutable CMutex m_hostMutex;
    std::shared_ptr<platform::Process> m_hostProcess TP_GUARDED_BY(m_hostMutex);
    std::atomic<std::uint32_t> m_hostWindow{0}; // the host's window as slot 0 last showed it
    // The table as the last scan read it and the connected flags.
    mutable CMutex m_tableMutex;
    PeerTable m_tableCopy TP_GUARDED_BY(m_tableMutex);
    std::array<bool, PeerTable::kSlots> m_connected TP_GUARDED_BY(m_tableMutex){};
    // Bumped whenever the shared table may have changed (any thread).
    std::atomic<std::uint64_t> m_tableGeneration{1};

    // ---- the sender ----
    // The send state: the send thread holds its lock while it sends, a poster
    // while it writes at once.
    CMutex m_sendMutex TP_ACQUIRED_BEFORE(m_tableMutex, m_hostMutex);
    const std::unique_ptr<platform::MessageSender> m_sender TP_PT_GUARDED_BY(m_sendMutex);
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
    // The send queue (its items wait in m_sendThread, their memory comes from
    // m_itemPool): bounds and counts, changed by any thread.
    std::atomic<int> m_sendTimeoutMs{kSendTimeoutMs};
    std::atomic<int> m_lockTimeoutMs;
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

    // ---- the receiver ----
    // Messages the receive thread took from the window, in order, as the
    // window read them (the envelope, without a copy); a kLinkMessage event is
    // queued with the first of them and hands on all that are queued when it
    // runs. Their buffers come back for the window's later messages with their
    // size kept (a string grown to fit a message is zero-filled first, one as
    // big is not), within the bounds of the send queue's kept memory.
    mutable CMutex m_receivedMutex;
    std::deque<std::string> m_received TP_GUARDED_BY(m_receivedMutex);
    std::vector<std::string> m_receiveBuffers TP_GUARDED_BY(m_receivedMutex);
    std::size_t m_receiveBufferBytes TP_GUARDED_BY(m_receivedMutex) = 0;
    // A kLinkMessage event is queued for m_received.
    bool m_receivePending TP_GUARDED_BY(m_receivedMutex) = false;
    std::atomic<std::uint64_t> m_receivedGeneration{0}; // bumped when the received messages are dropped
};
