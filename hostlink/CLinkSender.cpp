#include "hostlink/CLinkSender.h"

#include "foundation/core/ByteWriter.h"
#include "foundation/core/Clock.h"
#include "foundation/core/DebugCheck.h"
#include "foundation/core/StringUtil.h"
#include "foundation/log/Log.h"
#include "foundation/thread/CDataThread.h"
#include "foundation/thread/CDataWnd.h"
#include "hostlink/LinkEvent.h"
#include "platform/MessageWindow.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <new>

namespace {

std::vector<std::unique_ptr<CPeerOutbox>> MakeOutboxes(CLinkBudget& budget, CWorkItemPool& pool,
                                                       const CPeerOutbox::DropNote& dropped)
{
    std::vector<std::unique_ptr<CPeerOutbox>> outboxes;
    for (int slot = 0; slot < PeerTable::kSlots; ++slot)
        outboxes.push_back(std::make_unique<CPeerOutbox>(slot, budget, pool, dropped));
    return outboxes;
}

} // namespace

CLinkSender::CLinkSender(CLinkPeers& peers, CDataThread& sendThread, CDataWnd& mainThread,
                         const std::atomic<int>& started)
    : m_peers(peers), m_sendThreadQueue(sendThread), m_mainThread(mainThread), m_started(started),
      m_poster(m_budget, sendThread,
               [this](int target, std::string_view message, const HostPost& post) {
                   m_dropped.fetch_add(1);
                   NoteLost(target, post.kind);
                   if (post.kind == HostPostKind::kAnswer) { // its own line, beside the queue's
                       const std::string request = CLinkPoster::RequestNote(post.request);
                       LOG_ERROR("%s of %zu bytes to slot %d dropped: the send queue is full",
                                 CPeerOutbox::NameOf(message, HostPost::Answer(request)).c_str(),
                                 message.size(), target);
                   }
               }),
      m_writer(std::make_unique<platform::MessageSender>()),
      m_outboxes(MakeOutboxes(m_budget, m_poster.Pool(),
                              [this](int slot, const PeerSlot& peer, std::string_view message,
                                     const HostPost& post, const std::string& reason) {
                                  m_sendMutex.AssertHeld(); // the outboxes change under it only
                                  m_dropped.fetch_add(1);
                                  NoteDropped(slot, peer, message, post, reason);
                              }))
{}

CLinkSender::~CLinkSender() = default;

std::int64_t CLinkSender::NowMs() const
{
    return (m_clock ? *m_clock : SystemClock()).TickMs();
}

void CLinkSender::SetSendBuffer(int bytes)
{
    CMutexLock lock(m_sendMutex);
    m_writer->SetSendBuffer(bytes);
}

void CLinkSender::Reset()
{
    CMutexLock lock(m_sendMutex);
    DropAllWaiting(); // none: the last send thread's end dropped them
    for (const auto& outbox : m_outboxes)
        outbox->Reset();
    m_sendTable.Invalidate();
}

void CLinkSender::Finish()
{
    CMutexLock lock(m_sendMutex);
    DropAllWaiting();
    m_writer->Clear();
    EndDropRuns();
}

// ---- posts ----

int CLinkSender::Post(int target, std::string_view message, const HostPost& post)
{
    if (WriteAtOnce(target, message, post))
        return 1;
    return m_poster.QueueCopy(target, message, post);
}

int CLinkSender::PostOwned(int target, std::string&& bytes, const HostPost& post)
{
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return 0;
    if (WriteAtOnce(target, bytes, post)) {
        bytes.clear(); // its memory serves the caller's next message
        return 1;
    }
    return m_poster.QueueOwned(target, bytes, post);
}

