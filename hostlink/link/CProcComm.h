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
// A peer's end is the kernel's word, not the absence of its signal: a write
// that finds its window closed forgets it at once (nothing waits for it,
// nothing sent to it is a loss, nothing is made good for it) and reports it
// gone (OnPeerDisconnect), as the scans report a peer whose window went.
//
// It is made of three parts, each with its own locks: the peers (CLinkPeers:
// the table, its lock and the host), the receiver (CLinkReceiver: the
// messages the window took) and the sender (CLinkSender: the send queue, the
// stalled peers' messages, congestion and the kept buffers). CProcComm starts
// and stops the link's threads; what the services ask of the link is the
// sender's own (Sender: the IHostSender the start-up hands them).
#pragma once

#include "foundation/thread/CDataThread.h"
#include "foundation/thread/CDataWnd.h"
#include "foundation/thread/CEventHandle.h"
#include "foundation/thread/CThreadMark.h"
#include "foundation/thread/CWndThread.h"
#include "hostlink/link/LinkCounts.h"
#include "hostlink/link/LinkEvent.h"
#include "hostlink/link/LinkReceiving.h"
#include "hostlink/link/PeerTable.h"
#include "hostlink/wire/HostPost.h"
#include "hostlink/wire/PeerLoss.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

class CLinkPeers;
class CLinkReceiver;
class CLinkSender;
class IClock;
class IHostSender;
namespace platform {
class MessageWindow;
class NamedEvent;
struct PeerCredentials;
} // namespace platform

class CProcComm
{
public:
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
    // loop (the link's window work runs there). A receive window that its
    // thread cannot make leaves the link started and never linked: the user
    // is told so in the program's box (GetPrompt), on this thread.
    int Start(int ownSlot, const std::string& sharedMemName, const std::string& optexName);
    // Leaves the link: the own slot keeps its process id with window 0 and a
    // fresh time, and every slot event is set. On the starting thread.
    void Stop();

    // The process that must own slot 0 (the host); 0 = not checked. Set before Start.
    void SetHostProcessId(int pid);
    // The clock of the stall skip (not owned); the system clock by default.
    void SetClock(IClock* clock);
    // The time one message may take (link_send::kSendTimeoutMs by default;
    // at most that).
    void SetSendTimeout(int ms);
    // The send buffer of each new connection to a peer
    // (platform::MessageSender::kSendBufferBytes by default; 0 the system's).
    void SetSendBuffer(int bytes);
    // How long a wait for the table's lock lasts (COptex::kEnterTimeoutMs by default).
    void SetLockTimeout(int ms);
    // How often the link scans the table for peers that came or went
    // (CSendTable::kScanPeriodMs by default); 0: never by itself, only when a
    // slot's event says a peer registered (or ScanPeers is called), so that
    // what the link tells otherwise of its peers is seen alone. Set before
    // Start.
    void SetScanPeriod(int ms) { m_scanPeriodMs = ms > 0 ? ms : 0; }
    // Bounds of the messages queued for the send thread
    // (link_queue::kMaxQueuedBytes and kMaxQueuedItems by default); what
    // waits for stalled peers stays within them too, and within
    // link_waiting::kMaxWaitingTotalBytes.
    void SetQueueLimits(std::int64_t bytes, int items);

    bool IsStarted() const { return m_started.load() != 0; }
    bool IsLinked() const { return m_linked.load() != 0; }
    int OwnSlot() const;
    std::uint32_t ReceiveWindow() const { return m_receiveWindow.load(); }
    // The link as the services send through it and ask of it (CLinkSender):
    // Send drops what comes while the link is not linked (IsLinked); whether
    // it is congested, takes a piece, a peer made whole alone, who waits to
    // be told that it clears (told on the starting thread). Lives as long as
    // the link; any thread, as IHostSender says of each operation.
    IHostSender& Sender();
    // What the sending half counts (dropped, stalled, waiting, queued, kept
    // buffers...; for tests, benchmarks and logs). Any thread.
    LinkCounts Counts() const;
    // Whether the peer in `slot` is congested
    // (link_congestion::kCongestedOnBytes). Any thread.
    bool PeerCongested(int slot) const;

