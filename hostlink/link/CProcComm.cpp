/*
 * Starts and stops the link's three threads (table watcher, sender, receiver) and turns what they
 * notice into callbacks on the thread that called Start. The threads post events to m_mainThread,
 * and OnLinkEvent handles them on that starting thread. Each thread counts itself in; the third
 * sets m_linked and causes the own slot to be registered, which is how peers learn the receive
 * window. Start records how far it got so that UndoStart can go back from there, while Stop
 * publishes window 0 before it ends the threads.
 */
#include "hostlink/link/CProcComm.h"

#include "foundation/core/ByteReader.h"
#include "foundation/core/DebugCheck.h"
#include "foundation/core/Prompt.h"
#include "foundation/log/Log.h"
#include "hostlink/link/CLinkPeers.h"
#include "hostlink/link/CLinkReceiver.h"
#include "hostlink/link/CLinkSender.h"
#include "hostlink/link/COptex.h"
#include "hostlink/link/CSendTable.h"
#include "hostlink/link/HostLinkNames.h"
#include "platform/HeapMemory.h"
#include "platform/MessageWindow.h"
#include "platform/NamedEvent.h"

#include <exception>

namespace {

// The box's words when the receive window cannot be made.
constexpr const char kReceiveWindowFailedText[] = "can not create receive wnd!\r\n please restart program.";

} // namespace

// ---- the link's threads ----

void CProcComm::CShareInfoThread::OnThreadStarted()
{
    m_owner.CountThreadStarted();
}

void CProcComm::CShareInfoThread::OnThreadExit()
{
    m_owner.CountThreadEnded();
}

// Runs on the watcher thread, so it only marks the table and posts; the scan and its callbacks
// follow in OnLinkEvent on the starting thread.
void CProcComm::CShareInfoThread::OnEvent()
{
    m_owner.m_peers->TableMayHaveChanged(); // somebody (re)registered
    m_owner.m_mainThread.SendData(kLinkSlotSignalled, nullptr, 0);
}

// The send thread is marked before it is counted, because its count may be the third and set
// m_linked.
void CProcComm::CSendThread::OnThreadStarted()
{
    m_owner.m_sender->MarkSendThread();
    m_owner.CountThreadStarted();
}

void CProcComm::CSendThread::OnThreadExit()
{
    m_owner.m_sender->Finish();
    m_owner.CountThreadEnded();
}

void CProcComm::CSendThread::OnIdle()
{
    ServeAfterWork();
}

void CProcComm::CSendThread::OnItemDone(WorkItemPtr)
{
    // Every item is a wake-up: the messages wait in the sender's queue.
    m_owner.m_sender->SendQueued();
    ServeAfterWork();
}

void CProcComm::CSendThread::ServeAfterWork()
{
    const int retryMs = m_owner.m_sender->ServeStalledNow();
    m_owner.m_sender->TellIfClear();
    // Nothing more to send: the moment to give memory back.
    const bool release = m_owner.ReleaseAfterDrain();
    // The nearer reason to wake wins. With a release waiting and retryMs at -1 the thread wakes
    // after kStalledRetryMs; with no release and -1 it sleeps until an item comes; a retryMs of 5
    // without a release is used as it is.
    SetIdleTimeout(release && (retryMs < 0 || retryMs > link_send::kStalledRetryMs)
                       ? link_send::kStalledRetryMs
                   : retryMs < 0 ? kInfinite
                                 : retryMs);
}

CProcComm::CReceiveWnd::CReceiveWnd(CProcComm& owner) : m_owner(owner) {}

// Defined here, where MessageWindow is complete: the header only declares it, and unique_ptr needs
// the full type to delete it.
CProcComm::CReceiveWnd::~CReceiveWnd() = default;

// A thrown std::exception and a receiver that does not open both end with m_window empty, so
// Handle gives 0 and the caller gets false.
bool CProcComm::CReceiveWnd::Create()
{
    try {
        m_window = std::make_unique<platform::MessageWindow>();
        if (m_owner.m_receiver->Open(*m_window, m_owner.Receiving()))
            return true;
        LOG_ERROR("the receive window has no socket");
    } catch (const std::exception& e) {
        LOG_ERROR("the receive window was not made: %s", e.what());
    }
    m_window.reset();
    return false;
}

void CProcComm::CReceiveWnd::Destroy()
{
    m_owner.m_receiver->Close();
    m_window.reset();
}