int CLinkSender::PostAll(int target, std::span<std::string> messages, std::span<const HostPostKind> kinds)
{
    if (!kinds.empty() && kinds.size() != messages.size()) {
        LOG_ERROR("%zu messages to slot %d dropped: their poster said what %zu of them are", messages.size(),
                  target, kinds.size());
        return 0;
    }
    if (const int queued = m_poster.QueueAll(target, messages, kinds); queued >= 0)
        return queued;
    int queued = 0;
    for (std::size_t i = 0; i < messages.size(); ++i)
        queued +=
            PostOwned(target, std::move(messages[i]), {kinds.empty() ? HostPostKind::kOther : kinds[i], {}});
    return queued;
}

CLinkSender::Release CLinkSender::DueRelease()
{
    TP_DEBUG_CHECK(m_sendThread.IsCurrent());
    const Release due = m_budget.DueRelease();
    if (due != Release::kNow)
        return due;
    m_poster.TrimKept(kKeptAfterDrainBytes);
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
            switch (WriteOne(i, target == i, message, post)) {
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
        // The slots the send thread sees to: a copy each, after which it
        // reads the table again.
        for (int i = 0; i < PeerTable::kSlots; ++i)
            if (left[static_cast<std::size_t>(i)])
                m_poster.QueueCopy(i, message, post);
        m_sentAtOnce.fetch_add(1);
        return true;
    } catch (const std::exception& e) {
        LOG_ERROR("message of %zu bytes to slot %d: %s", message.size(), target, e.what());
    } catch (...) {
        LOG_ERROR("message of %zu bytes to slot %d: its write failed", message.size(), target);
    }
    return true; // not delivered, and told
}

CLinkSender::AtOnce CLinkSender::WriteOne(int slot, bool byName, std::string_view message,
                                          const HostPost& post)
{
    const Route route = RouteTo(slot, byName, message, post, SendMode::kAtOnce, false);
    if (route.kind == Route::kSkip)
        return AtOnce::kDealt;
    if (route.kind != Route::kWrite)
        return AtOnce::kLeft;
    // Every failure is the send thread's, which reads the table again.
    const std::span<const std::string_view> one(&message, 1);
    const std::span<const HostPost> onePost(&post, 1);
    const int waitMs = WaitMs(slot);
    const Outcome outcome = Write(slot, route.peer, one, onePost, true, waitMs);
    switch (outcome.failed) {
    case Delivery::kDelivered:
        return AtOnce::kWritten;
    case Delivery::kStalled:
        // It waits for the peer, perhaps written in part: dealt with (it
        // must not be queued again); the send thread serves it.
        Hold(slot, route.peer, one, onePost, outcome.partial, waitMs >= m_sendTimeoutMs.load());
        m_sendThreadQueue.PostData(kWakeOnly, nullptr, 0);
        return AtOnce::kWritten;
    case Delivery::kStale:
        return AtOnce::kLeft;
    case Delivery::kDropped:
        break;
    }
    return AtOnce::kDealt; // the stop's (Write counted it)
}

// ---- the send thread's delivery ----

int CLinkSender::SendMessages(int target, std::span<const std::string_view> messages,
                              std::span<const HostPost> posts)
{
    TP_DEBUG_CHECK(m_sendThread.IsCurrent());
    TP_DEBUG_CHECK(posts.size() == messages.size());
    if (target < -1 || target >= PeerTable::kSlots || posts.size() != messages.size())
        return 0;
    CMutexLock lock(m_sendMutex);
    Deliver(target, messages, posts);
    return 1;
}

void CLinkSender::Deliver(int target, std::span<const std::string_view> messages,
                          std::span<const HostPost> posts)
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
            done += SendSome(i, target == i, messages.subspan(done), posts.subspan(done));
        }
    }
}

