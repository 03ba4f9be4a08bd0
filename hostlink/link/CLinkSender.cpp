#include "hostlink/link/CLinkSender.h"

#include "foundation/core/DebugCheck.h"
#include "foundation/core/StringUtil.h"
#include "foundation/log/Log.h"
#include "foundation/thread/CDataThread.h"
#include "foundation/thread/CDataWnd.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <new>
#include <utility>

CLinkSender::CLinkSender(CLinkPeers& peers, CDataThread& sendThread, CDataWnd& mainThread,
                         const std::atomic<int>& started)
    : m_peers(peers), m_sendThreadQueue(sendThread), m_started(started), m_queue(sendThread),
      m_poster(m_budget, m_queue,
               [this](int target, std::string_view message, const HostPost& post) {
                   m_outboxes.NoteRefused(target, message, post);
               }),
      m_outboxes(m_budget, mainThread)
{
    m_batch.reserve(CLinkQueue::kBatchItems);
    m_released.reserve(CLinkQueue::kBatchItems);
}

CLinkSender::~CLinkSender() = default;

void CLinkSender::SetSendBuffer(int bytes)
{
    CMutexLock lock(m_sendMutex);
    m_writer.SetSendBuffer(bytes);
}

void CLinkSender::Reset()
{
    DropQueued(); // none: the last send thread's end dropped them
    CMutexLock lock(m_sendMutex);
    DropAllWaiting();
    m_outboxes.Reset();
    m_sendTable.Invalidate();
}

void CLinkSender::Finish()
{
    DropQueued();
    CMutexLock lock(m_sendMutex);
    DropAllWaiting();
    m_writer.Clear();
    m_outboxes.EndDropRuns();
}

// ---- posts ----

bool CLinkSender::Oversized(int target, std::string_view message, const HostPost& post)
{
    const std::int64_t most = m_budget.MaxQueuedBytes();
    if (static_cast<std::int64_t>(message.size()) <= most)
        return false;
    m_outboxes.NoteOversized(target, message, post, most);
    return true;
}

int CLinkSender::Post(int target, std::string_view message, const HostPost& post)
{
    if (Oversized(target, message, post))
        return 0;
    if (WriteAtOnce(target, message, post))
        return 1;
    return m_poster.QueueCopy(target, message, post);
}

int CLinkSender::PostOwned(int target, std::string&& bytes, const HostPost& post)
{
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        Oversized(target, bytes, post))
        return 0;
    if (WriteAtOnce(target, bytes, post)) {
        bytes.clear(); // its memory serves the caller's next message
        return 1;
    }
    return m_poster.QueueOwned(target, bytes, post);
}

int CLinkSender::PostShared(int target, std::shared_ptr<const std::string> bytes, const HostPost& post)
{
    if (!bytes || bytes->size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        Oversized(target, *bytes, post))
        return 0;
    return m_poster.QueueShared(target, std::move(bytes), post);
}

int CLinkSender::PostAll(int target, std::span<OwnedPost> messages)
{
    if (const int queued = m_poster.QueueAll(target, messages); queued >= 0)
        return queued;
    int queued = 0;
    for (OwnedPost& message : messages)
        queued += PostOwned(target, std::move(message.bytes), message.post);
    return queued;
}

CLinkSender::Release CLinkSender::DueRelease()
{
    TP_DEBUG_CHECK(m_sendThread.IsCurrent());
    const Release due = m_budget.DueRelease();
    if (due != Release::kNow)
        return due;
    m_poster.TrimKept(kKeptAfterDrainBytes);
    m_queue.GiveBackRoom();
    return Release::kNow;
}

// ---- a poster's write at once ----

bool CLinkSender::WriteAtOnce(int target, std::string_view message, const HostPost& post)
{
    if (message.size() < kSendAtOnceBytes || target < -1 || target >= PeerTable::kSlots)
        return false;
    if (!m_sendMutex.TryLock()) // the send thread is sending: after it, then
        return false;
    const bool dealt = WriteAtOnceLocked(target, message, post);
    m_sendMutex.Unlock();
    return dealt;
}

