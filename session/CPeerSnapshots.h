// A market's whole state for each peer of the host link made whole alone
// (after it lost quote records, or as it joins; CPeersMadeWhole, which sends
// each piece as the peer takes it): the basic snapshot, of the entries as they
// are as each piece goes, in pieces of CLinkWait::kPieceStocks stocks sent to
// that peer alone, then the traced stocks' newest records (its index among
// them). A whole-market frame starts the market afresh at a peer, so nothing
// of the market goes to it before its basic snapshot's pieces. While the link covers the peer
// (IHostSender::MakingWhole: the market's frames for every peer do not reach it) its quotes wait here,
// conflated: each stock those frames carried after a piece of the peer had
// carried it stands here once, and goes to the peer after the pieces, in
// frames of the stocks' newest entries, at its pace, until none is left.
// User-interface thread only (its entry points check it, TP_CHECK_UI_THREAD).
//
// Bounded by construction: a place for each peer being made whole (at most
// one per slot of the link), each holding at most the market's codes.
#pragma once

#include "hostlink/wire/HostPost.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

class CBaseService;

class CPeerSnapshots
{
public:
    // The pieces of `owner`, which holds this and outlives it.
    explicit CPeerSnapshots(CBaseService& owner) : m_owner(owner) {}
    CPeerSnapshots(const CPeerSnapshots&) = delete;
    CPeerSnapshots& operator=(const CPeerSnapshots&) = delete;

    // The market's whole state is owed to the peer in `slot` (again from the
    // first piece when some went already); `covered`: the link covers the
    // peer, whose quotes wait here meanwhile.
    void Begin(int slot, bool covered);
    // A frame of the market for every peer went (`whole`: its basic
    // snapshot's first piece; `entries`: the stocks it carried), which the
    // link did not send to the peers it covers (`covered`: bit n for the
    // peer in slot n): each such peer is owed those stocks here, newest,
    // after what its pieces carried (its whole state from the first piece
    // again for a whole frame, or for a peer this service was not making
    // whole); the catalogue's peers made whole are told it owes them.
    void Sent(bool whole, std::span<const QuoteEntry> entries, std::uint32_t covered);
    // The next piece owed to the peer in `slot` written and sent to it; false
    // when none is owed.
    bool SendPiece(int slot);

    // Whether anything is owed to the peer in `slot`.
    bool Owes(int slot) const;
    // Nothing more goes to the peer in `slot` (it is whole, or gone); the
    // peers owed anything (a start, a stop: the market starts afresh).
    void Forget(int slot) { m_peers.erase(slot); }
    std::vector<int> ForgetAll();
    // The stocks waiting for the peer in `slot` (for tests).
    std::size_t Waiting(int slot) const;

private:
    struct Peer
    {
        bool covered = false;
        bool basicDue = true;                  // its basic snapshot's first piece is still to go
        bool tracedDue = true;                 // the traced stocks' records go after its pieces
        std::optional<std::int32_t> basicNext; // the stocks above this code follow in pieces
        // The stocks its pieces carried that frames for every peer carried
        // since (not sent to it): the round under way, in falling order (a
        // piece leaves its end), and the rest.
        std::vector<std::int32_t> round;
        std::unordered_set<std::int32_t> codes;
    };
    static bool Owes(const Peer& peer)
    {
        return peer.basicDue || peer.basicNext || peer.tracedDue || !peer.round.empty() ||
               !peer.codes.empty();
    }

    CBaseService& m_owner;
    std::map<int, Peer> m_peers; // by slot
};