std::size_t CLinkSender::SendSome(int slot, bool byName, std::span<const std::string_view> messages,
                                  std::span<const HostPost> posts)
{
    const Route route = RouteTo(slot, byName, messages.front(), posts.front(), SendMode::kQueued, false);
    switch (route.kind) {
    case Route::kSkip:
        return messages.size();
    case Route::kDrop:
    case Route::kNotNow: // kAtOnce's only
        return 1;
    case Route::kWait:
        Hold(slot, route.peer, messages, posts);
        return messages.size();
    case Route::kWrite:
        break;
    }
    const int waitMs = WaitMs(slot);
    const Outcome outcome = Write(slot, route.peer, messages, posts, !route.fresh, waitMs);
    if (outcome.failed == Delivery::kDelivered)
        return outcome.delivered;
    if (outcome.failed == Delivery::kStalled) {
        // The rest waits for the peer, the message written in part first.
        Hold(slot, route.peer, messages.subspan(outcome.delivered), posts.subspan(outcome.delivered),
             outcome.partial, waitMs >= m_sendTimeoutMs.load());
        return messages.size();
    }
    if (outcome.failed == Delivery::kStale) {
        // The window is gone or not the peer's: the table may name another now.
        const auto one = messages.subspan(outcome.delivered, 1);
        const auto onePost = posts.subspan(outcome.delivered, 1);
        const Route again = RouteTo(slot, byName, one.front(), onePost.front(), SendMode::kQueued, true);
        if (again.kind == Route::kWait) {
            Hold(slot, again.peer, one, onePost);
        } else if (again.kind == Route::kWrite) {
            const int retryWaitMs = WaitMs(slot);
            const Outcome retried = Write(slot, again.peer, one, onePost, false, retryWaitMs);
            if (retried.failed == Delivery::kStalled)
                Hold(slot, again.peer, one, onePost, retried.partial, retryWaitMs >= m_sendTimeoutMs.load());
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
    if (const CPeerOutbox& outbox = Outbox(slot); !outbox.Empty()) {
        // Stalled: behind the messages that wait for it, without holding up the others.
        if (outbox.WaitsFor(peer))
            return atOnce ? Route{Route::kNotNow} : Route{Route::kWait, peer, fresh};
        if (atOnce)
            return {Route::kNotNow};
        DropWaiting(slot, FormatString("window %08x is gone: the slot names window %08x now",
                                       outbox.Peer().window, peer.window));
    }
    if (atOnce && !m_writer->CanSendAtOnce(peer.window, static_cast<int>(peer.processId), message.size()))
        return {Route::kNotNow};
    return {Route::kWrite, peer, fresh};
}

CLinkSender::Route CLinkSender::Drop(int slot, const PeerSlot& peer, std::string_view message,
                                     const HostPost& post, SendMode mode, const std::string& reason)
{
    // What the queued send drops with its line, a send at once leaves to it.
    if (mode == SendMode::kAtOnce)
        return {Route::kNotNow};
    NoteDropped(slot, peer, message, post, reason);
    return {Route::kDrop};
}

CLinkSender::Outcome CLinkSender::Write(int slot, const PeerSlot& peer,
                                        std::span<const std::string_view> messages,
                                        std::span<const HostPost> posts, bool mayBeStale, int timeoutMs,
                                        std::size_t resume)
{
    std::size_t written = 0;
    std::size_t partial = resume;
    auto result = m_writer->SendBatch(
        peer.window, static_cast<int>(peer.processId), m_peers.OwnSlot(), messages, timeoutMs, written,
        [this] { return m_started.load() != 0; }, &partial);
    m_socketWrites.store(m_writer->Writes(), std::memory_order_relaxed);
    if (written > 0)
        Outbox(slot).EndDropRun(); // delivered: the run of drops before it ends
    // The message a failure stopped at, for its line.
    const std::string_view failed = written < messages.size() ? messages[written] : std::string_view();
    const HostPost failedPost = written < posts.size() ? posts[written] : HostPost::Other();
    switch (result) {
    case platform::MessageSender::Result::Delivered:
        return {written, Delivery::kDelivered};
    case platform::MessageSender::Result::TimedOut:
        if (timeoutMs >= m_sendTimeoutMs.load())
            NoteStalled(slot, peer, timeoutMs); // a shorter wait's peer is told by its outbox
        return {written, Delivery::kStalled, partial};
    case platform::MessageSender::Result::Stopped:
        m_droppedAtStop.fetch_add(1); // the stop tells of it
        return {written, Delivery::kDropped};
    case platform::MessageSender::Result::NoWindow:
        if (mayBeStale)
            return {written, Delivery::kStale};
        NoteDropped(slot, peer, failed, failedPost, "its window is gone");
        return {written, Delivery::kDropped};
    case platform::MessageSender::Result::Refused:
        if (mayBeStale)
            return {written, Delivery::kStale};
        NoteDropped(slot, peer, failed, failedPost,
                    FormatString("window %08x belongs to another process or user", peer.window));
        return {written, Delivery::kDropped};
    case platform::MessageSender::Result::Failed:
        if (mayBeStale)
            return {written, Delivery::kStale};
        NoteDropped(slot, peer, failed, failedPost,
                    FormatString("the connection to window %08x broke", peer.window));
        return {written, Delivery::kDropped};
    }
    return {written, Delivery::kDropped};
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
        Outbox(slot).SetListed(slot != own && (peer.window != 0 || m_peers.HostDisplaced(slot, peer)));
    }
    return read;
}

// ---- a stalled peer's messages ----

int CLinkSender::WaitMs(int slot)
{
    for (int other = 0; other < PeerTable::kSlots; ++other) {
        const CPeerOutbox& outbox = Outbox(other);
        if (other != slot && outbox.Listed() && outbox.Empty()) // a peer that reads
            return std::min(kSharedWaitMs, m_sendTimeoutMs.load());
    }
    return m_sendTimeoutMs.load();
}

void CLinkSender::NoteStalled(int slot, const PeerSlot& peer, int waitedMs)
{
    m_stalledSends.fetch_add(1);
    LOG_ERROR("slot %d (process %u) took no message within %d ms: its messages wait for it", slot,
              peer.processId, waitedMs);
}

void CLinkSender::Hold(int slot, const PeerSlot& peer, std::span<const std::string_view> messages,
                       std::span<const HostPost> posts, std::size_t partial, bool told)
{
    CPeerOutbox& outbox = Outbox(slot);
    const std::int64_t now = NowMs();
    outbox.Open(peer, now, told);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const std::string_view message = messages[i];
        const HostPost& post = posts[i];
        // The first goes on from where its write stopped. One the peer holds
        // the start of waits whatever the rules: dropped, the next write would
        // begin anew on a new connection, and what the old one carries would
        // still reach the peer, behind the part it is owed.
        const std::size_t written = std::exchange(partial, 0);
        const bool kept = written > 0;
        std::string refused = kept ? std::string() : outbox.Refuses(message.size(), post.kind);
        WorkItemPtr item;
        if (refused.empty()) {
            bool full = false;
            item = m_poster.CopyToWait(message, post, full, kept);
            if (full)
                refused = FormatString("%lld bytes wait for the peers that stopped reading already",
                                       static_cast<long long>(m_budget.WaitingBytes()));
        }
        if (!refused.empty()) {
            m_dropped.fetch_add(1);
            NoteDropped(slot, peer, message, post, refused);
        }
        if (item)
            outbox.Push(std::move(item), written);
        outbox.UpdateCongestion(now); // a quote record it lost drops those waiting
    }
}