bool CLinkSender::WriteAtOnceLocked(int target, std::string_view message, const HostPost& post)
{
    // Sent after whatever was posted before it: nothing may be queued or
    // in the send thread's hands (counted until written).
    if (!m_started.load() || m_budget.Items() != 0)
        return false;
    try {
        // The poster's own bytes, borrowed for the writes: copied once when
        // it is to wait, the copy shared by every peer that stalls in it.
        const CLinkMessage borrowed(message, post);
        const CQueuedMessage one(LinkMessage(LinkMessage(), &borrowed));
        LinkMessage kept;
        std::array<bool, PeerTable::kSlots> left{};
        int wrote = 0;
        const int own = m_peers.OwnSlot();
        for (int i = 0; i < PeerTable::kSlots; ++i) {
            if (!SlotOf(target, i, own))
                continue;
            if (!m_started.load()) {
                m_droppedAtStop.fetch_add(1); // a stop is under way: it tells of it
                break;
            }
            switch (WriteOne(i, target == i, one, kept)) {
            case AtOnce::kWritten:
                ++wrote;
                break;
            case AtOnce::kLeft:
                left[static_cast<std::size_t>(i)] = true;
                break;
            case AtOnce::kDealt:
                break;
            }
        }
        if (wrote == 0)
            return false; // written to nobody: queued whole
        // The slots the send thread sees to: one copy queued for each of
        // them, held once, after which it reads the table again.
        std::array<int, PeerTable::kSlots> leftSlots{};
        std::size_t leftCount = 0;
        for (int i = 0; i < PeerTable::kSlots; ++i)
            if (left[static_cast<std::size_t>(i)])
                leftSlots[leftCount++] = i;
        if (leftCount > 0)
            m_poster.QueueCopyFor(std::span<const int>(leftSlots.data(), leftCount), message, post);
        m_sentAtOnce.fetch_add(1);
        return true;
    } catch (const std::exception& e) {
        LOG_ERROR("message of %zu bytes to slot %d: %s", message.size(), target, e.what());
    } catch (...) {
        LOG_ERROR("message of %zu bytes to slot %d: its write failed", message.size(), target);
    }
    return true; // not delivered, and told
}

CLinkSender::AtOnce CLinkSender::WriteOne(int slot, bool byName, const CQueuedMessage& message,
                                          LinkMessage& kept)
{
    const Route route = RouteTo(slot, byName, message, SendMode::kAtOnce, false);
    if (route.kind == Route::kSkip)
        return AtOnce::kDealt;
    if (route.kind != Route::kWrite)
        return AtOnce::kLeft;
    // Every failure is the send thread's, which reads the table again.
    const std::span<const CQueuedMessage> one(&message, 1);
    const int waitMs = m_outboxes.WaitMs(slot, m_sendTimeoutMs.load());
    const Outcome outcome = Write(slot, route.peer, one, true, waitMs);
    switch (outcome.failed) {
    case Delivery::kDelivered:
        return AtOnce::kWritten;
    case Delivery::kStalled: {
        // It waits for the peer, perhaps written in part: dealt with (it
        // must not be queued again); the send thread serves it.
        if (!kept)
            kept = m_poster.CopyOf(message.Bytes(), message.Post());
        if (kept) {
            CQueuedMessage waits(kept);
            Hold(slot, route.peer, std::span<CQueuedMessage>(&waits, 1), outcome.partial,
                 waitMs >= m_sendTimeoutMs.load());
        }
        m_sendThreadQueue.PostData(CLinkQueue::kWakeOnly, nullptr, 0);
        return AtOnce::kWritten;
    }
    case Delivery::kStale:
        return AtOnce::kLeft;
    case Delivery::kDropped:
    case Delivery::kStopped:
        break;
    }
    return AtOnce::kDealt; // dropped with its line, or the stop's (Write counted it)
}

// ---- the send thread's delivery ----

void CLinkSender::SendQueued()
{
    TP_DEBUG_CHECK(m_sendThread.IsCurrent());
    int target = kEveryPeer;
    while (m_queue.NextBatch(m_batch, target)) {
        if (!m_started.load()) { // a stop is under way: it tells of them
            m_batch.clear();
            DropQueued();
            return;
        }
        SendMessages(target, m_batch);
        // The messages no outbox keeps go back to the kept buffers.
        const CMessageShells::CBatch shells(m_poster.Shells());
        CQueuedMessage::ReleaseAll(m_batch, m_poster.Pool(), m_budget, m_released);
        if (NeedsService())
            ServeStalledNow();
    }
}