std::uint32_t CProcComm::CReceiveWnd::Handle() const
{
    return m_window ? m_window->Handle() : 0;
}

void CProcComm::CReceiveWnd::Abandon()
{
    (void)m_window.release();
}

CProcComm::CReceiveThread::CReceiveThread(CProcComm& owner) : m_owner(owner), m_window(owner) {}

CProcComm::CReceiveThread::~CReceiveThread()
{
    // A thread that did not end still owns its window's notifiers, which no
    // other thread may touch: leave the window to the process's end.
    if (!StopBeforeDestroy())
        m_window.Abandon();
}

void CProcComm::CReceiveThread::OnThreadStarted()
{
    m_counted = false;
    m_owner.m_receiver->MarkReceiveThread();
    if (!m_window.Create()) {
        // The user is told in a box, on the thread that started the link.
        m_owner.m_mainThread.SendData(kLinkReceiveWindowFailed, nullptr, 0);
        return; // the link never becomes linked
    }
    // Stored before the count: if this is the third thread, the count leads the starting thread to
    // RegisterSelf, which publishes this value.
    m_owner.m_receiveWindow.store(m_window.Handle());
    m_counted = true;
    m_owner.CountThreadStarted();
}

void CProcComm::CReceiveThread::OnThreadExit()
{
    m_window.Destroy();
    m_owner.m_receiveWindow.store(0);
    // A thread whose window failed never counted itself in. Counting it out would take 2 down to
    // 1, and the next thread to end would reach 0 while the last one still runs.
    if (m_counted)
        m_owner.CountThreadEnded();
    m_counted = false;
}

void CProcComm::CMainThreadProcess::OnTick()
{
    m_owner.ScanPeers(false);
}

void CProcComm::CMainThreadProcess::OnData(int type, int len, const char* data)
{
    m_owner.OnLinkEvent(type, len, data);
}

// ---- CProcComm ----

CProcComm::CProcComm() : m_scanPeriodMs(CSendTable::kScanPeriodMs)
{
    // The threads are whole by now: the parts may keep references to them.
    m_peers = std::make_unique<CLinkPeers>();
    m_receiver = std::make_unique<CLinkReceiver>(*m_peers, m_mainThread);
    m_sender = std::make_unique<CLinkSender>(*m_peers, m_sendThread, m_mainThread, m_started, m_linked,
                                             m_linkThread);
}

CProcComm::~CProcComm()
{
    // The subclass part is already destroyed here, so OnStopped reaches the empty version of this
    // class.
    Stop();
}

