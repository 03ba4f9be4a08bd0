#include "hostlink/link/CLinkSender.h"

#include "foundation/core/ByteWriter.h"
#include "foundation/core/DebugCheck.h"
#include "foundation/core/StringUtil.h"
#include "foundation/log/Log.h"
#include "foundation/thread/CDataThread.h"
#include "foundation/thread/CDataWnd.h"
#include "hostlink/link/LinkEvent.h"

#include <algorithm>
#include <array>
#include <exception>
#include <new>
#include <utility>

CLinkSender::CLinkSender(CLinkPeers& peers, CDataThread& sendThread, CDataWnd& mainThread,
                         const std::atomic<int>& started, const std::atomic<int>& linked,
                         const CThreadMark& linkThread)
    : m_peers(peers), m_sendThreadQueue(sendThread), m_mainThread(mainThread), m_started(started),
      m_linked(linked), m_linkThread(linkThread), m_queue(sendThread),
      m_poster(m_budget, m_queue, m_memory, m_signals, this),
      m_outboxes(m_budget, m_memory, m_signals, mainThread)
{}

CLinkSender::~CLinkSender() = default;

void CLinkSender::SetSendBuffer(int bytes)
{
    CMutexLock lock(m_sendMutex);
    m_writer.SetSendBuffer(bytes);
}

// ---- what the services ask of the link ----

int CLinkSender::Send(std::span<HostMessage> messages)
{
    if (m_linked.load() != 0)
        return m_poster.Post(messages);
    for (const HostMessage& message : messages) {
        if (m_droppedUnlinked.fetch_add(1) == 0)
            LOG_ERROR("message of %zu bytes to slot %d dropped: the process link is not up (later ones are "
                      "counted)",
                      message.Bytes().size(), message.target);
    }
    return 0;
}

void CLinkSender::TellDroppedUnlinked()
{
    if (auto dropped = m_droppedUnlinked.exchange(0); dropped > 0)
        LOG_ERROR("%lld messages were dropped while the process link was not up",
                  static_cast<long long>(dropped));
}

std::vector<HostPeer> CLinkSender::Peers() const
{
    std::vector<HostPeer> peers;
    const PeerTable table = m_peers.ConnectedPeers();
    for (int slot = 0; slot < PeerTable::kSlots; ++slot) {
        const PeerSlot& peer = table.peers[static_cast<std::size_t>(slot)];
        if (peer.window != 0)
            peers.push_back({slot, peer.processId, peer.window});
    }
    return peers;
}

void CLinkSender::WatchClear(ILinkClearWatcher& watcher)
{
    TP_DEBUG_CHECK(!m_started.load() || m_linkThread.IsCurrent());
    if (std::find(m_clearWatchers.begin(), m_clearWatchers.end(), &watcher) == m_clearWatchers.end())
        m_clearWatchers.push_back(&watcher);
    m_clearWatch.Arm();
    TellIfClear();
}

void CLinkSender::WatchPeer(ILinkClearWatcher& watcher, int slot, std::int64_t bytes)
{
    TP_DEBUG_CHECK(!m_started.load() || m_linkThread.IsCurrent());
    if (std::find(m_clearWatchers.begin(), m_clearWatchers.end(), &watcher) == m_clearWatchers.end())
        m_clearWatchers.push_back(&watcher);
    if (!PeerTable::IsSlot(slot))
        return;
    m_clearWatch.ArmPeer(slot, bytes);
    TellIfClear();
}

void CLinkSender::ForgetClear(ILinkClearWatcher& watcher)
{
    std::erase(m_clearWatchers, &watcher);
    std::erase(m_telling, &watcher);
    if (!m_clearWatchers.empty())
        return;
    TP_DEBUG_CHECK(!m_started.load() || m_linkThread.IsCurrent());
    m_clearWatch.Disarm();
}

void CLinkSender::TellWatchers()
{
    TP_DEBUG_CHECK(m_linkThread.IsCurrent());
    m_telling.insert(m_telling.end(), m_clearWatchers.begin(), m_clearWatchers.end());
    m_clearWatchers.clear();
    while (!m_telling.empty()) {
        ILinkClearWatcher* watcher = m_telling.front();
        m_telling.erase(m_telling.begin());
        try {
            watcher->OnLinkClear();
        } catch (const std::exception& e) {
            LOG_ERROR("the host link cleared: %s", e.what());
        }
    }
}