void CLinkSender::DropQueued()
{
    // Each leaves the queued part as a sent one would.
    const std::vector<CQueuedMessage> rest = m_queue.TakeRest();
    CMutexLock lock(m_sendMutex);
    m_budget.SentAll(rest);
    m_droppedAtStop.fetch_add(static_cast<std::int64_t>(rest.size()));
}

int CLinkSender::SendMessages(int target, std::span<CQueuedMessage> messages)
{
    TP_DEBUG_CHECK(m_sendThread.IsCurrent());
    CMutexLock lock(m_sendMutex);
    const bool valid = target >= -1 && target < PeerTable::kSlots;
    try {
        if (valid)
            Deliver(target, messages);
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
    // Sent: what an outbox keeps counts as waiting now, the rest goes.
    m_budget.SentAll(messages);
    return valid ? 1 : 0;
}

void CLinkSender::Deliver(int target, std::span<CQueuedMessage> messages)
{
    const int own = m_peers.OwnSlot();
    for (int i = 0; i < PeerTable::kSlots; ++i) {
        if (!SlotOf(target, i, own))
            continue;
        for (std::size_t done = 0; done < messages.size();) {
            if (!m_started.load()) {
                // A stop is under way: do not hold it up (it tells of them).
                m_droppedAtStop.fetch_add(static_cast<std::int64_t>(messages.size() - done));
                return;
            }
            done += SendSome(i, target == i, messages.subspan(done));
        }
    }
}

std::size_t CLinkSender::SendSome(int slot, bool byName, std::span<CQueuedMessage> messages)
{
    const Route route = RouteTo(slot, byName, messages.front(), SendMode::kQueued, false);
    switch (route.kind) {
    case Route::kSkip:
        return messages.size();
    case Route::kDrop:
    case Route::kNotNow: // kAtOnce's only
        return 1;
    case Route::kWait:
        Hold(slot, route.peer, messages);
        return messages.size();
    case Route::kWrite:
        break;
    }
    const int waitMs = m_outboxes.WaitMs(slot, m_sendTimeoutMs.load());
    const Outcome outcome = Write(slot, route.peer, messages, !route.fresh, waitMs);
    if (outcome.failed == Delivery::kDelivered)
        return outcome.delivered;
    if (outcome.failed == Delivery::kStalled) {
        // The rest waits for the peer, the message written in part first.
        Hold(slot, route.peer, messages.subspan(outcome.delivered), outcome.partial,
             waitMs >= m_sendTimeoutMs.load());
        return messages.size();
    }
    if (outcome.failed == Delivery::kStale) {
        // The window is gone or not the peer's: the table may name another now.
        const auto one = messages.subspan(outcome.delivered, 1);
        const Route again = RouteTo(slot, byName, one.front(), SendMode::kQueued, true);
        if (again.kind == Route::kWait) {
            Hold(slot, again.peer, one);
        } else if (again.kind == Route::kWrite) {
            const int retryWaitMs = m_outboxes.WaitMs(slot, m_sendTimeoutMs.load());
            const Outcome retried = Write(slot, again.peer, one, false, retryWaitMs);
            if (retried.failed == Delivery::kStalled)
                Hold(slot, again.peer, one, retried.partial, retryWaitMs >= m_sendTimeoutMs.load());
        }
    }
    return outcome.delivered + 1;
}

CLinkSender::Route CLinkSender::RouteTo(int slot, bool byName, const CQueuedMessage& message, SendMode mode,
                                        bool again)
{
    // The send works on a table of its own, read again only when it may have
    // changed: were it to refresh the scan's copy, the scan would never report
    // a peer first seen here.
    const bool atOnce = mode == SendMode::kAtOnce;
    const CSendTable::Read read = RefreshSendTable(again, mode);
    if (read == CSendTable::Read::kNone)
        return {Route::kNotNow};
    bool fresh = read == CSendTable::Read::kFresh;
    PeerSlot peer = m_sendTable.Peer(slot);
    auto listed = [&] { return peer.window != 0 || m_peers.HostDisplaced(slot, peer); };
    if (!listed() && byName && !again) {
        // A peer sent to by name may have registered since the table was read.
        if (atOnce)
            return {Route::kNotNow};
        if (!fresh) {
            fresh = RefreshSendTable(true, mode) == CSendTable::Read::kFresh;
            peer = m_sendTable.Peer(slot);
        }
    }
    if (!listed())
        return {Route::kSkip};
    const int hostPid = m_peers.HostProcessId();
    if (slot == 0 && hostPid != 0 && peer.processId != static_cast<std::uint32_t>(hostPid)) {
        // Another process wrote itself into slot 0: the host keeps the window
        // it registered, and the sender makes sure that window is the host's.
        const std::uint32_t hostWindow = m_peers.HostWindow();
        if (hostWindow == 0 || !m_peers.IsHost(hostPid))
            return Drop(slot, peer, message, mode,
                        FormatString("slot 0 holds process %u, not the host %d", peer.processId, hostPid));
        peer.processId = static_cast<std::uint32_t>(hostPid);
        peer.window = hostWindow;
    }
    if (slot == 0)
        m_peers.NoteHostSlot(peer);
    if (const CPeerOutbox& outbox = m_outboxes.Outbox(slot); !outbox.Empty()) {
        // Stalled: behind the messages that wait for it, without holding up the others.
        if (outbox.WaitsFor(peer))
            return atOnce ? Route{Route::kNotNow} : Route{Route::kWait, peer, fresh};
        if (atOnce)
            return {Route::kNotNow};
        DropWaiting(slot, FormatString("window %08x is gone: the slot names window %08x now",
                                       outbox.Peer().window, peer.window));
    }
    if (atOnce && !m_writer.CanWriteAtOnce(peer, message.Size()))
        return {Route::kNotNow};
    return {Route::kWrite, peer, fresh};
}

CLinkSender::Route CLinkSender::Drop(int slot, const PeerSlot& peer, const CQueuedMessage& message,
                                     SendMode mode, const std::string& reason)
{
    // What the queued send drops with its line, a send at once leaves to it.
    if (mode == SendMode::kAtOnce)
        return {Route::kNotNow};
    NoteDropped(slot, peer, message, reason);
    return {Route::kDrop};
}

CLinkSender::Outcome CLinkSender::Write(int slot, const PeerSlot& peer,
                                        std::span<const CQueuedMessage> messages, bool mayBeStale,
                                        int timeoutMs, std::size_t resume)
{
    Outcome outcome = m_writer.Write(peer, m_peers.OwnSlot(), messages, mayBeStale, timeoutMs, resume,
                                     [this] { return m_started.load() != 0; });
    m_socketWrites.store(m_writer.Writes(), std::memory_order_relaxed);
    if (outcome.delivered > 0)
        m_outboxes.Outbox(slot).EndDropRun(); // delivered: the run of drops before it ends
    switch (outcome.failed) {
    case Delivery::kStalled:
        if (timeoutMs >= m_sendTimeoutMs.load())
            NoteStalled(slot, peer, timeoutMs); // a shorter wait's peer is told by its outbox
        break;
    case Delivery::kStopped:
        m_droppedAtStop.fetch_add(1); // the stop tells of it
        outcome.failed = Delivery::kDropped;
        break;
    case Delivery::kDropped:
        NoteDropped(slot, peer, messages[outcome.delivered], outcome.reason);
        break;
    case Delivery::kDelivered:
    case Delivery::kStale:
        break;
    }
    return outcome;
}

// ---- the send table ----

CSendTable::Read CLinkSender::RefreshSendTable(bool force, SendMode mode)
{
    // Under the send lock the COptex is taken (ReadShareInfo) and released
    // before the table's lock is (TableCopy): send lock, COptex, table lock.
    const CSendTable::Read read = m_sendTable.Refresh(m_peers, NowMs(), force, mode == SendMode::kAtOnce);
    if (read == CSendTable::Read::kNone)
        return read;
    // The peers a message to every other slot reaches.
    const int own = m_peers.OwnSlot();
    for (int slot = 0; slot < PeerTable::kSlots; ++slot) {
        const PeerSlot& peer = m_sendTable.Peer(slot);
        m_outboxes.Outbox(slot).SetListed(slot != own &&
                                          (peer.window != 0 || m_peers.HostDisplaced(slot, peer)));
    }
    return read;
}

// ---- a stalled peer's messages ----

void CLinkSender::NoteStalled(int slot, const PeerSlot& peer, int waitedMs)
{
    m_stalledSends.fetch_add(1);
    LOG_ERROR("slot %d (process %u) took no message within %d ms: its messages wait for it", slot,
              peer.processId, waitedMs);
}

void CLinkSender::Hold(int slot, const PeerSlot& peer, std::span<CQueuedMessage> messages,
                       std::size_t partial, bool told)
{
    CPeerOutbox& outbox = m_outboxes.Outbox(slot);
    const std::int64_t now = NowMs();
    outbox.Open(peer, now, told);
    const auto valueOf = [this](WorkItemPtr&& buffer, const HostPost& post) {
        return m_poster.ValueOf(std::move(buffer), post);
    };
    for (auto& message : messages) {
        const std::size_t written =
            std::exchange(partial, 0); // the first goes on from where its write stopped
        if (const LinkMessage& shared = message.Share(valueOf))
            outbox.Offer(shared, now, written);
        else
            NoteDropped(slot, peer, message, "its memory could not be had");
    }
}

int CLinkSender::ServeStalled()
{
    int retryMs = -1;
    for (int slot = 0; slot < PeerTable::kSlots; ++slot) {
        CPeerOutbox& outbox = m_outboxes.Outbox(slot);
        while (!outbox.Empty()) {
            if (!m_started.load())
                return kStalledRetryMs; // the stop drops them
            outbox.Front(CLinkQueue::kBatchItems, m_frontValues);
            for (LinkMessage& value : m_frontValues)
                m_front.emplace_back(std::move(value));
            const Outcome outcome = Write(slot, outbox.Peer(), m_front, false, 0, outbox.FrontWritten());
            m_front.clear();
            if (outcome.failed == Delivery::kStalled) {
                const std::int64_t now = NowMs();
                outbox.Wrote(outcome.delivered, outcome.partial, now);
                if (outbox.TakeStallDue(now, m_sendTimeoutMs.load()))
                    NoteStalled(slot, outbox.Peer(), m_sendTimeoutMs.load());
                if (outbox.GiveUpDue(now))
                    outbox.GiveUp(now);
                outbox.UpdateCongestion(now);
                break;
            }
            // A message that failed otherwise was dropped with its line.
            outbox.Wrote(outcome.delivered, 0, NowMs());
            if (outcome.failed != Delivery::kDelivered)
                outbox.Release(1);
        }
        if (const int ms = outbox.RetryMs(); ms >= 0 && (retryMs < 0 || ms < retryMs))
            retryMs = ms;
    }
    return retryMs;
}

int CLinkSender::ServeStalledNow()
{
    TP_DEBUG_CHECK(m_sendThread.IsCurrent());
    if (!NeedsService())
        return -1;
    CMutexLock lock(m_sendMutex);
    try {
        const int retryMs = ServeStalled();
        return m_outboxes.ReportLosses(m_budget.Behind()) ? kStalledRetryMs : retryMs;
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
        return kStalledRetryMs;
    }
}

void CLinkSender::DropWaiting(int slot, const std::string& reason)
{
    CPeerOutbox& outbox = m_outboxes.Outbox(slot);
    if (outbox.Empty())
        return;
    m_writer.Forget(outbox.Peer().window); // its connection goes with it
    outbox.DropAll(reason);
}

void CLinkSender::DropAllWaiting()
{
    for (int slot = 0; slot < PeerTable::kSlots; ++slot) {
        CPeerOutbox& outbox = m_outboxes.Outbox(slot);
        if (outbox.Empty())
            continue;
        // The stop tells of them.
        m_droppedAtStop.fetch_add(static_cast<std::int64_t>(outbox.DropAll({})));
    }
}
