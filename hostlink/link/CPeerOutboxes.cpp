/*
 * Ties the outbox of each slot to the shared signals and to the main thread. A drop inside an
 * outbox comes back through a callback, which counts it, notes the loss and adds it to that slot's
 * drop run. A noted loss raises a flag in the signals, and ReportLosses later turns it into events
 * for the peers that have caught up.
 */
#include "hostlink/link/CPeerOutboxes.h"

#include "foundation/core/ByteWriter.h"
#include "foundation/log/Log.h"
#include "foundation/thread/CDataWnd.h"
#include "hostlink/link/LinkEvent.h"

#include <algorithm>

CPeerOutboxes::CPeerOutboxes(CLinkBudget& budget, CLinkMemory& memory, CPeerSignals& peerSignals,
                             CDataWnd& mainThread)
    : m_signals(peerSignals), m_mainThread(mainThread)
{
    // What an outbox drops (refused, given up, its window gone) counts as
    // dropped, beside what it costs the peer.
    const auto dropped = [this](int slot, const PeerSlot& peer, std::string_view message,
                                const HostPost& post, const std::string& reason) {
        m_signals.CountDropped();
        NoteDropped(slot, peer, message, post, reason);
    };
    for (int slot = 0; slot < PeerTable::kSlots; ++slot)
        m_outboxes[static_cast<std::size_t>(slot)] =
            std::make_unique<CPeerOutbox>(slot, budget, memory, peerSignals.At(slot), dropped);
}

// With a timeoutMs of 1000, a peer waits the full 1000 while no other listed outbox is empty; once
// one is, the wait is 50, or 0 if this slot stalled lately.
int CPeerOutboxes::WaitMs(int slot, int timeoutMs, std::int64_t now) const
{
    for (int other = 0; other < PeerTable::kSlots; ++other) {
        const CPeerOutbox& outbox = Outbox(other);
        if (other != slot && outbox.Listed() && outbox.Empty()) // a peer that reads
            return Outbox(slot).StalledLately(now) ? 0 : std::min(link_send::kSharedWaitMs, timeoutMs);
    }
    return timeoutMs;
}

void CPeerOutboxes::NoteDropped(int slot, const PeerSlot& peer, std::string_view message,
                                const HostPost& post, const std::string& reason)
{
    // A drop told by the outbox has set these bits already; setting them again is harmless, and
    // this call also raises the flag ReportLosses starts from.
    m_signals.NoteLost(slot, post);
    Outbox(slot).NoteDropped(peer, message, post, reason);
}

bool CPeerOutboxes::ReportLosses(bool behind)
{
    // Cleared before the scan, so a loss another thread notes meanwhile raises it again for the
    // next call.
    if (!m_signals.TakeAnyLost())
        return false;
    bool pending = false, retry = false;
    for (int slot = 0; slot < PeerTable::kSlots; ++slot) {
        CPeerOutbox& outbox = Outbox(slot);
        const unsigned lost = outbox.TakeOwed(behind);
        if (lost == 0) {
            pending = pending || outbox.HasLost();
            // An empty outbox gives no retry time (RetryMs is -1), so the caller must hear of a
            // loss held back by the link's backlog or by congestion not yet cleared.
            retry = retry || (outbox.HasLost() && outbox.Empty()); // not its outbox's retry
            continue;
        }
        // Each peer for itself: what makes it whole goes to it alone.
        ByteWriter writer(8);
        writer.I32(slot).U32(lost);
        const std::string& event = writer.Data();
        if (!m_mainThread.SendData(kLinkPeerLost, event.data(), static_cast<int>(event.size())))
            LOG_ERROR("slot %d lost messages that cannot be made good: the link stops", slot);
    }
    if (pending)
        m_signals.SetAnyLost();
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