int CProcComm::Start(int ownSlot, const std::string& sharedMemName, const std::string& optexName)
{
    StartStep reached = StartStep::kNothing;
    try {
        // A link whose receive window failed still counts as started, so it has to be stopped
        // before another Start gets past this check.
        if (m_started.load() || sharedMemName.empty() || optexName.empty() || !PeerTable::IsSlot(ownSlot))
            return 0;
        if (!platform::IsValidObjectName(sharedMemName) || optexName.size() > COptex::kMaxNameLength) {
            LOG_ERROR("invalid link names \"%s\", \"%s\"", sharedMemName.c_str(), optexName.c_str());
            return 0;
        }
        // Stop and OnLinkEvent check against this mark, so it is set before the link's window and
        // threads exist.
        m_linkThread.Mark();
        m_peers->SetNames(ownSlot, sharedMemName, optexName);
        m_peers->OpenHost();

        // Held in a local until the table is open too, so the returns before that point need no
        // undo for it.
        auto ownEvent = std::make_unique<platform::NamedEvent>();
        if (!ownEvent->Open(SlotEventName(sharedMemName, optexName, ownSlot))) {
            LOG_ERROR("slot event: %s", ownEvent->Error().c_str());
            return 0;
        }
        if (!m_peers->OpenTable())
            return 0;
        m_ownEvent = std::move(ownEvent);
        // From here on a failure has something to take back, so it goes through UndoStart.
        reached = StartStep::kTable;
        // The threads count up from 0 and the third one links, so the count of an earlier run must
        // be cleared before they start.
        m_runningThreads.store(0);
        m_linked.store(0);
        m_sender->Reset();
        m_receiver->DropReceived(); // left by a receive thread that a stop left behind
        if (StartThreads(reached))
            return 1;
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
    UndoStart(reached);
    return 0;
}

bool CProcComm::StartThreads(StartStep& reached)
{
    // The window comes first because the threads post their events to it.
    if (!m_mainThread.Initialize(m_scanPeriodMs))
        return false;
    reached = StartStep::kMainThread;
    if (!m_sendThread.Start())
        return false;
    reached = StartStep::kSendThread;
    // The thread borrows the event, so m_ownEvent must outlive it: Stop and UndoStart end the
    // thread before the reset.
    if (!m_shareInfoThread.Start(m_ownEvent.get()))
        return false;
    reached = StartStep::kShareInfoThread;
    // Set before the last thread starts, since that thread can complete the count, and the handler
    // of kLinkThreadsRunning does nothing while m_started is 0.
    m_started.store(1);
    return m_receiveThread.Start(-1);
}

// If the send thread fails to start, reached is still kMainThread: the window, the received
// messages, the table and the event are undone, and no thread is stopped. The receive thread needs
// no case, because nothing starts after it.
void CProcComm::UndoStart(StartStep reached)
{
    try {
        // From the last step it took back to the first.
        switch (reached) {
        case StartStep::kShareInfoThread:
            m_started.store(0);
            m_shareInfoThread.Stop();
            [[fallthrough]];
        case StartStep::kSendThread:
            m_sendThread.Stop(true);
            [[fallthrough]];
        case StartStep::kMainThread:
            m_mainThread.Uninitialize();
            m_receiver->DropReceived();
            [[fallthrough]];
        case StartStep::kTable:
            m_peers->CloseShareMem();
            m_ownEvent.reset();
            [[fallthrough]];
        case StartStep::kNothing:
            break;
        }
    } catch (const std::exception& e) {
        LOG_ERROR("a failed start of the link not undone: %s", e.what());
    }
}

void CProcComm::Stop()
{
    // The destructor calls Stop, and an exception leaving a destructor would end the program, so
    // failures are logged here.
    try {
        if (!m_started.load())
            return;
        TP_DEBUG_CHECK(m_linkThread.IsCurrent());
        m_linked.store(0);
        m_started.store(0);
        // RegisterSelf publishes m_receiveWindow, so it must be 0 before that call, and the call
        // must come while the table is still open.
        m_receiveWindow.store(0);
        if (!RegisterSelf()) // window 0 tells the peers that this participant left
            LOG_ERROR("slot %d could not be marked as left", m_peers->OwnSlot());
        m_receiveThread.Stop(true);
        m_shareInfoThread.Stop();
        m_sendThread.Stop(true);
        // Not an error: they go unsent because the link stops on purpose.
        if (auto dropped = m_sender->TakeDroppedAtStop(); dropped > 0)
            LOG_LINE("messages left unsent by the stop of the link: %lld", static_cast<long long>(dropped));
        m_peers->CloseShareMem();
        // The threads post to m_mainThread until they end, so it goes after them.
        m_mainThread.Uninitialize();
        m_receiver->DropReceived();
        m_ownEvent.reset();
        OnStopped();
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

void CProcComm::CountThreadStarted()
{
    // fetch_add returns the count before this thread: the third sees 2, and 2 + 1 reaches 3.
    // m_linked is set before the event is posted, so the handler runs with the link already up.
    if (m_runningThreads.fetch_add(1) + 1 >= 3) {
        m_linked.store(1);
        m_mainThread.SendData(kLinkThreadsRunning, nullptr, 0);
    }
}

void CProcComm::CountThreadEnded()
{
    if (m_runningThreads.fetch_sub(1) - 1 == 0)
        m_mainThread.SendData(kLinkThreadsEnded, nullptr, 0);
}

void CProcComm::OnLinkEvent(int type, int len, const char* data)
{
    TP_DEBUG_CHECK(m_linkThread.IsCurrent());
    switch (type) {
    case kLinkThreadsRunning:
        if (!m_started.load())
            return;
        if (!RegisterSelf())
            LOG_ERROR("slot %d could not be registered: the peers do not see this participant",
                      m_peers->OwnSlot());
        m_sender->TellDroppedUnlinked();
        OnStarted();
        return;
    case kLinkThreadsEnded:
        m_linked.store(0);
        m_mainThread.Uninitialize();
        m_receiver->DropReceived();
        m_ownEvent.reset();
        OnStopped();
        return;
    case kLinkSlotSignalled:
        ScanPeers(true);
        return;
    case kLinkMessage:
        m_receiver->ReceiveAll(
            [this](const char* message, int length, int slot) { OnReceive(message, length, slot); });
        return;
    case kLinkPeerLost: {
        // A negative length is read as empty. The payload is a 4-byte slot and a 4-byte loss; with
        // only 4 bytes the second read fails, Ok is false and the event is dropped.
        ByteReader reader(data, len > 0 ? static_cast<std::size_t>(len) : 0);
        const std::int32_t slot = reader.I32();
        const std::uint32_t lost = reader.U32();
        if (!reader.Ok() || !m_started.load())
            return;
        // Found gone since, or its process ended (a write finds it gone
        // soon): owed to nobody.
        if (m_peers->SlotEnded(slot))
            return;
        try {
            OnPeerLost(slot, lost);
        } catch (const std::exception& e) {
            LOG_ERROR("slot %d: making good what it lost failed: %s", slot, e.what());
        }
        return;
    }
    case kLinkPeerGone: {
        ByteReader reader(data, len > 0 ? static_cast<std::size_t>(len) : 0);
        const std::int32_t slot = reader.I32();
        // Process id and window travel with the slot because another process may have registered
        // in that slot since.
        PeerSlot peer;
        peer.processId = reader.U32();
        peer.window = reader.U32();
        if (!reader.Ok() || !m_started.load())
            return;
        if (m_peers->ForgetConnected(slot, peer))
            OnPeerDisconnect(slot);
        return;
    }
    case kLinkReceiveWindowFailed:
        // The link stays started and never becomes linked: only a new start
        // of the program mends it, and the user is told so in a box (the
        // program's, which stands above its window).
        LOG_ERROR("%s", kReceiveWindowFailedText);
        GetPrompt().ShowMessage(kReceiveWindowFailedText);
        return;
    case kLinkClear:
        try {
            m_sender->TellWatchers();
        } catch (const std::exception& e) {
            LOG_ERROR("the host link cleared: %s", e.what());
        }
        return;
    default:
        return;
    }
}

bool CProcComm::ReleaseAfterDrain()
{
    // kLater returns true, which makes ServeAfterWork keep a finite idle time-out so that this is
    // asked again; kNow frees at once and leaves nothing to wait for.
    switch (m_sender->DueRelease()) {
    case CLinkSender::Release::kNone:
        return false;
    case CLinkSender::Release::kLater:
        return true;
    case CLinkSender::Release::kNow:
        break;
    }
    platform::ReleaseFreeMemory();
    return false;
}

// ---- the interface, forwarded to the parts ----

IHostSender& CProcComm::Sender()
{
    return *m_sender;
}

void CProcComm::SetHostProcessId(int pid)
{
    m_peers->SetHostProcessId(pid);
}

void CProcComm::SetClock(IClock* clock)
{
    m_sender->SetClock(clock);
}

void CProcComm::SetSendTimeout(int ms)
{
    m_sender->SetSendTimeout(ms);
}

void CProcComm::SetSendBuffer(int bytes)
{
    m_sender->SetSendBuffer(bytes);
}

void CProcComm::SetLockTimeout(int ms)
{
    m_peers->SetLockTimeout(ms);
}

void CProcComm::SetQueueLimits(std::int64_t bytes, int items)
{
    m_sender->SetQueueLimits(bytes, items);
}

int CProcComm::OwnSlot() const
{
    return m_peers->OwnSlot();
}

LinkCounts CProcComm::Counts() const
{
    return m_sender->Counts();
}

bool CProcComm::PeerCongested(int slot) const
{
    return m_sender->PeerCongested(slot);
}

int CProcComm::ReadShareInfo(PeerTable* out, bool tryOnly)
{
    return m_peers->ReadShareInfo(out, tryOnly);
}

bool CProcComm::RegisterSelf()
{
    // Joining and leaving use the same call: a live handle announces this participant, and the 0
    // stored by Stop marks it as left.
    return m_peers->RegisterSelf(m_receiveWindow.load());
}

// The callbacks run on the calling thread, so this belongs on the thread that started the link,
// where the tick and the slot event call it.
void CProcComm::ScanPeers(bool tryOnly)
{
    for (auto [slot, connected] : m_peers->ScanPeers(tryOnly)) {
        if (connected)
            OnPeerConnect(slot);
        else
            OnPeerDisconnect(slot);
    }
}

bool CProcComm::IsPeerConnected(int slot) const
{
    return m_peers->IsPeerConnected(slot);
}

PeerTable CProcComm::ConnectedPeers() const
{
    return m_peers->ConnectedPeers();
}

int CProcComm::PostToSendThread(std::span<HostMessage> messages)
{
    return m_sender->Post(messages);
}
