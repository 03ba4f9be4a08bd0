/*
 * Links a fixed number of participants, one per slot, through a peer table in shared memory that a
 * cross-process lock guards; each slot names a process and its receive window. A message posted
 * for a slot (or -1 for the others) is either written at once on the poster's thread or queued for
 * the send thread, which batches by target and keeps messages back for a peer that stopped
 * reading. Incoming messages are checked on the receive thread against the slot their sender
 * claims, then handed to the main thread, which also scans the table and runs the callbacks. The
 * send mutex guards the send table, the waiting messages and the drop runs; the scan's copy and
 * the received messages have mutexes of their own, and the counters are atomics read without a
 * lock. Start has to build the shared objects before the threads, and Stop ends the threads before
 * it closes those objects.
 */
#include "hostlink/CProcComm.h"

#include "foundation/core/ByteReader.h"
#include "foundation/core/ByteWriter.h"
#include "foundation/core/Clock.h"
#include "foundation/core/DebugCheck.h"
#include "foundation/core/StringUtil.h"
#include "foundation/log/Log.h"
#include "hostlink/COptex.h"
#include "hostlink/HostLinkNames.h"
#include "hostlink/HostMessages.h"
#include "platform/HeapMemory.h"
#include "platform/MessageWindow.h"
#include "platform/NamedEvent.h"
#include "platform/Process.h"
#include "platform/SharedSection.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace {

// The span is a view, not a copy: what is written through it lands in the shared table, so the
// caller has to hold the optex. The section must have been opened with at least PeerTable::kSize
// bytes.
std::span<std::uint8_t, PeerTable::kSize> TableBytes(platform::SharedSection& section)
{
    return std::span<std::uint8_t, PeerTable::kSize>(static_cast<std::uint8_t*>(section.Data()),
                                                     PeerTable::kSize);
}

// True when `peer` is a slot that process `pid` left (its stop keeps the
// process id with window 0).
bool LeftBy(const PeerSlot& peer, int pid)
{
    return peer.window == 0 && peer.processId == static_cast<std::uint32_t>(pid);
}