int CLinkSender::ServeStalled()
{
    int retryMs = -1;
    for (int slot = 0; slot < PeerTable::kSlots; ++slot) {
        CPeerOutbox& outbox = Outbox(slot);
        while (!outbox.Empty()) {
            if (!m_started.load())
                return kStalledRetryMs; // the stop drops them
            outbox.Front(kBatchItems, m_waitingViews, m_waitingPosts);
            const Outcome outcome =
                Write(slot, outbox.Peer(), m_waitingViews, m_waitingPosts, false, 0, outbox.FrontWritten());
            m_waitingViews.clear();
            m_waitingPosts.clear();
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
        return ReportLosses() ? kStalledRetryMs : retryMs;
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
        return kStalledRetryMs;
    }
}

void CLinkSender::DropWaiting(int slot, const std::string& reason)
{
    CPeerOutbox& outbox = Outbox(slot);
    if (outbox.Empty())
        return;
    m_writer->Forget(outbox.Peer().window); // its connection goes with it
    outbox.DropAll(reason);
}

void CLinkSender::DropAllWaiting()
{
    for (int slot = 0; slot < PeerTable::kSlots; ++slot) {
        CPeerOutbox& outbox = Outbox(slot);
        if (outbox.Empty())
            continue;
        // The stop tells of them.
        m_droppedAtStop.fetch_add(static_cast<std::int64_t>(outbox.DropAll({})));
    }
}

// ---- congestion, per peer, and the losses ----

bool CLinkSender::Congested() const
{
    if (m_budget.Behind())
        return true;
    // Every listed peer congested, and one at least.
    bool any = false;
    for (const auto& outbox : m_outboxes) {
        const bool congested = outbox->Congested();
        if (outbox->Listed() && !congested)
            return false;
        any = any || congested;
    }
    return any;
}

bool CLinkSender::PeerCongested(int slot) const
{
    return PeerTable::IsSlot(slot) && m_outboxes[static_cast<std::size_t>(slot)]->Congested();
}

void CLinkSender::NoteLost(int slot, HostPostKind kind)
{
    const unsigned lost = CPeerOutbox::LossOf(kind);
    if (lost == 0)
        return; // told by its line; nothing to make whole
    m_lostMessages.fetch_add(1);
    bool any = false;
    for (int i = 0; i < PeerTable::kSlots; ++i) {
        CPeerOutbox& outbox = *m_outboxes[static_cast<std::size_t>(i)];
        if (slot == -1 ? outbox.Listed() : slot == i) {
            outbox.NoteLost(lost);
            any = true;
        }
    }
    if (any)
        m_anyLost.store(true);
}

bool CLinkSender::ReportLosses()
{
    if (!m_anyLost.exchange(false))
        return false;
    bool pending = false, retry = false;
    unsigned owed = 0;
    int owedTo = -1, peersOwed = 0;
    for (int slot = 0; slot < PeerTable::kSlots; ++slot) {
        CPeerOutbox& outbox = Outbox(slot);
        const unsigned lost = outbox.TakeOwed(m_budget.Behind());
        if (lost == 0) {
            pending = pending || outbox.HasLost();
            retry = retry || (outbox.HasLost() && outbox.Empty()); // not its outbox's retry
            continue;
        }
        owed |= lost;
        owedTo = slot;
        ++peersOwed;
    }
    if (pending)
        m_anyLost.store(true);
    if (owed == 0)
        return retry;
    // Once for all of them: a make-whole goes to every peer it is owed to.
    const int target = peersOwed == 1 ? owedTo : -1;
    ByteWriter writer(8);
    writer.I32(target).U32(owed);
    const std::string& event = writer.Data();
    if (!m_mainThread.SendData(kLinkPeerLost, event.data(), static_cast<int>(event.size())))
        LOG_ERROR("slot %d lost messages that cannot be made good: the link stops", target);
    return retry;
}

// ---- the drop runs ----

void CLinkSender::NoteDropped(int slot, const PeerSlot& peer, std::string_view message, const HostPost& post,
                              const std::string& reason)
{
    NoteLost(slot, post.kind);
    Outbox(slot).NoteDropped(peer, message, post, reason);
}

void CLinkSender::EndDropRuns()
{
    for (int slot = 0; slot < PeerTable::kSlots; ++slot)
        Outbox(slot).EndDropRun();
}