void CLinkSender::TellIfClear()
{
    std::array<std::int64_t, PeerTable::kSlots> told;
    told.fill(-1);
    const bool clear = m_clearWatch.TakeClear([this] { return !TakesPiece(); });
    const bool peers = m_clearWatch.TakePeersClear(
        [this](int slot, std::int64_t bytes) { return PeerTakes(slot, bytes); },
        [&told](int slot, std::int64_t bytes) { told[static_cast<std::size_t>(slot)] = bytes; });
    if ((!clear && !peers) || m_mainThread.SendData(kLinkClear, nullptr, 0))
        return;
    // Not told (the link's window is gone): asked still, told once it is back.
    if (clear)
        m_clearWatch.Arm();
    for (int slot = 0; slot < PeerTable::kSlots; ++slot)
        if (told[static_cast<std::size_t>(slot)] >= 0)
            m_clearWatch.ArmPeer(slot, told[static_cast<std::size_t>(slot)]);
}

LinkCounts CLinkSender::Counts() const
{
    LinkCounts counts;
    counts.droppedMessages = m_signals.DroppedMessages();
    counts.stalledSends = m_stalledSends.load();
    counts.lostMessages = m_signals.LostMessages();
    counts.socketWrites = m_socketWrites.load();
    counts.sentAtOnce = m_sentAtOnce.load();
    counts.peersGone = m_peersGone.load();
    counts.queuedMessages = m_budget.Items();
    counts.waitingMessages = m_budget.WaitingItems();
    counts.waitingBytes = m_budget.WaitingBytes();
    counts.peakBytes = m_budget.PeakBytes();
    counts.keptBuffers = m_memory.KeptBuffers();
    counts.keptBufferBytes = m_memory.KeptBufferBytes();
    return counts;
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

CLinkSender::Release CLinkSender::DueRelease()
{
    TP_DEBUG_CHECK(m_sendThread.IsCurrent());
    const Release due = m_budget.DueRelease();
    if (due != Release::kNow)
        return due;
    m_memory.Trim(link_release::kKeptAfterDrainBytes);
    m_queue.GiveBackRoom();
    return Release::kNow;
}

// ---- a poster's write at once ----

CLinkPoster::Written CLinkSender::WriteAtOnce(std::string_view message, const HostPost& post, int target)
{
    if (message.size() < link_post::kSendAtOnceBytes || target < -1 || target >= PeerTable::kSlots)
        return {};
    if (!m_sendMutex.TryLock()) // the send thread is sending: after it, then
        return {};
    const CLinkPoster::Written written = WriteAtOnceLocked(message, post, target);
    m_sendMutex.Unlock();
    return written;
}

CLinkPoster::Written CLinkSender::WriteAtOnceLocked(std::string_view message, const HostPost& post,
                                                    int target)
{
    // Sent after whatever was posted before it: nothing may be queued or
    // in the send thread's hands (counted until written).
    if (!m_started.load() || m_budget.Items() != 0)
        return {};
    CLinkPoster::Written written;
    try {
        // The poster's own bytes, borrowed for the writes: copied once when
        // it is to wait, the copy shared by every peer that stalls in it.
        LinkMessage kept;
        int wrote = 0;
        const int own = m_peers.OwnSlot();
        for (int i = 0; i < PeerTable::kSlots; ++i) {
            if (!SlotOf(target, i, own))
                continue;
            if (!m_started.load()) {
                m_droppedAtStop.fetch_add(1); // a stop is under way: it tells of it
                break;
            }
            switch (WriteOne(i, target == i, message, post, kept)) {
            case AtOnce::kWritten:
                ++wrote;
                break;
            case AtOnce::kLeft:
                written.leftSlots |= 1u << i;
                break;
            case AtOnce::kDealt:
                break;
            }
        }
        if (wrote == 0)
            return {}; // written to nobody: queued whole
        m_sentAtOnce.fetch_add(1);
    } catch (const std::exception& e) {
        LOG_ERROR("message of %zu bytes to slot %d: %s", message.size(), target, e.what());
        written.leftSlots = 0;
    }
    written.dealt = true; // written, or not delivered and told
    return written;
}

CLinkSender::AtOnce CLinkSender::WriteOne(int slot, bool byName, std::string_view message,
                                          const HostPost& post, LinkMessage& kept)
{
    if (m_signals.Covered(slot, post, byName))
        return AtOnce::kDealt; // its make-good carries it
    const Route route = RouteTo(slot, byName, message, post, SendMode::kAtOnce, false);
    if (route.kind == Route::kSkip)
        return AtOnce::kDealt;
    if (route.kind != Route::kWrite)
        return AtOnce::kLeft;
    // Every failure is the send thread's, which reads the table again.
    const std::string_view one[] = {message};
    const int waitMs = m_outboxes.WaitMs(slot, m_sendTimeoutMs.load(), NowMs());
    const Outcome outcome = Write(
        slot, route.peer, one, [&](std::size_t) { return post; }, true, waitMs);
    switch (outcome.failed) {
    case Delivery::kDelivered:
        return AtOnce::kWritten;
    case Delivery::kStalled: {
        // It waits for the peer, perhaps written in part: dealt with (it
        // must not be queued again); the send thread serves it.
        if (!kept) {
            try {
                WorkItemPtr buffer = m_memory.TakeBuffer(message.size(), link_post::RoomFor(message.size()));
                FillWorkItem(*buffer, 0, message.data(), static_cast<int>(message.size()));
                kept = m_memory.Make(std::move(buffer), post, CLinkMessage::Beside::For(post), 0);
            } catch (const std::bad_alloc&) {
                m_outboxes.NoteDropped(slot, route.peer, message, post, "its memory could not be had");
                return AtOnce::kWritten;
            }
        }
        CPeerOutbox& outbox = m_outboxes.Outbox(slot);
        const std::int64_t now = NowMs();
        outbox.Open(route.peer, now, waitMs >= m_sendTimeoutMs.load());
        outbox.Offer(kept, now, outcome.partial);
        m_sendThreadQueue.PostData(CLinkQueue::kWakeOnly, nullptr, 0);
        return AtOnce::kWritten;
    }
    case Delivery::kStale:
    case Delivery::kGone: // the send thread reads the table again: the slot may name another peer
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
    for (;;) {
        {
            CMutexLock lock(m_sendMutex);
            if (!m_queue.NextBatch(m_batch))
                return;
            if (!m_started.load()) { // a stop is under way: it tells of them
                m_droppedAtStop.fetch_add(static_cast<std::int64_t>(m_batch.Size()));
                m_budget.Sent(m_batch);
                m_batch.Release(m_memory.Pool());
            } else {
                try {
                    Deliver(m_batch);
                } catch (const std::exception& e) {
                    LOG_ERROR("%s", e.what());
                }
                // Sent: what an outbox keeps counts as waiting now, the rest
                // goes, its buffers back to the kept ones.
                m_budget.Sent(m_batch);
                m_batch.Release(m_memory.Pool());
            }
        }
        if (!m_started.load()) {
            DropQueued();
            return;
        }
        TellIfClear(); // the batch left the queue's count
        if (NeedsService())
            ServeStalledNow();
    }
}

void CLinkSender::DropQueued()
{
    // Each leaves the queued part as a sent one would.
    CLinkBatch rest;
    m_queue.TakeRest(rest);
    CMutexLock lock(m_sendMutex);
    m_budget.Sent(rest);
    m_droppedAtStop.fetch_add(static_cast<std::int64_t>(rest.Size()));
    rest.Release(m_memory.Pool());
}

void CLinkSender::Deliver(const CLinkBatch& batch)
{
    const int target = batch.Target();
    if (target < -1 || target >= PeerTable::kSlots)
        return;
    const int own = m_peers.OwnSlot();
    for (int i = 0; i < PeerTable::kSlots; ++i) {
        if (!SlotOf(target, i, own))
            continue;
        for (std::size_t done = 0; done < batch.Size();) {
            if (!m_started.load()) {
                // A stop is under way: do not hold it up (it tells of them).
                m_droppedAtStop.fetch_add(static_cast<std::int64_t>(batch.Size() - done));
                return;
            }
            done += SendSome(i, target == i, done);
        }
    }
}

std::size_t CLinkSender::SendSome(int slot, bool byName, std::size_t from)
{
    const CLinkBatch& batch = Batch();
    // What the make-good of a peer being made whole carries is not sent to
    // it: the covered messages at `from` are dealt with, and a write stops
    // at the next one.
    const auto covered = [&](std::size_t i) { return m_signals.Covered(slot, batch.Post(i), byName); };
    std::size_t end = from;
    while (end < batch.Size() && covered(end))
        ++end;
    if (end > from)
        return end - from;
    while (end < batch.Size() && !covered(end))
        ++end;
    const std::size_t left = batch.Size() - from;
    const Route route = RouteTo(slot, byName, batch.Bytes(from), batch.Post(from), SendMode::kQueued, false);
    switch (route.kind) {
    case Route::kSkip:
        return left;
    case Route::kDrop:
    case Route::kNotNow: // kAtOnce's only
        return 1;
    case Route::kWait:
        Hold(slot, route.peer, from);
        return left;
    case Route::kWrite:
        break;
    }
    const auto postOf = [&](std::size_t i) { return batch.Post(from + i); };
    const int waitMs = m_outboxes.WaitMs(slot, m_sendTimeoutMs.load(), NowMs());
    const Outcome outcome =
        Write(slot, route.peer, batch.Views(from).first(end - from), postOf, !route.fresh, waitMs);
    if (outcome.failed == Delivery::kDelivered)
        return outcome.delivered;
    if (outcome.failed == Delivery::kStalled) {
        // The rest waits for the peer, the message written in part first.
        Hold(slot, route.peer, from + outcome.delivered, outcome.partial, waitMs >= m_sendTimeoutMs.load());
        return left;
    }
    if (outcome.failed == Delivery::kStale || outcome.failed == Delivery::kGone) {
        // The window is gone (its peer forgotten) or not the peer's: the
        // table may name another now.
        const std::size_t one = from + outcome.delivered;
        const Route again = RouteTo(slot, byName, batch.Bytes(one), batch.Post(one), SendMode::kQueued, true);
        if (again.kind == Route::kWait) {
            Hold(slot, again.peer, one, 0, false, 1);
        } else if (again.kind == Route::kWrite) {
            const int retryWaitMs = m_outboxes.WaitMs(slot, m_sendTimeoutMs.load(), NowMs());
            const Outcome retried = Write(
                slot, again.peer, batch.Views(one).first(1), [&](std::size_t) { return batch.Post(one); },
                false, retryWaitMs);
            if (retried.failed == Delivery::kStalled)
                Hold(slot, again.peer, one, retried.partial, retryWaitMs >= m_sendTimeoutMs.load(), 1);
        }
    }
    return outcome.delivered + 1;
}

CLinkSender::Route CLinkSender::RouteTo(int slot, bool byName, std::string_view message, const HostPost& post,
                                        SendMode mode, bool again)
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
            return Drop(slot, peer, message, post, mode,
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
        DropWaiting(slot, peer);
    }
    if (atOnce && !m_writer.CanWriteAtOnce(peer, message.size()))
        return {Route::kNotNow};
    return {Route::kWrite, peer, fresh};
}

CLinkSender::Route CLinkSender::Drop(int slot, const PeerSlot& peer, std::string_view message,
                                     const HostPost& post, SendMode mode, const std::string& reason)
{
    // What the queued send drops with its line, a send at once leaves to it.
    if (mode == SendMode::kAtOnce)
        return {Route::kNotNow};
    m_outboxes.NoteDropped(slot, peer, message, post, reason);
    return {Route::kDrop};
}

template <class PostOf>
CLinkSender::Outcome CLinkSender::Write(int slot, const PeerSlot& peer,
                                        std::span<const std::string_view> messages, PostOf&& postOf,
                                        bool mayBeStale, int timeoutMs, std::size_t resume)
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
        m_outboxes.NoteDropped(slot, peer, messages[outcome.delivered], postOf(outcome.delivered),
                               outcome.reason);
        break;
    case Delivery::kGone:
        ForgetGone(slot, peer, outcome.reason);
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

void CLinkSender::ForgetGone(int slot, const PeerSlot& peer, const std::string& reason)
{
    CPeerOutbox& outbox = m_outboxes.Outbox(slot);
    std::size_t dropped = 0;
    if (outbox.Empty() || outbox.WaitsFor(peer)) {
        dropped = OweNothingFor(slot);
        outbox.SetListed(false);
    }
    // Its own mark only: a peer that took the slot since may be made whole.
    m_signals.At(slot).StopMendingFor(peer);
    m_writer.Forget(peer.window);
    m_sendTable.Invalidate();
    if (!m_peers.MarkGone(slot, peer))
        return; // forgotten already
    m_peersGone.fetch_add(1);
    LOG_LINE("slot %d (process %u) is gone: %s; it is forgotten (%zu messages that waited for it dropped), "
             "and nothing sent to it is owed to it",
             slot, peer.processId, reason.c_str(), dropped);
    ByteWriter writer(12);
    writer.I32(slot).U32(peer.processId).U32(peer.window);
    const std::string& event = writer.Data();
    if (!m_mainThread.SendData(kLinkPeerGone, event.data(), static_cast<int>(event.size())))
        LOG_ERROR("slot %d is gone, and the link's window cannot be told", slot);
}

void CLinkSender::NoteStalled(int slot, const PeerSlot& peer, int waitedMs)
{
    m_stalledSends.fetch_add(1);
    LOG_ERROR("slot %d (process %u) took no message within %d ms: its messages wait for it", slot,
              peer.processId, waitedMs);
}

void CLinkSender::Hold(int slot, const PeerSlot& peer, std::size_t from, std::size_t partial, bool told,
                       std::size_t count)
{
    CPeerOutbox& outbox = m_outboxes.Outbox(slot);
    const std::int64_t now = NowMs();
    outbox.Open(peer, now, told);
    const std::size_t end =
        std::min(m_batch.Size(), count == static_cast<std::size_t>(-1) ? m_batch.Size() : from + count);
    const bool byName = m_batch.Target() == slot;
    for (std::size_t i = from; i < end; ++i) {
        const std::size_t written =
            std::exchange(partial, 0); // the first goes on from where its write stopped
        if (written == 0 && m_signals.Covered(slot, m_batch.Post(i), byName))
            continue; // its make-good carries it
        if (const LinkMessage value = m_batch.Share(i, m_memory))
            outbox.Offer(value, now, written);
        else
            m_outboxes.NoteDropped(slot, peer, m_batch.Bytes(i), m_batch.Post(i),
                                   "its memory could not be had");
    }
}

int CLinkSender::ServeStalled()
{
    int retryMs = -1;
    const std::vector<LinkMessage>& front = FrontValues();
    for (int slot = 0; slot < PeerTable::kSlots; ++slot) {
        CPeerOutbox& outbox = m_outboxes.Outbox(slot);
        while (!outbox.Empty()) {
            if (!m_started.load())
                return link_send::kStalledRetryMs; // the stop drops them
            outbox.Front(CLinkQueue::kBatchItems, m_frontValues);
            m_frontViews.clear();
            for (const LinkMessage& value : m_frontValues)
                m_frontViews.push_back(value->Bytes());
            const Outcome outcome = Write(
                slot, outbox.Peer(), m_frontViews, [&front](std::size_t i) { return front[i]->Post(); },
                false, 0, outbox.FrontWritten());
            m_frontValues.clear();
            if (outcome.failed == Delivery::kGone)
                break; // forgotten with everything that waited for it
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
        return m_outboxes.ReportLosses(m_budget.Behind()) ? link_send::kStalledRetryMs : retryMs;
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
        return link_send::kStalledRetryMs;
    }
}

void CLinkSender::DropWaiting(int slot, const PeerSlot& now)
{
    CPeerOutbox& outbox = m_outboxes.Outbox(slot);
    if (outbox.Empty())
        return;
    const PeerSlot left = outbox.Peer();
    m_writer.Forget(left.window); // its connection goes with it
    m_signals.At(slot).StopMendingFor(left);
    const std::size_t dropped = OweNothingFor(slot);
    LOG_LINE("slot %d (process %u, window %08x) names window %08x of process %u now: the %zu messages that "
             "waited for the peer that left it are dropped, owed to nobody",
             slot, left.processId, left.window, now.window, now.processId, dropped);
}

std::size_t CLinkSender::OweNothingFor(int slot)
{
    // What waited for the peer and what it lost go unsaid: it left.
    CPeerOutbox& outbox = m_outboxes.Outbox(slot);
    const std::size_t dropped = outbox.DropAll({});
    outbox.EndDropRun();
    outbox.TakeLost();
    return dropped;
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
