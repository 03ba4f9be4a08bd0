/*
 * Keeps, per peer slot, what that peer must still be sent alone, and pays it out one piece per
 * SendPiece call. The basic snapshot goes first, then the traced data, then single stocks whose
 * newest state is owed again. Begin starts a slot over, while Sent adds to the debts of the
 * covered slots and reports them to the catalogue's list of peers to make whole.
 */
#include "session/CPeerSnapshots.h"

#include "foundation/log/Log.h"
#include "foundation/thread/CThreadMark.h"
#include "session/CBaseService.h"
#include "session/CServiceCatalogue.h"
#include "session/SessionPeers.h"

#include <algorithm>
#include <functional>

void CPeerSnapshots::Begin(int slot, bool covered)
{
    TP_CHECK_UI_THREAD();
    Peer& peer = m_peers[slot];
    // Drops whatever was still owed to the slot before.
    peer = Peer{};
    peer.covered = covered;
    if (!m_owner.m_bBasicLoaded || m_owner.m_mapSnapshot.empty()) {
        peer.basicDue = false; // nothing went yet: its first basic snapshot goes to every peer
        return;
    }
    LOG_LINE(
        "service %d: the market's basic snapshot of %zu stocks goes to slot %d alone, in frames of %zu as it "
        "takes them",
        m_owner.m_nServiceID, m_owner.m_mapSnapshot.size(), slot, CLinkWait::kPieceStocks);
}

void CPeerSnapshots::Sent(bool whole, std::span<const QuoteEntry> entries, std::uint32_t covered)
{
    TP_CHECK_UI_THREAD();
    // Each pass clears the lowest set bit, so a mask of binary 1010 visits slot 1, then slot 3.
    for (std::uint32_t left = covered; left != 0; left &= left - 1) {
        const int slot = __builtin_ctz(left);
        const auto found = m_peers.find(slot);
        if (found == m_peers.end() || whole) {
            // Its whole state from the first piece, which carries these too.
            Peer& peer = m_peers[slot];
            peer = Peer{};
            peer.covered = true;
        } else {
            Peer& peer = found->second;
            if (peer.basicDue)
                continue; // the pieces to come carry them
            // With the basic pieces sent up to code 600, a change to 500 is owed again while 700
            // comes with a later piece. Without a basicNext no basic piece is left to carry
            // anything, so every entry is added.
            for (const QuoteEntry& entry : entries)
                if (!peer.basicNext || entry.code <= *peer.basicNext)
                    peer.codes.insert(entry.code); // carried already: it gets the newest again
        }
        if (CServiceCatalogue* catalogue = m_owner.Context().catalogue)
            catalogue->PeersMadeWhole().Owed(
                m_owner.Context(),
                slot); // sent through the event loop, not within this frame's send
    }
}

bool CPeerSnapshots::SendPiece(int slot)
{
    TP_CHECK_UI_THREAD();
    const auto found = m_peers.find(slot);
    if (found == m_peers.end() || !Owes(found->second))
        return false;
    Peer& peer = found->second;
    if (peer.basicDue || peer.basicNext) {
        // The first piece has no lower bound; each later one continues after the code the previous
        // write returned, and an empty return ends the basic pieces.
        const std::optional<std::int32_t> after = peer.basicDue ? std::nullopt : peer.basicNext;
        peer.basicDue = false;
        peer.basicNext = m_owner.WriteMktBasicPiece(after, slot);
        return true;
    }
    if (peer.tracedDue) {
        peer.tracedDue = false;
        m_owner.SendTracedTo(slot);
        return true;
    }
    // New codes are taken up only once the current round is used up, so stocks that keep changing
    // cannot hold back the rest of it.
    if (peer.round.empty()) {
        peer.round.assign(peer.codes.begin(), peer.codes.end());
        std::unordered_set<std::int32_t>().swap(peer.codes);
        std::sort(peer.round.begin(), peer.round.end(), std::greater<>());
    }
    // From the lowest code on.
    const std::size_t count = std::min(peer.round.size(), CLinkWait::kPieceStocks);
    // The round is sorted downwards, so the lowest codes sit at its end and resize cuts them off
    // without moving the others. A round of 14000 shrinks to 8000, then 2000, then none.
    const std::vector<std::int32_t> codes(peer.round.rbegin(),
                                          peer.round.rbegin() + static_cast<std::ptrdiff_t>(count));
    peer.round.resize(peer.round.size() - count);
    m_owner.WriteMktSnapshot(codes, false, slot);
    return true;
}

bool CPeerSnapshots::Owes(int slot) const
{
    const auto found = m_peers.find(slot);
    return found != m_peers.end() && Owes(found->second);
}

std::vector<int> CPeerSnapshots::ForgetAll()
{
    TP_CHECK_UI_THREAD();
    std::vector<int> peerSlots;
    for (const auto& [slot, peer] : m_peers)
        peerSlots.push_back(slot);
    m_peers.clear();
    return peerSlots;
}

// Counts single stocks only, not basic pieces still to come; a code both in the round and changed
// again since counts twice.
std::size_t CPeerSnapshots::Waiting(int slot) const
{
    const auto found = m_peers.find(slot);
    return found == m_peers.end() ? 0 : found->second.round.size() + found->second.codes.size();
}
