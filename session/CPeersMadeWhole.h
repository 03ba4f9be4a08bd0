// The peers of the host link made whole alone: a peer that lost messages
// and reads again, or that joins the link, is owed the states the sessions and
// the running services hold and (when it lost quote records, or joined) the
// markets' quotes, and gets them for itself alone, once per loss however long
// that takes, each message as the peer takes it (IHostSender::PeerTakes: what
// waits for it leaves the message its room), so that what makes it whole
// waits for its outbox and is never lost for want of room. This is the one
// sender of what a peer made whole is owed, and the one watch of it:
//  - the states, one service's at a time: the service's ResendStates is
//    held here (every message to the peer, in order) and each goes as the
//    peer takes it, then the service's market finance in pieces
//    (CMktFinancePieces::SendPieceTo); so a market's code table goes before
//    its snapshot, and one market's states never meet another's in the
//    peer's outbox;
//  - then each service's quotes (CBaseService::MakeWhole): its market's
//    whole state, its traced stocks' newest records after it, and the stocks
//    updated meanwhile, in pieces (CPeerSnapshots::SendPiece), a piece of one
//    service after another.
// While it lost quote records the link covers the peer
// (IHostSender::MakingWhole): the markets' frames for every peer do not reach
// it, the services owing it the stocks they carried. The cover ends, with a
// line, once nothing more is owed (Check). A loss told while the peer is made
// whole joins what is under way. User-interface thread only.
//
// Bounded by construction: a place for each peer being made whole (at most
// one per slot of the link), each with at most the catalogue's services and
// the states of one of them held (each message within a frame's room).
#pragma once

#include "hostlink/wire/IHostSender.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CBaseService;
class CServiceCatalogue;
struct SessionContext;

class CPeersMadeWhole final : private ILinkClearWatcher
{
public:
    // The peers of `catalogue`'s services, which holds this and outlives it.
    explicit CPeersMadeWhole(CServiceCatalogue& catalogue);
    ~CPeersMadeWhole();
    CPeersMadeWhole(const CPeersMadeWhole&) = delete;
    CPeersMadeWhole& operator=(const CPeersMadeWhole&) = delete;

    // The peer in `slot` is owed what the sessions and the running services
    // hold: their states (`states`), their quotes (`quotes`: the link covers
    // it until they went). Through `context`'s host sender; what the peer
    // takes now goes at once.
    void Begin(SessionContext& context, int slot, bool quotes, bool states);
    // A service owes the peer in `slot` pieces (its quotes, begun outside a
    // Begin, or stocks updated meanwhile): they go as the peer takes them,
    // through the event loop.
    void Owed(int slot);
    // The same, for a service made whole for one peer by itself
    // (CBaseService::MakeWhole): the pieces go at once as far as the peer
    // takes them, and the peer is followed until they went.
    void Pace(SessionContext& context, int slot);
    // The peer in `slot` left the link: nothing more goes to it. ForgetAll:
    // every peer (the services go).
    void Forget(int slot);
    void ForgetAll();
    // The peers the link covers now: bit n for the peer in slot n.
    std::uint32_t Covered() const { return m_covered; }
    // Whether the peer in `slot` is being made whole.
    bool Making(int slot) const { return m_peers.contains(slot); }
    // Nothing more may be owed the peer in `slot`: once nothing is, it is
    // whole (the cover ends, with a line).
    void Check(int slot);

private:
    // A message held for the peer: its bytes (or the bytes its poster shares)
    // and its poster's kind.
    struct Held
    {
        std::string bytes;
        std::shared_ptr<const std::string> shared;
        HostPostKind kind = HostPostKind::kOther;
        std::int64_t Size() const
        {
            return static_cast<std::int64_t>(shared ? shared->size() : bytes.size());
        }
    };
    struct Peer
    {
        bool quotes = false;            // the services' quotes go after their states
        bool sessionStates = false;     // the sessions' states are still to go
        std::vector<int> services;      // whose states are still to go, in order
        std::deque<Held> held;          // the states held for it, in order
        int statesOf = 0;               // the service whose states (and finance) go now
        bool quotesAfterStates = false; // it owes its quotes once they went (a loss told meanwhile)
        int lastServed = 0;             // the service whose piece went last
        bool busy = false;              // being sent to: nothing ends it meanwhile
        std::int64_t sinceMs = 0;
    };
    class CHolding;

    void OnLinkClear() override;
    // What Begin adds to what the peer in `slot` is owed (a place for it
    // first, when it has none).
    void Owe(int slot, bool quotes, bool states);
    // What the peer takes goes, in order, until it takes no more (then it is
    // watched) or nothing more is owed (then it is whole).
    void Drain(int slot);
    // One step of Drain: false when the peer takes no more now or nothing is
    // owed (`wantBytes` then what it waits to take, or 0).
    bool Step(int slot, Peer& peer, std::int64_t& wantBytes);
    // The next running service with pieces owed to the peer, after the one
    // served last; null when none.
    CBaseService* NextOwing(int slot, const Peer& peer);
    bool OwesAny(int slot);
    void End(int slot);
    void Watch(int slot, std::int64_t bytes);
    IHostSender& Host() const;

    CServiceCatalogue& m_catalogue;
    SessionContext* m_context = nullptr; // the sessions' own, which outlives every peer made whole
    std::map<int, Peer> m_peers;         // by slot
    std::uint32_t m_covered = 0;
    bool m_watching = false;
};