    // Copies the table under the lock; 0 when there is no lock or, with
    // tryOnly, the lock was busy.
    int ReadShareInfo(PeerTable* out, bool tryOnly);
    // Writes the own slot (time, process id, window) and sets every slot event
    // that exists; false (nothing written) when the table's lock stayed taken.
    bool RegisterSelf();
    // Compares the table with the last copy and reports peers that came or went.
    void ScanPeers(bool tryOnly);
    // Connected flag of a slot as the scans saw it.
    bool IsPeerConnected(int slot) const;
    // The table as the last scan saw it, with only the slots of connected
    // peers filled (the own slot and the others empty). Any thread.
    PeerTable ConnectedPeers() const;

protected:
    // The link's own way in, linked or not (Sender().Send drops while it is
    // not): queues each message (its bytes, its poster's word, its
    // target) for the send thread, in order, or writes a large one at once
    // when nothing is queued before it (link_post::kSendAtOnceBytes); how
    // many were.
    // A message dropped (the send thread does not run, the queue is full,
    // it is larger than the whole queue) is told by the link. Each message
    // owned by its poster leaves `owned` with memory for the next one. The
    // link goes by the poster's word alone, never by the message, for what
    // its loss costs a peer. Any thread.
    int PostToSendThread(std::span<HostMessage> messages);
    // One message: 1 when it was queued or written, 0 when dropped.
    int PostToSendThread(HostMessage&& message)
    {
        return PostToSendThread(std::span<HostMessage>(&message, 1));
    }

    // Callbacks, all on the thread that started the link.
    virtual void OnReceive(const char* data, int len, int fromSlot) = 0;
    virtual void OnPeerConnect(int slot) = 0;
    // The peer in `slot` left: its slot shows window 0 or its window went
    // (a scan), or a write found its window closed (at once).
    virtual void OnPeerDisconnect(int slot) = 0;
    virtual void OnStarted() {}
    virtual void OnStopped() {}
    // The peer in `slot` that lost messages (link_loss::PeerLoss bits) reads
    // again, its backlog gone: what it lost is to be made whole, for it alone.
    // Once per such recovery for each peer, however many peers lost together.
    virtual void OnPeerLost(int /*slot*/, unsigned /*lost*/) {}
    // What this participant takes of its peers' messages (a host's by default:
    // every slot's, any length, link_receive::kHostReceivedBytes held for this
    // thread); the rest is read and dropped unseen by the receive window.
    // Asked on the receive thread as the link starts.
    virtual LinkReceiving Receiving() const { return {}; }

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

    // The send thread: each item it takes only wakes it; the messages wait
    // in the sender's queue, which it sends a batch at a time
    // (CLinkSender::SendQueued), then serves the stalled peers.
    class CSendThread final : public CDataThread
    {
    public:
        explicit CSendThread(CProcComm& owner) : m_owner(owner) {}
        ~CSendThread() override { StopBeforeDestroy(); }

    protected:
        void OnThreadStarted() override;
        void OnThreadExit() override;
        void OnIdle() override;
        void OnItemDone(WorkItemPtr item) override;

    private:
        // Tries the stalled peers again, gives memory back after a drain,
        // and sets how soon the thread looks again when idle.
        void ServeAfterWork();

        CProcComm& m_owner;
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

    // How far a start got: what a failed one undoes (UndoStart, the one undo).
    enum class StartStep
    {
        kNothing,
        kTable,           // the peer table and the own slot's event open
        kMainThread,      // the link's window on the starting thread
        kSendThread,      // the send thread runs
        kShareInfoThread, // the table's watcher runs too, the link marked started
    };
    // Starts the link's threads, `reached` told as each one runs: true once
    // the receive thread runs too.
    bool StartThreads(StartStep& reached);
    // Undoes a start that failed after `reached`, from its last step back.
    void UndoStart(StartStep reached);
    void CountThreadStarted();
    void CountThreadEnded();
    // On the thread that started the link: a received message waits in the
    // receiver; kLinkPeerLost carries its slot and loss (dropped when the
    // slot's peer was found gone since, or its process ended), kLinkPeerGone
    // a peer found gone, kLinkClear the sender's watchers told.
    void OnLinkEvent(int type, int len, const char* data);
    // Send thread, idle: after the link held link_release::kReleaseAfterBytes
    // and stayed empty for kReleaseAfterDrainedMs, trims the kept buffers of
    // sent messages to kKeptAfterDrainBytes and gives the freed memory back to
    // the system (once; not while messages are held again). True while a
    // release waits.
    bool ReleaseAfterDrain();

    // ---- the link: set by Start, cleared by Stop once the link's threads ended ----
    std::atomic<int> m_started{0};
    std::atomic<std::uint32_t> m_receiveWindow{0};
    std::unique_ptr<platform::NamedEvent> m_ownEvent;
    std::atomic<int> m_runningThreads{0};
    std::atomic<int> m_linked{0};
    CThreadMark m_linkThread; // the thread that started the link
    int m_scanPeriodMs;       // SetScanPeriod

    // ---- the parts: made before the threads, which use them until they end ----
    std::unique_ptr<CLinkPeers> m_peers;
    std::unique_ptr<CLinkReceiver> m_receiver;
    std::unique_ptr<CLinkSender> m_sender;

    CShareInfoThread m_shareInfoThread{*this};
    CSendThread m_sendThread{*this};
    CReceiveThread m_receiveThread{*this};
    CMainThreadProcess m_mainThread{*this};
};