// Raises `mark` to `value` when it is below.
void RaiseTo(std::atomic<std::int64_t>& mark, std::int64_t value)
{
    // A failed exchange reloads `seen`, so the loop ends as soon as another thread has put the
    // mark higher. With a mark of 50 and a value of 80, a thread that sets 90 in between makes the
    // exchange fail, `seen` becomes 90 and the mark stays there.
    std::int64_t seen = mark.load(std::memory_order_relaxed);
    while (value > seen && !mark.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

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

// Runs on the thread that waits for this slot's event and does no scanning itself. The generation
// is raised first, so that the next send reads the table again even when the main thread has not
// come to its scan yet.
void CProcComm::CShareInfoThread::OnEvent()
{
    m_owner.TableMayHaveChanged(); // somebody (re)registered
    m_owner.m_mainThread.SendData(kLinkSlotSignalled, nullptr, 0);
}

void CProcComm::CSendThread::OnThreadStarted()
{
    m_owner.CountThreadStarted();
}

// The batch and the messages waiting for stalled peers are still counted as queued, so both are
// dropped through the counters here. The thread is counted as ended last, because the last count
// may queue the event on which the main thread closes the link.
void CProcComm::CSendThread::OnThreadExit()
{
    DropBatch();
    {
        CMutexLock lock(m_owner.m_sendMutex);
        m_owner.DropAllWaiting();
        m_owner.m_sender->Clear();
        m_owner.EndDropRuns();
    }
    m_owner.CountThreadEnded();
}

// A count of 1 is taken to mean that nothing is queued behind this item; OnItemDone then sends the
// batch instead of waiting for more.
void CProcComm::CSendThread::OnDequeue(int count)
{
    m_queueEmptied = count == 1;
}

// A wake item is posted without a Reserve. Taking it off here would push the queue counts below
// what is really held.
void CProcComm::CSendThread::OnDropData(WorkItem* item)
{
    if (item->type == kWakeOnly)
        return; // never counted
    m_owner.m_droppedAtStop.fetch_add(1);
    m_owner.Unqueue(HeldBy(*item));
}

void CProcComm::CSendThread::OnIdle()
{
    ServeAfterWork();
}

// The stalled peers are served first, because releasing their last messages can empty the queue
// and make a memory release due, which the second call then sees. While either has work left the
// thread wakes every kStalledRetryMs; otherwise it sleeps until something is posted.
void CProcComm::CSendThread::ServeAfterWork()
{
    const bool stalled = m_owner.ServeStalledNow();
    // Nothing more to send: the moment to give memory back.
    const bool release = m_owner.ReleaseAfterDrain();
    SetIdleTimeout(stalled || release ? kStalledRetryMs : kInfinite);
}

void CProcComm::CSendThread::OnItemDone(WorkItemPtr item)
{
    // An item dequeued just before the wake saw something behind it, so its batch may still be
    // held. It has to go now, or it would lie there until the next post.
    if (item->type == kWakeOnly) {
        SendBatch();
        ServeAfterWork();
        return; // uncounted: freed
    }
    // The item joins the batch of its target; a batch goes once nothing more
    // is queued, so that it never waits for later items.
    if (!m_batch.empty() && m_batch.front()->type != item->type)
        SendBatch();
    // Two sums with two uses: the message lengths limit the size of a batch, while what the items
    // hold is the amount Unqueue has to take off later. Both are read before the item is moved
    // into the batch. Items for slots 2, 2 and 5 make two batches, so the order of posting is kept
    // across targets.
    m_batchBytes += item->bytes.size();
    m_batchHeld += HeldBy(*item);
    m_batch.push_back(std::move(item)); // within the capacity reserved
    if (m_queueEmptied || m_batch.size() >= kBatchItems || m_batchBytes >= kBatchBytes)
        SendBatch();
}

void CProcComm::CSendThread::SendBatch()
{
    if (m_batch.empty())
        return;
    // The views point into the items' own buffers. They are cleared again before ReleaseBatch
    // gives those buffers back to the pool, where a poster may take and overwrite them at once.
    m_views.clear();
    for (const auto& item : m_batch)
        m_views.emplace_back(item->bytes);
    // An exception ends here so that the batch is released in either case; otherwise its items
    // would stay in the counters and the queue would never count as drained.
    try {
        m_owner.SendMessages(m_batch.front()->type, m_views);
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
    m_views.clear();
    ReleaseBatch();
    m_owner.UpdateLinkBehind();
    // With more items queued the thread does not become idle, so peers that wait and losses not
    // yet reported get their turn between two batches.
    if (m_queueEmptied || m_owner.m_waitingItems.load() != 0 || m_owner.m_anyLost.load())
        ServeAfterWork();
}

void CProcComm::CSendThread::DropBatch()
{
    // Left only by a stop that emptied the queue behind the batch.
    if (m_batch.empty())
        return;
    m_owner.m_droppedAtStop.fetch_add(static_cast<std::int64_t>(m_batch.size()));
    ReleaseBatch();
}

// The items stay counted until this point, after their write. That is what lets WriteAtOnceLocked
// take a zero count as proof that nothing posted earlier is still on its way.
void CProcComm::CSendThread::ReleaseBatch()
{
    m_owner.Unqueue(m_batchHeld, static_cast<int>(m_batch.size()));
    m_batchBytes = 0;
    m_batchHeld = 0;
    // Handed back under one lock, which every post takes.
    m_owner.m_itemPool.GiveAll(m_batch);
}

CProcComm::CReceiveWnd::CReceiveWnd(CProcComm& owner) : m_owner(owner) {}

CProcComm::CReceiveWnd::~CReceiveWnd() = default;

// Has to run on the receive thread, which later destroys the window too. The handlers are set
// before the window is created, so that they are in place for its first message. After a failure
// the pointer is empty and Handle gives 0.
bool CProcComm::CReceiveWnd::Create()
{
    m_window = std::make_unique<platform::MessageWindow>();
    m_window->SetAdmission([this](const platform::PeerCredentials& sender, std::int32_t slot,
                                  std::size_t length) { return m_owner.AdmitClaim(sender, slot, length); });
    m_window->SetNoticeHandler(
        [](const std::string& text) { LOG_ERROR("receive window: %s", text.c_str()); });
    m_window->SetPriority([this](const platform::PeerCredentials& peer) { return m_owner.IsHost(peer.pid); });
    bool created = m_window->Create(
        [this](const platform::PeerCredentials& sender, std::int32_t slot, std::string_view message,
               std::string& envelope) { m_owner.OnWindowMessage(sender, slot, message, envelope); });
    if (!created)
        m_window.reset();
    return created;
}

void CProcComm::CReceiveWnd::Destroy()
{
    m_window.reset();
}

std::uint32_t CProcComm::CReceiveWnd::Handle() const
{
    return m_window ? m_window->Handle() : 0;
}

// Gives up ownership without running the window's destructor, so the object deliberately stays
// allocated until the process ends.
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
    // Tells OnThreadExit whether this run was counted. A thread whose window could not be created
    // leaves the count at two, and CountThreadStarted sets the link to linked at three.
    m_counted = false;
    if (!m_window.Create()) {
        LOG_ERROR("can not create receive wnd!\r\n please restart program.");
        return; // the link never becomes linked
    }
    // Stored before the thread is counted: the third count makes the main thread register this
    // participant, and RegisterSelf writes whatever handle it finds here. The other way round, the
    // slot could be registered with window 0, which the peers read as having left.
    m_owner.m_receiveWindow.store(m_window.Handle());
    m_counted = true;
    m_owner.CountThreadStarted();
}

// The window is destroyed on the thread that made it. The flag keeps an exit after a failed
// creation from taking off a count that was never added, which would bring the count to zero one
// thread too early.
void CProcComm::CReceiveThread::OnThreadExit()
{
    m_window.Destroy();
    m_owner.m_receiveWindow.store(0);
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

CProcComm::CProcComm()
    : m_sender(std::make_unique<platform::MessageSender>()), m_lockTimeoutMs(COptex::kEnterTimeoutMs)
{}

CProcComm::~CProcComm()
{
    Stop();
}

// The clock behind the stall, congestion and release timings. One set in m_clock replaces the
// system clock here, while the time RegisterSelf writes into the table comes from the system clock
// in either case.
std::int64_t CProcComm::NowMs() const
{
    return (m_clock ? *m_clock : SystemClock()).TickMs();
}

// Returns 1 once the threads are started and 0 when the link is already started, an argument is
// invalid or a step fails. Being linked comes later, when the third thread has counted itself.
// Each failing step takes back the steps before it, in the reverse order.
int CProcComm::Start(int ownSlot, const std::string& sharedMemName, const std::string& optexName)
{
    try {
        if (m_started.load() || sharedMemName.empty() || optexName.empty() || !PeerTable::IsSlot(ownSlot))
            return 0;
        if (!platform::IsValidObjectName(sharedMemName) || optexName.size() > COptex::kMaxNameLength) {
            LOG_ERROR("invalid link names \"%s\", \"%s\"", sharedMemName.c_str(), optexName.c_str());
            return 0;
        }
        m_sharedMemName = sharedMemName;
        m_optexName = optexName;
        m_ownSlot.store(ownSlot);
        // Done before a thread runs, because admission of slot 0 and the routing to it depend on
        // the host process opened here.
        OpenHost();

        // The event, the lock and the section are built in locals first, so a failure up to here
        // leaves the members that hold them untouched.
        auto ownEvent = std::make_unique<platform::NamedEvent>();
        if (!ownEvent->Open(SlotEventName(sharedMemName, optexName, ownSlot))) {
            LOG_ERROR("slot event: %s", ownEvent->Error().c_str());
            return 0;
        }
        auto optex = std::make_unique<COptex>(optexName.c_str());
        if (!optex->IsValid())
            return 0;
        auto section = std::make_unique<platform::SharedSection>();
        if (!section->Open(sharedMemName, PeerTable::kSize)) {
            LOG_ERROR("peer table %s: %s", sharedMemName.c_str(), section->Error().c_str());
            return 0;
        }
        m_ownEvent = std::move(ownEvent);
        m_optex = std::move(optex);
        m_section = std::move(section);
        // Reset before the first thread starts, since the threads raise this count as they come up
        // and the link counts as linked at three.
        m_runningThreads.store(0);
        m_linked.store(0);
        {
            CMutexLock lock(m_sendMutex);
            DropAllWaiting(); // none: the last send thread's end dropped them
            m_dropRuns.fill(DropRun{});
            // Generation 0 never counts as current, so the first send reads the shared table
            // rather than a copy from an earlier run.
            m_sendTableGeneration = 0;
        }

        DropReceived(); // left by a receive thread that a stop left behind
        // Comes up before the other threads because they report to it: thread counts, slot
        // signals, losses and received messages all go through its SendData.
        if (!m_mainThread.Initialize(kScanPeriodMs)) {
            CloseShareMem();
            m_ownEvent.reset();
            return 0;
        }
        if (!m_sendThread.Start()) {
            m_mainThread.Uninitialize();
            DropReceived();
            CloseShareMem();
            m_ownEvent.reset();
            return 0;
        }
        if (!m_shareInfoThread.Start(m_ownEvent.get())) {
            m_sendThread.Stop(true);
            m_mainThread.Uninitialize();
            DropReceived();
            CloseShareMem();
            m_ownEvent.reset();
            return 0;
        }
        // Set before the last thread starts. That thread's count can queue kLinkThreadsRunning at
        // once, and OnLinkEvent ignores the event while the link is not started, which would leave
        // the slot unregistered.
        m_started.store(1);
        if (!m_receiveThread.Start(-1)) {
            m_started.store(0);
            m_shareInfoThread.Stop();
            m_sendThread.Stop(true);
            m_mainThread.Uninitialize();
            DropReceived();
            CloseShareMem();
            m_ownEvent.reset();
            return 0;
        }
        return 1;
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
        return 0;
    }
}

void CProcComm::Stop()
{
    try {
        if (!m_started.load())
            return;
        // Clearing m_started also ends sends under way: Deliver tests it before each write, and
        // the sender is given it as its condition to go on. The window handle is cleared so that
        // RegisterSelf writes 0 below.
        m_linked.store(0);
        m_started.store(0);
        m_receiveWindow.store(0);
        // Has to come before CloseShareMem, because the mark is written through the optex and the
        // section. A failure is logged and the stop goes on.
        if (!RegisterSelf()) // window 0 tells the peers that this participant left
            LOG_ERROR("slot %d could not be marked as left", m_ownSlot.load());
        m_receiveThread.Stop(true);
        m_shareInfoThread.Stop();
        // The send thread adds its unsent messages to m_droppedAtStop as it exits, so the total
        // below is read only after this.
        m_sendThread.Stop(true);
        // Not an error: they go unsent because the link stops on purpose.
        if (auto dropped = m_droppedAtStop.exchange(0); dropped > 0)
            LOG_LINE("messages left unsent by the stop of the link: %lld", static_cast<long long>(dropped));
        // The threads use the optex and the section without a lock on the pointers, so these may
        // go only once the threads have been stopped.
        CloseShareMem();
        m_mainThread.Uninitialize();
        DropReceived();
        m_ownEvent.reset();
        OnStopped();
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

void CProcComm::CountThreadStarted()
{
    // fetch_add gives the value before the addition: the third thread gets 2, and 2 + 1 reaches
    // the mark. The three are the receive, send and share info threads; the main thread is not
    // counted.
    if (m_runningThreads.fetch_add(1) + 1 >= 3) {
        m_linked.store(1);
        m_mainThread.SendData(kLinkThreadsRunning, nullptr, 0);
    }
}

void CProcComm::CountThreadEnded()
{
    // Just the thread that takes the count from 1 to 0 sees a difference of 0, so the end is
    // reported once however closely the threads exit.
    if (m_runningThreads.fetch_sub(1) - 1 == 0)
        m_mainThread.SendData(kLinkThreadsEnded, nullptr, 0);
}

// Runs on the main thread, to which the other threads hand their events, so the callbacks made
// from here do not run beside one another.
void CProcComm::OnLinkEvent(int type, int len, const char* data)
{
    switch (type) {
    case kLinkThreadsRunning:
        // The event may have been queued before a stop. Registering then would undo the mark that
        // this participant left.
        if (!m_started.load())
            return;
        if (!RegisterSelf())
            LOG_ERROR("slot %d could not be registered: the peers do not see this participant",
                      m_ownSlot.load());
        OnStarted();
        return;
    case kLinkThreadsEnded:
        m_linked.store(0);
        m_mainThread.Uninitialize();
        DropReceived();
        m_ownEvent.reset();
        OnStopped();
        return;
    case kLinkSlotSignalled:
        // A signal only tries the lock, so the main thread does not wait for a peer that holds it.
        // A scan skipped this way is made up for by the next tick, which does wait.
        ScanPeers(true);
        return;
    case kLinkMessage:
        ReceiveAll();
        return;
    case kLinkPeerLost: {
        // The payload is the one ReportLosses writes: the slot as four bytes, then the loss flags
        // as four bytes. A negative length is read as empty, and the reader then reports failure.
        ByteReader reader(data, len > 0 ? static_cast<std::size_t>(len) : 0);
        const std::int32_t slot = reader.I32();
        const std::uint32_t lost = reader.U32();
        if (!reader.Ok() || !m_started.load())
            return;
        try {
            OnPeerLost(slot, lost);
        } catch (const std::exception& e) {
            LOG_ERROR("slot %d: making good what it lost failed: %s", slot, e.what());
        }
        return;
    }
    default:
        return;
    }
}

// Returns 0 and leaves *out alone when the link is closed or the lock is not obtained. With
// tryOnly it does not wait for the lock; otherwise it waits up to m_lockTimeoutMs.
int CProcComm::ReadShareInfo(PeerTable* out, bool tryOnly)
{
    if (!m_optex || !m_section || !out)
        return 0;
    std::array<std::uint8_t, PeerTable::kSize> bytes;
    if (tryOnly ? !m_optex->TryEnter() : !m_optex->Enter(m_lockTimeoutMs.load()))
        return 0;
    // Just the raw bytes are copied under the lock that all participants share; they are decoded
    // after it is released, which keeps the others waiting as briefly as possible.
    std::memcpy(bytes.data(), m_section->Data(), PeerTable::kSize);
    m_optex->Leave();
    *out = PeerTable::FromBytes(bytes);
    return 1;
}

// Serves both joining and leaving: with a window handle the slot is taken, with 0 it is marked as
// left. The process id is written in both cases, and LeftBy needs it to recognise late messages.
// The result tells whether the slot was written; an event that could not be set does not change
// it, since the peers also scan on a timer.
bool CProcComm::RegisterSelf()
{
    if (!m_optex || !m_section)
        return false;
    int slot = m_ownSlot.load();
    PeerSlot self;
    self.time = static_cast<std::int32_t>(SystemClock().NowSeconds());
    self.processId = static_cast<std::uint32_t>(platform::Process::CurrentId());
    self.window = m_receiveWindow.load();
    if (!m_optex->Enter(m_lockTimeoutMs.load()))
        return false;
    PeerTable::WriteSlot(TableBytes(*m_section), slot, self);
    m_optex->Leave();
    // The send table is read again for this process's own write too, without waiting for the event
    // to come round. The loop below covers the own slot as well, so this participant also scans.
    TableMayHaveChanged();
    // Only the events that exist are set: an event is its slot owner's, and
    // one made here would outlive everybody (a stop after the host removed
    // the link's objects would plant them all again).
    for (int i = 0; i < PeerTable::kSlots; ++i) {
        platform::NamedEvent event;
        if (event.OpenExisting(SlotEventName(m_sharedMemName, m_optexName, i)))
            event.Set();
    }
    return true;
}

bool CProcComm::WindowAlive(const PeerSlot& peer) const
{
    // The tests run from cheap to costly: an empty slot is settled without asking the system. The
    // window is checked besides the process because a process can live on after its window is
    // gone.
    return peer.window != 0 && platform::Process::Exists(static_cast<int>(peer.processId)) &&
           platform::MessageWindow::Exists(peer.window);
}

// Compares the shared table with the last copy and reports the differences through OnPeerConnect
// and OnPeerDisconnect. When the table cannot be read nothing changes, and a later scan finds the
// same differences.
void CProcComm::ScanPeers(bool tryOnly)
{
    PeerTable fresh;
    if (!ReadShareInfo(&fresh, tryOnly))
        return;
    const int own = m_ownSlot.load();
    std::vector<std::pair<int, bool>> changes; // reported after the mutex is released
    {
        CMutexLock lock(m_tableMutex);
        NoteHostSlot(fresh.peers[0]);
        for (int i = 0; i < PeerTable::kSlots; ++i) {
            if (i == own)
                continue;
            const PeerSlot& now = fresh.peers[static_cast<std::size_t>(i)];
            // Tested before the comparison, because a process that died without leaving has an
            // unchanged entry and would otherwise look connected for good.
            if (m_connected[static_cast<std::size_t>(i)] && !WindowAlive(now)) {
                m_connected[static_cast<std::size_t>(i)] = false;
                changes.emplace_back(i, false);
                continue;
            }
            // An entry that changed is judged afresh. A live window that replaces another in a
            // connected slot is reported as a connect, without a disconnect before it.
            if (now == m_tableCopy.peers[static_cast<std::size_t>(i)])
                continue;
            TableMayHaveChanged();
            bool alive = WindowAlive(now);
            m_connected[static_cast<std::size_t>(i)] = alive;
            changes.emplace_back(i, alive);
        }
        // Replaced only after the loop, which needs the old entries to compare with.
        m_tableCopy = fresh;
    }
    // The callbacks run without m_tableMutex, so a handler may call IsPeerConnected or
    // ConnectedPeers, which take it.
    for (auto [slot, connected] : changes) {
        if (connected)
            OnPeerConnect(slot);
        else
            OnPeerDisconnect(slot);
    }
}

bool CProcComm::IsPeerConnected(int slot) const
{
    if (!PeerTable::IsSlot(slot))
        return false;
    CMutexLock lock(m_tableMutex);
    return m_connected[static_cast<std::size_t>(slot)];
}

PeerTable CProcComm::ConnectedPeers() const
{
    // Slots that are not connected stay at their default in the result. Entry and flag are read
    // under one lock, so they belong to the same scan.
    PeerTable peers;
    CMutexLock lock(m_tableMutex);
    for (std::size_t i = 0; i < peers.peers.size(); ++i)
        if (m_connected[i])
            peers.peers[i] = m_tableCopy.peers[i];
    return peers;
}

void CProcComm::CloseShareMem()
{
    m_section.reset();
    m_optex.reset();
    // Makes a send table read through the closed section count as out of date.
    TableMayHaveChanged();
    CMutexLock lock(m_tableMutex);
    // An empty copy makes registered peers look changed at the first scan after a new start, so
    // they are reported again. The connected flags are kept, and through them a peer that went
    // away in between is reported as gone.
    m_tableCopy = PeerTable{};
}

void CProcComm::SetSendBuffer(int bytes)
{
    // The sender is used by the send thread and by posters that write at once, both under this
    // mutex.
    CMutexLock lock(m_sendMutex);
    m_sender->SetSendBuffer(bytes);
}

// Returns 1 when the message was dealt with at once or queued, and 0 when it was refused. The
// bytes are written or copied before the return, so the caller's buffer is free again afterwards.
int CProcComm::PostToSendThread(int target, const void* data, int len)
{
    if (len < 0)
        return 0;
    const std::string_view message(static_cast<const char*>(data), static_cast<std::size_t>(len));
    if (WriteAtOnce(target, message))
        return 1;
    return QueueCopy(target, message);
}

// The memory is reserved in the counters before the copy is made, so the bounds apply before the
// buffer grows. Each way out settles that reservation: Admit makes none when it refuses, the
// handler for lack of memory takes it back, and Queue does so when the post fails.
int CProcComm::QueueCopy(int target, std::string_view message)
{
    WorkItemPtr item = TakeItemFor(message.size());
    if (!item)
        return 0;
    const std::int64_t held = HeldOnceFilled(*item, message.size());
    if (!Admit(held, target, message)) {
        m_itemPool.Give(std::move(item));
        return 0;
    }
    try {
        FillWorkItem(*item, target, message.data(), static_cast<int>(message.size()));
    } catch (const std::bad_alloc&) {
        Unqueue(held);
        LOG_ERROR("message of %zu bytes dropped: out of memory", message.size());
        return 0;
    }
    Recount(held, *item);
    return Queue(std::span<WorkItemPtr>(&item, 1));
}

// Gives null when memory runs out and has logged the loss by then, so callers simply return.
WorkItemPtr CProcComm::TakeItemFor(std::size_t length)
{
    WorkItemPtr item;
    try {
        item = m_itemPool.Take(length, RoomFor(length));
    } catch (const std::bad_alloc&) {
    }
    if (!item)
        LOG_ERROR("message of %zu bytes dropped: out of memory", length);
    return item;
}

int CProcComm::PostToSendThread(int target, std::string&& bytes)
{
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return 0;
    // True also covers a message whose write failed and was logged. Posting it again after that
    // could deliver it twice.
    if (WriteAtOnce(target, bytes)) {
        bytes.clear(); // its memory serves the caller's next message
        return 1;
    }
    // A buffer much larger than its message would tie up that memory in the queue and count
    // against the byte bound. It is copied into a fitting item instead.
    if (bytes.capacity() > RoomFor(bytes.size())) {
        // Its buffer stays with the caller, for its next message.
        const int queued = QueueCopy(target, bytes);
        if (queued != 0)
            bytes.clear();
        return queued;
    }
    WorkItemPtr item = TakeItemFor(bytes.size()); // memory for a message like this one
    if (!item)
        return 0;
    // The whole capacity is reserved because the swap below takes over the buffer as it is; no
    // Recount is needed afterwards. A message refused here leaves the caller's string untouched.
    if (!Admit(static_cast<std::int64_t>(bytes.capacity()), target, bytes)) {
        m_itemPool.Give(std::move(item));
        return 0;
    }
    item->type = target;
    item->bytes.swap(bytes); // the caller keeps the item's memory for its next message
    return Queue(std::span<WorkItemPtr>(&item, 1));
}

// Takes the messages on with one reservation and one post, and returns how many were queued or
// written. A single message longer than an int can express refuses the whole call before anything
// is touched.
int CProcComm::PostToSendThread(int target, std::span<std::string> messages)
{
    constexpr std::size_t kMaxBytes = static_cast<std::size_t>(std::numeric_limits<int>::max());
    std::size_t held = 0, largest = 0;
    bool fit = true; // every buffer is taken on with its message
    for (const auto& message : messages) {
        if (message.size() > kMaxBytes)
            return 0;
        held += message.capacity();
        largest = std::max(largest, message.size());
        fit = fit && message.capacity() <= RoomFor(message.size());
    }
    const int count = static_cast<int>(messages.size());
    // Reserve stands last on purpose: it runs only when the first two tests pass, so nothing stays
    // reserved when the messages go one by one. If the group as a whole exceeds the bounds, the
    // single posts still get in as many as fit.
    if (messages.size() > kMaxBatch || !fit || !Reserve(static_cast<std::int64_t>(held), count)) {
        int queued = 0;
        for (auto& message : messages)
            queued += PostToSendThread(target, std::move(message));
        return queued;
    }
    std::array<WorkItemPtr, kMaxBatch> store;
    const std::span<WorkItemPtr> items(store.data(), messages.size());
    // All items are taken before the first swap, so a failure here leaves the caller's messages
    // whole and only the reservation has to be returned.
    if (!m_itemPool.TakeAll(items, largest)) {
        Unqueue(static_cast<std::int64_t>(held), count);
        return 0;
    }
    for (std::size_t i = 0; i < messages.size(); ++i) {
        items[i]->type = target;
        items[i]->bytes.swap(messages[i]); // the caller keeps the item's memory for its next message
    }
    return Queue(items);
}

// False means that nothing was done and the caller has to queue the message; true means that it
// needs no further care. An invalid target also gives false and is turned away later by
// SendMessages.
bool CProcComm::WriteAtOnce(int target, std::string_view message)
{
    if (message.size() < kSendAtOnceBytes || target < -1 || target >= PeerTable::kSlots)
        return false;
    if (!m_sendMutex.TryLock()) // the send thread is sending: after it, then
        return false;
    // The mutex is released by hand, so no exception may pass this call. That is why
    // WriteAtOnceLocked catches everything its delivery can throw.
    const bool dealt = WriteAtOnceLocked(target, message);
    m_sendMutex.Unlock();
    return dealt;
}

bool CProcComm::WriteAtOnceLocked(int target, std::string_view message)
{
    // Sent after whatever was posted before it: nothing may be queued or
    // in the send thread's hands (counted until written).
    if (!m_started.load() || m_queuedItems.load() != 0)
        return false;
    try {
        SlotSet left{};
        // Once one peer has the message, the whole must not be queued again. Sent to the others
        // with slots 1, 2 and 3 listed, it may reach 1 and 3 while 2 cannot take it now: `left`
        // then marks slot 2 alone, one copy is queued for it, and the result is true.
        if (Deliver(target, std::span<const std::string_view>(&message, 1), SendMode::kAtOnce, left) == 0)
            return false; // written to nobody: queued whole
        // The slots the send thread sees to: a copy each, after which it
        // reads the table again.
        for (int i = 0; i < PeerTable::kSlots; ++i)
            if (left[static_cast<std::size_t>(i)])
                QueueCopy(i, message);
        m_sentAtOnce.fetch_add(1);
        return true;
    } catch (const std::exception& e) {
        LOG_ERROR("message of %zu bytes to slot %d: %s", message.size(), target, e.what());
    } catch (...) {
        LOG_ERROR("message of %zu bytes to slot %d: its write failed", message.size(), target);
    }
    return true; // not delivered, and told
}

bool CProcComm::Reserve(std::int64_t bytes, int items)
{
    // Taken in one step each, so that posters and the send thread together
    // never pass the bounds (but for a few bytes a Recount may add).
    const std::int64_t maxBytes = m_maxQueuedBytes.load();
    std::int64_t held = m_queuedBytes.load();
    do {
        // A sum equal to the bound still passes. With a bound of 1000 and 900 held, 100 more are
        // taken and 101 are refused. A failed exchange puts the current value into `held`, so each
        // turn tests against fresh numbers.
        if (held + bytes > maxBytes)
            return false;
    } while (!m_queuedBytes.compare_exchange_weak(held, held + bytes));
    const int maxItems = m_maxQueuedItems.load();
    int count = m_queuedItems.load();
    do {
        if (count + items > maxItems) {
            // The bytes were already taken, so a refusal for the number of items has to return
            // them.
            m_queuedBytes.fetch_sub(bytes);
            return false;
        }
    } while (!m_queuedItems.compare_exchange_weak(count, count + items));
    // Reached only when both bounds held, so a refused message does not raise the peaks.
    NoteHeld(held + bytes);
    return true;
}

void CProcComm::Recount(std::int64_t counted, const WorkItem& item)
{
    // The allocator may have rounded a new buffer up: the count follows what it holds.
    const std::int64_t more = HeldBy(item) - counted;
    if (more != 0)
        NoteHeld(m_queuedBytes.fetch_add(more) + more);
}

void CProcComm::NoteHeld(std::int64_t held)
{
    // Two peaks: the first is only raised here, while the second starts over with each memory
    // release and tells Unqueue whether a backlog worth a release went by.
    RaiseTo(m_peakQueuedBytes, held);
    RaiseTo(m_peakSinceRelease, held);
    if (held >= kReleaseAfterBytes && m_releaseDue.load(std::memory_order_relaxed))
        m_releaseDue.store(false); // a backlog again: its drain starts the wait anew
    UpdateLinkBehind();
}

// After true the caller owes the counters an Unqueue, unless the item reaches the send thread,
// which then does it. A refusal is counted, noted as a loss for the target, and leaves the item
// with the caller.
bool CProcComm::Admit(std::int64_t held, int target, std::string_view message)
{
    if (Reserve(held, 1))
        return true;
    m_dropped.fetch_add(1);
    m_droppedWhileFull.fetch_add(1);
    NoteLost(target, message);
    // The exchange lets one thread write the line; the refusals after it are only counted until
    // Unqueue finds the queue empty and clears the flag.
    if (!m_queueFullLogged.exchange(true))
        LOG_ERROR("send queue full (%d messages, %lld bytes): messages are dropped until it drains",
                  m_queuedItems.load(), static_cast<long long>(m_queuedBytes.load()));
    return false;
}

int CProcComm::Queue(std::span<WorkItemPtr> items)
{
    // Summed before the post, because afterwards the items belong to the send thread and may
    // already be sent and reused.
    std::int64_t bytes = 0;
    for (const auto& item : items)
        bytes += HeldBy(*item);
    const int count = static_cast<int>(items.size());
    if (m_sendThread.PostItems(items) == 0) {
        Unqueue(bytes, count);
        return 0;
    }
    return count;
}

void CProcComm::Unqueue(std::int64_t bytes, int items)
{
    // The bytes go first, so that whoever sees the item count at zero also finds these bytes gone.
    // Messages held for a stalled peer are counted as items too, so one such peer keeps the queue
    // from counting as drained and sends later posts through the send thread.
    m_queuedBytes.fetch_sub(bytes);
    UpdateLinkBehind();
    if (m_queuedItems.fetch_sub(items) - items != 0)
        return;
    // The send thread gives the memory back once the link stayed empty a
    // while since it drained (messages that pass through meanwhile are no
    // backlog: a new one past kReleaseAfterBytes starts the wait again).
    if (m_peakSinceRelease.load() >= kReleaseAfterBytes && !m_releaseDue.load()) {
        // The time is stored before the flag, since ReleaseAfterDrain looks at the flag first and
        // then measures from this time.
        m_drainedAtMs.store(NowMs());
        m_releaseDue.store(true);
    }
    if (m_queueFullLogged.exchange(false))
        LOG_ERROR("send queue drained: %lld messages were dropped while it was full",
                  static_cast<long long>(m_droppedWhileFull.exchange(0)));
}

// ---- a stalled peer's messages ----

void CProcComm::Hold(int slot, const PeerSlot& peer, std::span<const std::string_view> messages)
{
    // Called with the send mutex held, as is the other code here that touches m_waiting. The
    // messages are appended in order, so the one that may be partly written stays at the front.
    Waiting& waiting = m_waiting[static_cast<std::size_t>(slot)];
    // The first message fixes which window and process the list is meant for and when the stall
    // began. RouteTo later compares the peer with this to tell a slow peer from a new one in the
    // same slot.
    if (waiting.items.empty()) {
        waiting.peer = peer;
        waiting.sinceMs = NowMs();
    }
    if (waiting.givenUp) {
        // No copies for a peer given up: what it loses is made whole once it reads.
        const std::string reason = FormatString("it took nothing for %d ms and is given up until it reads",
                                                kStallGiveUpMs);
        for (const std::string_view message : messages) {
            m_dropped.fetch_add(1);
            NoteDropped(slot, peer, message, reason);
        }
        return;
    }
    for (const std::string_view message : messages) {
        // A message that cannot be kept is skipped and the loop goes on, so a shorter one behind
        // it may still find room.
        WorkItemPtr item = HoldCopy(slot, peer, waiting.bytes, message);
        if (!item) {
            // The first one may have gone out in part: the next send must not continue it.
            if (waiting.items.empty())
                m_sender->Forget(peer.window);
            continue;
        }
        waiting.bytes += HeldBy(*item);
        m_waitingBytes.fetch_add(HeldBy(*item));
        waiting.items.push_back(std::move(item));
        m_waitingItems.fetch_add(1);
    }
    // Needed after every growth of the list: this is where the time past the congestion mark
    // starts to run.
    UpdatePeerCongestion(slot, NowMs());
}

WorkItemPtr CProcComm::HoldCopy(int slot, const PeerSlot& peer, std::int64_t waitingBytes,
                                std::string_view message)
{
    // The bound for one peer comes before the bounds of the whole queue, so a single stalled peer
    // runs into its own limit first if that is the smaller. Each stalled peer gets its own copy,
    // so a message to everybody is counted once for each of them.
    if (waitingBytes + static_cast<std::int64_t>(message.size()) > kMaxWaitingBytes) {
        m_dropped.fetch_add(1);
        NoteDropped(slot, peer, message,
                    FormatString("it stopped reading and %lld bytes wait for it already",
                                 static_cast<long long>(kMaxWaitingBytes)));
        return nullptr;
    }
    WorkItemPtr item = TakeItemFor(message.size());
    if (!item)
        return nullptr;
    const std::int64_t held = HeldOnceFilled(*item, message.size());
    if (!Admit(held, slot, message)) {
        m_itemPool.Give(std::move(item));
        return nullptr;
    }
    try {
        FillWorkItem(*item, slot, message.data(), static_cast<int>(message.size()));
    } catch (const std::bad_alloc&) {
        Unqueue(held);
        LOG_ERROR("message of %zu bytes to slot %d dropped: out of memory", message.size(), slot);
        return nullptr;
    }
    Recount(held, *item);
    return item;
}

// Tries each stalled peer once with a timeout of 0, so a peer that still does not read holds up
// nobody else. Returns true while anything is left waiting, which keeps the send thread's retry
// timer running.
bool CProcComm::ServeStalled()
{
    bool left = false;
    for (int slot = 0; slot < PeerTable::kSlots; ++slot) {
        Waiting& waiting = m_waiting[static_cast<std::size_t>(slot)];
        while (!waiting.items.empty()) {
            if (!m_started.load())
                return true; // the stop drops them
            m_waitingViews.clear();
            for (const auto& item : waiting.items) {
                if (m_waitingViews.size() == CSendThread::kBatchItems)
                    break;
                m_waitingViews.emplace_back(item->bytes);
            }
            // The peer is the one the list was started for, not the one in the current table. With
            // mayBeStale false, a vanished window is final here: Write logs the drop instead of
            // asking for another look at the table.
            const Outcome outcome = Write(slot, waiting.peer, m_waitingViews, false, 0);
            m_waitingViews.clear();
            if (outcome.failed == Delivery::kStalled) {
                // Any progress restarts the stall time, so a slow reader is not given up. With
                // five messages waiting and two taken, two are released, the time starts again and
                // three stay for the next try.
                const std::int64_t now = NowMs();
                if (outcome.delivered > 0)
                    waiting.sinceMs = now;
                // Released before the test for giving up, because GiveUp keeps the front message,
                // and that has to be the one the peer may have in part.
                ReleaseWaiting(slot, outcome.delivered);
                if (!waiting.givenUp && now - waiting.sinceMs >= kStallGiveUpMs)
                    GiveUp(slot);
                UpdatePeerCongestion(slot, now);
                break;
            }
            // A message that failed otherwise was dropped with its line.
            ReleaseWaiting(slot, outcome.delivered + (outcome.failed == Delivery::kDelivered ? 0 : 1));
        }
        left = left || !waiting.items.empty();
    }
    return left;
}

bool CProcComm::ServeStalledNow()
{
    // Looked up without the mutex, so the usual case of nothing waiting costs two atomic reads.
    if (m_waitingItems.load() == 0 && !m_anyLost.load())
        return false;
    CMutexLock lock(m_sendMutex);
    try {
        const bool waiting = ServeStalled();
        // ReportLosses stands first because `||` skips its right side. The other way round, one
        // waiting peer would keep the losses of all the others from being reported.
        return ReportLosses() || waiting;
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
        // After a failure the state is unknown, so the caller is told to try again rather than to
        // sleep.
        return true;
    }
}

void CProcComm::GiveUp(int slot)
{
    Waiting& waiting = m_waiting[static_cast<std::size_t>(slot)];
    if (waiting.items.empty())
        return;
    LOG_ERROR("slot %d (process %u) took nothing for %d ms: its messages are dropped until it reads again, "
              "and what it lost is made good then",
              slot, waiting.peer.processId, kStallGiveUpMs);
    // The first one stays: the peer may have part of it, and its write tells
    // when the peer reads again.
    const std::string reason = FormatString("it took nothing for %d ms", kStallGiveUpMs);
    std::int64_t bytes = 0;
    const std::size_t dropped = waiting.items.size() - 1;
    // Taken from the back so that the front message survives. Of 40 waiting messages 39 go, and
    // the one that is left is tried again at each turn.
    while (waiting.items.size() > 1) {
        NoteDropped(slot, waiting.peer, waiting.items.back()->bytes, reason);
        bytes += HeldBy(*waiting.items.back());
        m_itemPool.Give(std::move(waiting.items.back()));
        waiting.items.pop_back();
    }
    m_dropped.fetch_add(static_cast<std::int64_t>(dropped));
    // Holds only while a message is waiting: ReleaseWaiting clears it once the list is empty.
    // Until then Hold keeps no further copies for this peer.
    waiting.givenUp = true;
    waiting.bytes -= bytes;
    // The waiting counters fall before Unqueue, which calculates the link's own backlog from the
    // difference of the two.
    m_waitingBytes.fetch_sub(bytes);
    m_waitingItems.fetch_sub(static_cast<int>(dropped));
    Unqueue(bytes, static_cast<int>(dropped));
    EndDropRun(slot);
}

// Two marks keep the state from flickering. At kCongestedOnBytes a time starts, and the peer is
// congested once kCongestedAfterMs have passed since. Falling between the marks leaves the time
// running; only kCongestedOffBytes or less ends both the time and the state. A peer given up is
// congested whatever it holds.
void CProcComm::UpdatePeerCongestion(int slot, std::int64_t now)
{
    Waiting& waiting = m_waiting[static_cast<std::size_t>(slot)];
    // One bit per slot, so slot 3 is 1 << 3 = 8. The changes below are atomic because other
    // threads read the mask without the send mutex.
    const std::uint32_t bit = 1u << slot;
    const bool was = (m_congestedPeers.load(std::memory_order_relaxed) & bit) != 0;
    bool congested = was;
    if (waiting.givenUp) {
        congested = true;
    } else if (waiting.bytes <= kCongestedOffBytes) {
        waiting.pastMarkMs = -1;
        congested = false;
    } else if (waiting.bytes >= kCongestedOnBytes || waiting.pastMarkMs >= 0) {
        // Past the mark, or between the marks after it: congested once it lasted.
        if (waiting.pastMarkMs < 0)
            waiting.pastMarkMs = now;
        congested = was || now - waiting.pastMarkMs >= kCongestedAfterMs;
    }
    if (congested == was)
        return;
    if (congested)
        m_congestedPeers.fetch_or(bit, std::memory_order_relaxed);
    else
        m_congestedPeers.fetch_and(~bit, std::memory_order_relaxed);
}

// Applies the marks of UpdatePeerCongestion to the link as a whole, without a lock, since posters
// and the send thread both come here.
void CProcComm::UpdateLinkBehind()
{
    // What waits for stalled peers does not count against the link. With 900 bytes queued, 700 of
    // them waiting, the link itself is behind by 200.
    const std::int64_t queued =
        m_queuedBytes.load(std::memory_order_relaxed) - m_waitingBytes.load(std::memory_order_relaxed);
    if (queued <= kCongestedOffBytes) {
        if (m_queuePastMarkMs.load(std::memory_order_relaxed) >= 0)
            m_queuePastMarkMs.store(-1, std::memory_order_relaxed);
        if (m_linkBehind.load(std::memory_order_relaxed))
            m_linkBehind.store(false, std::memory_order_relaxed);
        return;
    }
    std::int64_t since = m_queuePastMarkMs.load(std::memory_order_relaxed);
    if ((queued < kCongestedOnBytes && since < 0) || m_linkBehind.load(std::memory_order_relaxed))
        return;
    const std::int64_t now = NowMs();
    // Several threads may pass the mark together; the exchange keeps the first one's time, so
    // later ones do not push the start back.
    if (since < 0)
        m_queuePastMarkMs.compare_exchange_strong(since, now, std::memory_order_relaxed);
    else if (now - since >= kCongestedAfterMs)
        m_linkBehind.store(true, std::memory_order_relaxed);
}

// The link is congested when it is behind itself or when no listed peer is left that still reads.
// With listed peers 0110 and congested 0010, 0100 remains and the answer is no; with congested
// 0110 nothing remains and it is yes. The test for zero keeps a link without peers from counting
// as congested.
bool CProcComm::Congested() const
{
    if (m_linkBehind.load(std::memory_order_relaxed))
        return true;
    const std::uint32_t congested = m_congestedPeers.load(std::memory_order_relaxed);
    return congested != 0 && (m_listedPeers.load(std::memory_order_relaxed) & ~congested) == 0;
}

bool CProcComm::PeerCongested(int slot) const
{
    return PeerTable::IsSlot(slot) &&
           (m_congestedPeers.load(std::memory_order_relaxed) & (1u << slot)) != 0;
}

// Remembers per slot what kind of message was lost, not the message. Several lost quotes leave one
// flag, which is enough to have the current state sent again.
void CProcComm::NoteLost(int slot, std::string_view message)
{
    unsigned lost = 0;
    switch (ClassifyHostMessage(message)) {
    case HostMessageClass::kQuote:
        lost = kLostQuotes;
        break;
    case HostMessageClass::kCodeTable:
        lost = kLostCodeTables;
        break;
    case HostMessageClass::kOther:
        return; // told by its line; nothing to make whole
    }
    m_lostMessages.fetch_add(1);
    // For -1 the loss concerns each peer that the last table read listed; for one slot just its
    // own bit, so slot 2 gives 4. An invalid slot gives no bits.
    const std::uint32_t slots =
        slot == -1 ? m_listedPeers.load(std::memory_order_relaxed) : PeerTable::IsSlot(slot) ? 1u << slot : 0u;
    for (int i = 0; i < PeerTable::kSlots; ++i)
        if ((slots & (1u << i)) != 0)
            m_lost[static_cast<std::size_t>(i)].fetch_or(lost);
    // Raised after the slot flags, so that ReportLosses finds them once it sees this one.
    if (slots != 0)
        m_anyLost.store(true);
}

bool CProcComm::ReportLosses()
{
    // Cleared before the slots are read: a loss noted meanwhile raises it again and is found at
    // the next turn instead of being forgotten.
    if (!m_anyLost.exchange(false))
        return false;
    bool pending = false;
    const std::uint32_t listed = m_listedPeers.load(std::memory_order_relaxed);
    for (int slot = 0; slot < PeerTable::kSlots; ++slot) {
        auto& lost = m_lost[static_cast<std::size_t>(slot)];
        if (lost.load() == 0)
            continue;
        if ((listed & (1u << slot)) == 0) {
            lost.store(0); // gone: nobody to make it good to
            continue;
        }
        // Once it reads again, its backlog gone: what follows goes after it.
        if (!m_waiting[static_cast<std::size_t>(slot)].items.empty() || PeerCongested(slot) ||
            m_linkBehind.load(std::memory_order_relaxed)) {
            pending = true;
            continue;
        }
        ByteWriter writer(8);
        // Read and cleared in one step, so a loss noted after this starts a new report. The eight
        // bytes are read back in the same order by OnLinkEvent.
        writer.I32(slot).U32(lost.exchange(0));
        const std::string& event = writer.Data();
        if (!m_mainThread.SendData(kLinkPeerLost, event.data(), static_cast<int>(event.size())))
            LOG_ERROR("slot %d lost messages that cannot be made good: the link stops", slot);
    }
    if (pending)
        m_anyLost.store(true);
    return pending;
}

void CProcComm::DropWaiting(int slot, const std::string& reason)
{
    Waiting& waiting = m_waiting[static_cast<std::size_t>(slot)];
    if (waiting.items.empty())
        return;
    m_sender->Forget(waiting.peer.window); // the first one may have gone out in part
    for (const auto& item : waiting.items)
        NoteDropped(slot, waiting.peer, item->bytes, reason);
    ReleaseWaiting(slot, waiting.items.size());
}

// The caller holds the send mutex. These messages go into the stop's total rather than getting a
// line each, and no loss is noted for them.
void CProcComm::DropAllWaiting()
{
    for (int slot = 0; slot < PeerTable::kSlots; ++slot) {
        Waiting& waiting = m_waiting[static_cast<std::size_t>(slot)];
        if (waiting.items.empty())
            continue;
        m_sender->Forget(waiting.peer.window);
        m_droppedAtStop.fetch_add(static_cast<std::int64_t>(waiting.items.size())); // the stop tells of them
        ReleaseWaiting(slot, waiting.items.size());
    }
}

void CProcComm::ReleaseWaiting(int slot, std::size_t count)
{
    Waiting& waiting = m_waiting[static_cast<std::size_t>(slot)];
    TP_DEBUG_CHECK(count <= waiting.items.size());
    // Besides the check, this keeps the loop from taking messages off an empty list.
    count = std::min(count, waiting.items.size());
    if (count == 0)
        return;
    std::int64_t bytes = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // What an item holds is read before it goes back to the pool, because its buffer belongs
        // to the next taker from then on.
        bytes += HeldBy(*waiting.items.front());
        waiting.bytes -= HeldBy(*waiting.items.front());
        m_itemPool.Give(std::move(waiting.items.front()));
        waiting.items.pop_front();
    }
    if (waiting.items.empty())
        waiting.givenUp = false; // it read again, or it is gone
    // Has to come before Unqueue, which measures the link's own backlog as queued less waiting.
    // With 900 queued and 700 waiting, releasing 300 gives 600 - 400 = 200. In the other order it
    // would see 600 - 700 = -100 and wrongly take the link as caught up.
    m_waitingBytes.fetch_sub(bytes);
    m_waitingItems.fetch_sub(static_cast<int>(count));
    Unqueue(bytes, static_cast<int>(count));
    UpdatePeerCongestion(slot, NowMs());
}

// True means that a release is still due, and the send thread then keeps its timer running. False
// means that none is due or that it has just been done.
bool CProcComm::ReleaseAfterDrain()
{
    if (!m_releaseDue.load())
        return false;
    // Not after every burst: once the link stayed empty a while.
    if (m_queuedItems.load() != 0 || NowMs() - m_drainedAtMs.load() < kReleaseAfterDrainedMs)
        return true;
    m_releaseDue.store(false);
    // The next release is due only after a backlog that starts from here.
    m_peakSinceRelease.store(m_queuedBytes.load());
    // The buffers given back longest ago go first, to at most the cap.
    for (std::size_t n = m_itemPool.Count(); n > 0 && m_itemPool.KeptBytes() > kKeptAfterDrainBytes; --n)
        m_itemPool.Take().reset();
    // The buffers are only moved out under the mutex and freed after it, so the receive thread
    // does not wait for the allocator.
    std::vector<std::string> freed;
    {
        CMutexLock lock(m_receivedMutex);
        while (m_receiveBufferBytes > kKeptAfterDrainBytes && !m_receiveBuffers.empty()) {
            m_receiveBufferBytes -= m_receiveBuffers.back().capacity();
            freed.push_back(std::move(m_receiveBuffers.back()));
            m_receiveBuffers.pop_back();
        }
    }
    freed.clear();
    // Gives up the vector's own array as well, before the heap is asked to return its free memory.
    freed.shrink_to_fit();
    platform::ReleaseFreeMemory();
    return false;
}

std::size_t CProcComm::KeptReceiveBytes() const
{
    CMutexLock lock(m_receivedMutex);
    return m_receiveBufferBytes;
}

bool CProcComm::SendTableCurrent(std::int64_t now) const
{
    // Current means read at the present generation and less than one scan period ago. The age
    // limit catches a change whose signal did not arrive, and the last test refuses a time that
    // lies before the read.
    return m_sendTableGeneration != 0 &&
           m_sendTableGeneration == m_tableGeneration.load(std::memory_order_acquire) &&
           now - m_sendTableReadMs < kScanPeriodMs && now >= m_sendTableReadMs;
}

CProcComm::TableRead CProcComm::RefreshSendTable(bool force, SendMode mode)
{
    // Taken before the read. If the table changes from generation 7 to 8 during it, the copy is
    // stored as 7 and the next send reads again; taken afterwards, the old content would pass as
    // 8.
    const std::uint64_t generation = m_tableGeneration.load(std::memory_order_acquire);
    const std::int64_t now = NowMs();
    if (!force && SendTableCurrent(now))
        return TableRead::kKept;
    const bool atOnce = mode == SendMode::kAtOnce;
    // A send at once only tries the lock, so that the poster is not held up by another process.
    if (ReadShareInfo(&m_sendTable, atOnce)) {
        m_sendTableGeneration = generation;
        m_sendTableReadMs = now;
        NoteListedPeers();
        return TableRead::kFresh;
    }
    if (atOnce)
        return TableRead::kNone; // its lock is taken: the send table as it was, not current
    // The lock stayed taken: the last scan's copy serves this once.
    {
        CMutexLock lock(m_tableMutex);
        m_sendTable = m_tableCopy;
    }
    // Marks the borrowed copy as not current, so the next send tries the shared table again.
    m_sendTableGeneration = 0;
    NoteListedPeers();
    return TableRead::kKept;
}

void CProcComm::NoteListedPeers()
{
    std::uint32_t listed = 0;
    const int own = m_ownSlot.load();
    for (int slot = 0; slot < PeerTable::kSlots; ++slot) {
        const PeerSlot& peer = m_sendTable.peers[static_cast<std::size_t>(slot)];
        // The own slot is left out. Slot 0 stays listed when another process has overwritten it,
        // since messages for the host still go to the window it registered.
        if (slot != own && (peer.window != 0 || HostDisplaced(slot, peer)))
            listed |= 1u << slot;
    }
    m_listedPeers.store(listed, std::memory_order_relaxed);
}

int CProcComm::SendCopyData(int target, int len, const char* data)
{
    const std::string_view message(data, len > 0 ? static_cast<std::size_t>(len) : 0);
    return SendMessages(target, std::span<const std::string_view>(&message, 1));
}

// Sends on the calling thread and waits for the send mutex. A result of 1 says that the target was
// valid, not that the messages arrived: drops and stalls are handled further down.
int CProcComm::SendMessages(int target, std::span<const std::string_view> messages)
{
    if (target < -1 || target >= PeerTable::kSlots)
        return 0;
    CMutexLock lock(m_sendMutex);
    // Stays empty here, because routes answer kNotNow only to a send at once.
    SlotSet left{};
    Deliver(target, messages, SendMode::kQueued, left);
    return 1;
}

// Returns how often a write got through, which the caller only compares with zero. For each slot
// it repeats SendSome until the messages are dealt with, so one slot's failure does not touch the
// others.
int CProcComm::Deliver(int target, std::span<const std::string_view> messages, SendMode mode, SlotSet& left)
{
    int wrote = 0;
    const int own = m_ownSlot.load();
    for (int i = 0; i < PeerTable::kSlots; ++i) {
        // A send to everybody leaves out the own slot, while a send by name may go to it.
        if (target == -1 ? i == own : i != target)
            continue;
        for (auto rest = messages; !rest.empty();) {
            if (!m_started.load()) {
                // A stop is under way: do not hold it up (it tells of them).
                m_droppedAtStop.fetch_add(static_cast<std::int64_t>(rest.size()));
                return wrote;
            }
            const Dealt dealt = SendSome(i, target == i, rest, mode);
            wrote += dealt.wrote ? 1 : 0;
            if (dealt.count == 0) {
                left[static_cast<std::size_t>(i)] = true; // not now (kAtOnce): the send thread's
                break;
            }
            rest = rest.subspan(dealt.count);
        }
    }
    return wrote;
}

// Deals with a run of messages from the front and says how many: written, held, skipped and
// dropped ones all count. A count of 0 means that a send at once cannot deal with it now. The
// second value tells whether the peer took anything.
CProcComm::Dealt CProcComm::SendSome(int slot, bool byName, std::span<const std::string_view> messages,
                                     SendMode mode)
{
    const Route route = RouteTo(slot, byName, messages.front(), mode, false);
    switch (route.kind) {
    case Route::kSkip:
        return {messages.size(), false};
    case Route::kDrop:
        return {1, false};
    case Route::kNotNow:
        return {0, false};
    case Route::kWait:
        Hold(slot, route.peer, messages);
        return {messages.size(), false};
    case Route::kWrite:
        break;
    }
    // At once, every failure is the send thread's, which reads the table again.
    const bool atOnce = mode == SendMode::kAtOnce;
    // A failure may be due to an old table unless the table was read for this very send. Only then
    // is it final and logged as a drop.
    const Outcome outcome = Write(slot, route.peer, messages, atOnce || !route.fresh, m_sendTimeoutMs.load());
    const bool wrote = outcome.delivered > 0;
    if (outcome.failed == Delivery::kDelivered)
        return {outcome.delivered, wrote};
    if (outcome.failed == Delivery::kStalled) {
        // The rest waits for the peer, the message written in part first:
        // dealt with (a poster's write at once must not queue it again).
        Hold(slot, route.peer, messages.subspan(outcome.delivered));
        if (atOnce)
            m_sendThread.PostData(CSendThread::kWakeOnly, nullptr, 0); // the send thread serves it
        return {messages.size(), true};
    }
    if (outcome.failed == Delivery::kStale) {
        if (atOnce && !wrote)
            return {0, false};
        // The window is gone or not the peer's: the table may name another now.
        const auto one = messages.subspan(outcome.delivered, 1);
        const Route again = RouteTo(slot, byName, one.front(), mode, true);
        if (again.kind == Route::kWait)
            Hold(slot, again.peer, one);
        else if (again.kind == Route::kWrite &&
                 Write(slot, again.peer, one, false, m_sendTimeoutMs.load()).failed == Delivery::kStalled)
            Hold(slot, again.peer, one);
    }
    return {outcome.delivered + 1, wrote};
}

// Decides what happens to the next message without sending it. `again` forces a new read of the
// table after a write that found the window gone.
CProcComm::Route CProcComm::RouteTo(int slot, bool byName, std::string_view message, SendMode mode,
                                    bool again)
{
    // The send works on a table of its own, read again only when it may have
    // changed: were it to refresh the scan's copy, the scan would never report
    // a peer first seen here.
    const bool atOnce = mode == SendMode::kAtOnce;
    const TableRead read = RefreshSendTable(again, mode);
    if (read == TableRead::kNone)
        return {Route::kNotNow};
    bool fresh = read == TableRead::kFresh;
    const auto s = static_cast<std::size_t>(slot);
    PeerSlot peer = m_sendTable.peers[s];
    // Holds `peer` by reference, so calling it again after the table was read anew judges the new
    // entry.
    auto listed = [&] { return peer.window != 0 || HostDisplaced(slot, peer); };
    if (!listed() && byName && !again) {
        // A peer sent to by name may have registered since the table was read.
        if (atOnce)
            return {Route::kNotNow};
        // A table read just now needs no second look; a kept one is read again once before a peer
        // sent to by name is skipped.
        if (!fresh) {
            fresh = RefreshSendTable(true, mode) == TableRead::kFresh;
            peer = m_sendTable.peers[s];
        }
    }
    if (!listed())
        return {Route::kSkip};
    const int hostPid = m_hostPid.load();
    if (slot == 0 && hostPid != 0 && peer.processId != static_cast<std::uint32_t>(hostPid)) {
        // Another process wrote itself into slot 0: the host keeps the window
        // it registered, and the sender makes sure that window is the host's.
        const std::uint32_t hostWindow = m_hostWindow.load();
        // Without a window known for the host, or with the host process gone, there is nobody to
        // send to. The message is dropped rather than given to the process that holds the slot.
        if (hostWindow == 0 || !IsHost(hostPid))
            return Drop(slot, peer, message, mode,
                        FormatString("slot 0 holds process %u, not the host %d", peer.processId, hostPid));
        peer.processId = static_cast<std::uint32_t>(hostPid);
        peer.window = hostWindow;
    }
    if (slot == 0)
        NoteHostSlot(peer);
    // New messages may not overtake those that wait. The same window and process means the same
    // stalled peer; anything else means that the slot has a new owner, for whom the old messages
    // were not meant.
    if (Waiting& waiting = m_waiting[s]; !waiting.items.empty()) {
        // Stalled: behind the messages that wait for it, without holding up the others.
        if (waiting.peer.window == peer.window && waiting.peer.processId == peer.processId)
            return atOnce ? Route{Route::kNotNow} : Route{Route::kWait, peer, fresh};
        if (atOnce)
            return {Route::kNotNow};
        DropWaiting(slot, FormatString("window %08x is gone: the slot names window %08x now",
                                       waiting.peer.window, peer.window));
    }
    // Asked last, when the window is settled. If the sender cannot take the message at once, the
    // poster leaves it to the send thread.
    if (atOnce && !m_sender->CanSendAtOnce(peer.window, static_cast<int>(peer.processId), message.size()))
        return {Route::kNotNow};
    return {Route::kWrite, peer, fresh};
}

CProcComm::Route CProcComm::Drop(int slot, const PeerSlot& peer, std::string_view message, SendMode mode,
                                 const std::string& reason)
{
    // What the queued send drops with its line, a send at once leaves to it.
    if (mode == SendMode::kAtOnce)
        return {Route::kNotNow};
    NoteDropped(slot, peer, message, reason);
    return {Route::kDrop};
}

// Sends the messages in order and turns the sender's result into what the callers act on.
// `delivered` counts the messages from the front that went out, so the one that failed is
// messages[delivered].
CProcComm::Outcome CProcComm::Write(int slot, const PeerSlot& peer,
                                    std::span<const std::string_view> messages, bool mayBeStale,
                                    int timeoutMs)
{
    std::size_t written = 0;
    auto result = m_sender->SendBatch(peer.window, static_cast<int>(peer.processId), m_ownSlot.load(),
                                      messages, timeoutMs, written, [this] { return m_started.load() != 0; });
    m_socketWrites.store(m_sender->Writes(), std::memory_order_relaxed);
    // Ends the peer's run of drops, so that its summary is logged as soon as the peer takes
    // something again.
    if (written > 0)
        NoteDelivered(slot);
    // The message a failure stopped at, for its line.
    const std::string_view failed = written < messages.size() ? messages[written] : std::string_view();
    switch (result) {
    case platform::MessageSender::Result::Delivered:
        return {written, Delivery::kDelivered};
    case platform::MessageSender::Result::TimedOut:
        // The retries for stalled peers come with 0 and stay silent; otherwise each turn of the
        // timer would log the same stall.
        if (timeoutMs > 0) {
            m_stalledSends.fetch_add(1);
            LOG_ERROR("slot %d (process %u) took no message within %d ms: its messages wait for it", slot,
                      peer.processId, timeoutMs);
        }
        return {written, Delivery::kStalled};
    case platform::MessageSender::Result::Stopped:
        // Counts just the message under way; those behind it are counted elsewhere. If a stop hits
        // the third of five, 1 is added here and Deliver adds the remaining 2.
        m_droppedAtStop.fetch_add(1); // the stop tells of it
        return {written, Delivery::kDropped};
    case platform::MessageSender::Result::NoWindow:
        // Not logged and not noted as lost yet, because SendSome looks at the table again first.
        if (mayBeStale)
            return {written, Delivery::kStale};
        NoteDropped(slot, peer, failed, "its window is gone");
        return {written, Delivery::kDropped};
    case platform::MessageSender::Result::Refused:
        if (mayBeStale)
            return {written, Delivery::kStale};
        NoteDropped(slot, peer, failed,
                    FormatString("window %08x belongs to another process or user", peer.window));
        return {written, Delivery::kDropped};
    case platform::MessageSender::Result::Failed:
        if (mayBeStale)
            return {written, Delivery::kStale};
        NoteDropped(slot, peer, failed, FormatString("the connection to window %08x broke", peer.window));
        return {written, Delivery::kDropped};
    }
    return {written, Delivery::kDropped};
}

void CProcComm::NoteDropped(int slot, const PeerSlot& peer, std::string_view message, const std::string& reason)
{
    // Done for each message, before the run decides whether it gets a line of its own.
    NoteLost(slot, message);
    DropRun& run = m_dropRuns[static_cast<std::size_t>(slot)];
    // Drops in a row for the same reason form a run: the first is logged in full, the rest only
    // counted. A new reason closes the old run first, so 200 equal drops give one line and one
    // summary of 200.
    if (run.count == 0 || run.reason != reason) {
        EndDropRun(slot);
        LOG_ERROR("%s of %zu bytes to slot %d (process %u) dropped: %s", HostMessageKind(message).c_str(),
                  message.size(), slot, peer.processId, reason.c_str());
        run.reason = reason;
    }
    ++run.count; // the rest of the run told in its summary, by kind
    switch (ClassifyHostMessage(message)) {
    case HostMessageClass::kQuote:
        ++run.quotes;
        return;
    case HostMessageClass::kCodeTable:
        ++run.codeTables;
        return;
    case HostMessageClass::kOther:
        break;
    }
    std::string kind = HostMessageKind(message);
    const auto same = std::find_if(run.others.begin(), run.others.end(),
                                   [&](const auto& counted) { return counted.first == kind; });
    if (same != run.others.end())
        ++same->second;
    else
        run.others.emplace_back(std::move(kind), 1);
}

void CProcComm::NoteDelivered(int slot)
{
    EndDropRun(slot);
}

void CProcComm::EndDropRun(int slot)
{
    DropRun& run = m_dropRuns[static_cast<std::size_t>(slot)];
    // A run of one was told completely by its own line. The total in the summary includes that
    // first message.
    if (run.count > 1) {
        std::string kinds;
        if (run.quotes > 0)
            kinds += FormatString("; %lld quote records, whose stocks' newest state goes once it reads",
                                  static_cast<long long>(run.quotes));
        if (run.codeTables > 0)
            kinds += FormatString("; %lld code tables, sent again once it reads",
                                  static_cast<long long>(run.codeTables));
        for (const auto& [kind, count] : run.others)
            kinds += FormatString("; %s: %lld", kind.c_str(), static_cast<long long>(count));
        LOG_ERROR("%lld messages to slot %d dropped in all: %s%s", static_cast<long long>(run.count), slot,
                  run.reason.c_str(), kinds.c_str());
    }
    run = DropRun{};
}

void CProcComm::EndDropRuns()
{
    for (int slot = 0; slot < PeerTable::kSlots; ++slot)
        EndDropRun(slot);
}

// Runs on the receive thread, once as the window's admission with the announced length and once
// more from OnWindowMessage for the message itself. The reason for a refusal affects only the log
// line; the answer is false in both cases.
bool CProcComm::AdmitClaim(const platform::PeerCredentials& sender, std::int32_t claimedSlot,
                           std::size_t length)
{
    try {
        if (ClaimAccepted(sender, claimedSlot))
            return true;
        // A participant that leaves marks its slot left (window 0) while its
        // last messages may still be on their way: one of them arriving after
        // the mark is refused as well, but it is no fault of anybody's.
        PeerTable table;
        // With a host set, slot 0 is decided by the host's process alone, so the table's entry for
        // it explains nothing and is not read.
        const bool hostSlot = claimedSlot == 0 && m_hostPid.load() != 0; // the host's check alone
        if (!hostSlot && PeerTable::IsSlot(claimedSlot) && ReadShareInfo(&table, false) &&
            LeftBy(table.peers[static_cast<std::size_t>(claimedSlot)], sender.pid)) {
            LOG_LINE(
                "message of %zu bytes from process %d dropped: it arrived after the process left slot %d",
                length, sender.pid, claimedSlot);
            return false;
        }
        LOG_ERROR("message of %zu bytes from process %d claiming slot %d refused: not that slot's owner",
                  length, sender.pid, claimedSlot);
        return false;
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
        return false;
    }
}

void CProcComm::OpenHost()
{
    // A window remembered from an earlier run must not be used for this one; NoteHostSlot fills it
    // in again from the host's own registration.
    m_hostWindow.store(0);
    std::shared_ptr<platform::Process> host;
    const int hostPid = m_hostPid.load();
    // A process id of 0 means that no host is set, and slot 0 is then treated like the others. If
    // the host cannot be opened or belongs to another user, m_hostProcess stays empty and IsHost
    // refuses everyone.
    if (hostPid != 0) {
        auto opened = platform::Process::Open(hostPid);
        if (!opened)
            LOG_ERROR("host process %d is not running: no message is taken as the host's", hostPid);
        else if (platform::Process::OwnerUid(hostPid) !=
                 static_cast<long>(platform::Process::CurrentUserId()))
            LOG_ERROR("host process %d belongs to user %ld: no message is taken as the host's", hostPid,
                      platform::Process::OwnerUid(hostPid));
        else
            host = std::make_shared<platform::Process>(std::move(*opened));
    }
    CMutexLock lock(m_hostMutex);
    m_hostProcess = std::move(host);
}

bool CProcComm::IsHost(int pid) const
{
    const int hostPid = m_hostPid.load();
    if (hostPid == 0 || pid != hostPid)
        return false;
    // The copy keeps the process object alive through the check below, even if OpenHost replaces
    // the member meanwhile, and the mutex is not held while the system is asked.
    std::shared_ptr<platform::Process> host;
    {
        CMutexLock lock(m_hostMutex);
        host = m_hostProcess;
    }
    return host && host->Pid() == hostPid && host->IsAlive();
}

// True when slot 0 names a process other than the host although the host's window is known.
// RouteTo then sends to that known window instead of the one in the table.
bool CProcComm::HostDisplaced(int slot, const PeerSlot& peer) const
{
    const int hostPid = m_hostPid.load();
    return slot == 0 && hostPid != 0 && peer.processId != static_cast<std::uint32_t>(hostPid) &&
           m_hostWindow.load() != 0;
}

// Takes the window only from an entry that carries the host's process id. A host entry with window
// 0 does not clear what was noted before.
void CProcComm::NoteHostSlot(const PeerSlot& slot0)
{
    const int hostPid = m_hostPid.load();
    if (hostPid != 0 && slot0.processId == static_cast<std::uint32_t>(hostPid) && slot0.window != 0)
        m_hostWindow.store(slot0.window);
}

bool CProcComm::ClaimAccepted(const platform::PeerCredentials& sender, std::int32_t claimedSlot)
{
    if (!PeerTable::IsSlot(claimedSlot))
        return false;
    // Slot 0 is the host's, whoever wrote himself into the table's slot 0.
    if (claimedSlot == 0 && m_hostPid.load() != 0)
        return IsHost(sender.pid);
    return SlotBelongsTo(claimedSlot, sender.pid);
}

// The scan's copy answers for peers already known, without touching the lock shared between the
// processes. Only a sender not found there costs a read of the shared table. Window 0 counts as
// not owned, so a peer that left is refused once the copy shows it.
bool CProcComm::SlotBelongsTo(int slot, int pid)
{
    auto owns = [&](const PeerTable& table) {
        const PeerSlot& peer = table.peers[static_cast<std::size_t>(slot)];
        return peer.window != 0 && peer.processId == static_cast<std::uint32_t>(pid);
    };
    {
        CMutexLock lock(m_tableMutex);
        if (owns(m_tableCopy))
            return true;
    }
    // The copy may be older than the sender's registration: look again.
    PeerTable fresh;
    return ReadShareInfo(&fresh, false) && owns(fresh);
}

void CProcComm::OnWindowMessage(const platform::PeerCredentials& sender, std::int32_t claimedSlot,
                                std::string_view message, std::string& envelope)
{
    try {
        if (!AdmitClaim(sender, claimedSlot, message.size()))
            return;
        // The envelope {slot, length, message} goes to the main thread as the
        // window read it, now that its slot is known to be the sender's; the
        // window reads on into a buffer of an earlier message. One link event
        // hands on every message queued until the main thread takes them.
        CMutexLock lock(m_receivedMutex);
        m_received.emplace_back();
        m_received.back().swap(envelope);
        // Without a kept buffer the window goes on with the empty string that the swap left it.
        if (!m_receiveBuffers.empty()) {
            envelope.swap(m_receiveBuffers.back());
            m_receiveBuffers.pop_back();
            m_receiveBufferBytes -= envelope.capacity();
        }
        // One event is under way and will take this message too. ReceiveAll clears the flag under
        // the same mutex in which it takes the list, so a message is either in that list or posts
        // a new event.
        if (m_receivePending)
            return;
        // Reached with no event under way, when this message is the only one in the list, so a
        // failed post removes just this one.
        if (m_mainThread.SendData(kLinkMessage, nullptr, 0))
            m_receivePending = true;
        else
            m_received.pop_back(); // the main thread takes no more messages
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

void CProcComm::ReceiveAll()
{
    // The whole list is taken in one step, so the handlers run without the mutex and the receive
    // thread can go on queueing.
    std::deque<std::string> messages;
    std::uint64_t generation = 0;
    {
        CMutexLock lock(m_receivedMutex);
        messages.swap(m_received);
        m_receivePending = false;
        // Read together with the list: a DropReceived after this raises the number and ends the
        // loop below before the next message.
        generation = m_receivedGeneration.load(std::memory_order_relaxed);
    }
    for (auto& envelope : messages) {
        // A stop in a handler drops what is not handed on yet, as it drops
        // the link's events (on this thread: no lock needed to see it).
        if (m_receivedGeneration.load(std::memory_order_relaxed) != generation)
            break;
        // An envelope is the slot and the length, four bytes each, then the message. One of 20
        // bytes must therefore give a length of 12; any other value skips it.
        ByteReader reader(envelope.data(), envelope.size());
        std::int32_t slot = reader.I32();
        std::int32_t length = reader.I32();
        if (!reader.Ok() || length <= 0 || static_cast<std::size_t>(length) != reader.Remaining())
            continue; // an empty message carries nothing for anybody
        try {
            // The pointer leads into the envelope behind its eight bytes of header. It is valid
            // only during the call, because the buffer is reused afterwards.
            OnReceive(envelope.data() + 8, length, slot);
        } catch (const std::exception& e) {
            LOG_ERROR("message of %d bytes from slot %d: %s", length, slot, e.what());
        } catch (...) {
            LOG_ERROR("message of %d bytes from slot %d: its handling failed", length, slot);
        }
    }
    // Also reached when the loop was left early, so the buffers of messages not handed on are kept
    // as well.
    KeepReceiveBuffers(messages);
}

void CProcComm::KeepReceiveBuffers(std::deque<std::string>& buffers)
{
    CMutexLock lock(m_receivedMutex);
    for (auto& buffer : buffers) {
        const std::size_t bytes = buffer.capacity();
        // Three bounds: the size of one buffer, their number and their total. The first buffer
        // over a bound ends the keeping, even if later ones would fit.
        if (bytes > kKeptItemBytes || m_receiveBuffers.size() >= kKeptItems ||
            m_receiveBufferBytes + bytes > kKeptBytes)
            break; // the rest is freed with the caller's list
        m_receiveBuffers.push_back(std::move(buffer));
        m_receiveBufferBytes += bytes;
    }
}

void CProcComm::DropReceived()
{
    // Declared before the lock, so it is destroyed after it: the messages are freed once the mutex
    // is released.
    std::deque<std::string> dropped;
    CMutexLock lock(m_receivedMutex);
    dropped.swap(m_received);
    m_receivePending = false;
    // Tells a ReceiveAll further up on the main thread's stack that the rest of its list is void
    // too.
    m_receivedGeneration.fetch_add(1, std::memory_order_relaxed);
}
