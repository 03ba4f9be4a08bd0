#include "hostlink/link/CPeerOutboxes.h"

#include "foundation/core/ByteWriter.h"
#include "foundation/log/Log.h"
#include "foundation/thread/CDataWnd.h"
#include "hostlink/link/CLinkBudget.h"
#include "hostlink/link/LinkEvent.h"
#include "hostlink/link/LinkMessage.h"

#include <algorithm>

CPeerOutboxes::CPeerOutboxes(CLinkBudget& budget, CDataWnd& mainThread) : m_mainThread(mainThread)
{
    // What an outbox drops (refused, given up, its window gone) counts as
    // dropped, beside what it costs the peer.
    const auto dropped = [this](int slot, const PeerSlot& peer, std::string_view message,
                                const HostPost& post, const std::string& reason) {
        m_dropped.fetch_add(1);
        NoteDropped(slot, peer, message, post, reason);
    };
    for (int slot = 0; slot < PeerTable::kSlots; ++slot)
        m_outboxes[static_cast<std::size_t>(slot)] = std::make_unique<CPeerOutbox>(slot, budget, dropped);
}

bool CPeerOutboxes::AllCongested() const
{
    bool any = false;
    for (const auto& outbox : m_outboxes) {
        const bool congested = outbox->Congested();
        if (outbox->Listed() && !congested)
            return false;
        any = any || congested;
    }
    return any;
}

bool CPeerOutboxes::PeerCongested(int slot) const
{
    return PeerTable::IsSlot(slot) && Outbox(slot).Congested();
}

int CPeerOutboxes::WaitMs(int slot, int timeoutMs) const
{
    for (int other = 0; other < PeerTable::kSlots; ++other) {
        const CPeerOutbox& outbox = Outbox(other);
        if (other != slot && outbox.Listed() && outbox.Empty()) // a peer that reads
            return std::min(kSharedWaitMs, timeoutMs);
    }
    return timeoutMs;
}

void CPeerOutboxes::NoteDropped(int slot, const PeerSlot& peer, std::string_view message,
                                const HostPost& post, const std::string& reason)
{
    NoteLost(slot, post.kind);
    Outbox(slot).NoteDropped(peer, message, post, reason);
}

void CPeerOutboxes::NoteRefused(int target, std::string_view message, const HostPost& post)
{
    m_dropped.fetch_add(1);
    NoteLost(target, post.kind);
    if (post.kind == HostPostKind::kAnswer) { // its own line, beside the queue's
        const std::string request = CLinkMessage::RequestNote(post.request);
        LOG_ERROR("%s of %zu bytes to slot %d dropped: the send queue is full",
                  CPeerOutbox::NameOf(message, HostPost::Answer(request)).c_str(), message.size(), target);
    }
}

void CPeerOutboxes::NoteOversized(int target, std::string_view message, const HostPost& post,
                                  std::int64_t maxBytes)
{
    m_dropped.fetch_add(1);
    const std::string peer = target == -1 ? std::string("every peer") : "slot " + std::to_string(target);
    const std::string name =
        post.kind == HostPostKind::kAnswer
            ? CPeerOutbox::NameOf(message, HostPost::Answer(CLinkMessage::RequestNote(post.request)))
            : CPeerOutbox::NameOf(message, post);
    LOG_ERROR("%s of %zu bytes to %s dropped: it is larger than the whole send queue (%lld bytes), so it is "
              "never sent, nor sent again to make a peer whole",
              name.c_str(), message.size(), peer.c_str(), static_cast<long long>(maxBytes));
}

void CPeerOutboxes::NoteLost(int slot, HostPostKind kind)
{
    const unsigned lost = CPeerOutbox::LossOf(kind);
    if (lost == 0)
        return; // told by its line; nothing to make whole
    m_lostMessages.fetch_add(1);
    bool any = false;
    for (int i = 0; i < PeerTable::kSlots; ++i) {
        CPeerOutbox& outbox = Outbox(i);
        if (slot == -1 ? outbox.Listed() : slot == i) {
            outbox.NoteLost(lost);
            any = true;
        }
    }
    if (any)
        m_anyLost.store(true);
}

bool CPeerOutboxes::ReportLosses(bool behind)
{
    if (!m_anyLost.exchange(false))
        return false;
    bool pending = false, retry = false;
    unsigned owed = 0;
    int owedTo = -1, peersOwed = 0;
    for (int slot = 0; slot < PeerTable::kSlots; ++slot) {
        CPeerOutbox& outbox = Outbox(slot);
        const unsigned lost = outbox.TakeOwed(behind);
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

void CPeerOutboxes::EndDropRuns()
{
    for (auto& outbox : m_outboxes)
        outbox->EndDropRun();
}

void CPeerOutboxes::Reset()
{
    for (auto& outbox : m_outboxes)
        outbox->Reset();
}
