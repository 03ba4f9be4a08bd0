// The peers of the host link made whole alone: a peer that lost messages
// and reads again, or that joins the link, is owed the states the sessions and
// the running services hold and (when it lost quote records, or joined) the
// markets' quotes, and gets them for itself alone, once per loss however long
// that takes, each message as the peer takes it (IHostSender::PeerTakes: what
// waits for it leaves the message its room), so that what makes it whole
// waits for its outbox and is never lost for want of room. This is the one
// owner of a peer's make-good, from the loss to its last piece: it asks each
// service for its part (CBaseService's section "one peer made whole alone")
// and sends it, and nothing it asks calls it back. In order:
//  - the states, one service's at a time: the sessions' first, then each
//    service's (its ResendStates, held here: every message to the peer, in
//    order), each message as the peer takes it, then the service's market
//    finance in pieces; so a market's code table goes before its snapshot,
//    and one market's states never meet another's in the peer's outbox;
//  - then each service's quotes, in pieces (CPeerSnapshots): its market's
//    whole state, its traced stocks' newest records after it, and the
//    stocks updated meanwhile, a piece of one service after another.
// While it lost quote records the link covers the peer
// (IHostSender::MakingWhole): the markets' frames for every peer do not reach
// it, the services owing it the stocks they carried. The cover ends, with a
// line, once nothing more is owed. A loss told while the peer is made whole
// joins what is under way. User-interface thread only (its entry points
// check it, TP_CHECK_UI_THREAD).
//
// One service's states are built in a turn of the event loop (the link's
// telling that a peer takes): a market of 100,000 stocks takes a tenth of a
// second to build its code table and lists, and a peer that joins is owed
// every market's. What waits on this thread (the quotes for the host among
// it) goes between one service's states and the next's, whoever they are for.
//
// Bounded by construction: a place for each peer being made whole (at most
// one per slot of the link), each with at most the catalogue's services, and
// the states of one service held for one peer at a time, whatever the number
// of peers made whole at once (each message within a frame's room): a peer
// whose turn comes to hold states while another's are held waits until they
// went, and a holder whose peer takes no more gives its hold up to those
// waiting (its service's states going again from the first when it holds
// them again). Before, eight peers joining at once held eight copies of the
// largest market's states, 100 MB for two markets of 100,000 stocks.
#pragma once

#include "hostlink/wire/IHostSender.h"
#include "hostlink/wire/PeerLoss.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <variant>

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

    // The peer in `slot` lost `lost` (it joined: both): the sessions' and the
    // running services' states when it lost states, their quotes (the link
    // covers it until they went) when it lost quote records. Through
    // `context`'s host sender; what the peer takes now goes at once.
    void Begin(SessionContext& context, int slot, link_loss::PeerLoss lost);
    // A service owes the peer in `slot` other than it did (its quotes, made
    // whole by itself, or the stocks its market's frames for every peer
    // carried, or nothing since it stopped): what goes next is looked at
    // again through the event loop (a place for the peer first, when it has
    // none), never within this call.
    void Owed(SessionContext& context, int slot);
    // The peer in `slot` left the link: nothing more goes to it. ForgetAll:
    // every peer (the services go).
    void Forget(int slot);
    void ForgetAll();
    // The peers the link covers now: bit n for the peer in slot n.
    std::uint32_t Covered() const { return m_covered; }
    // The memory of the states held for the peers now, all of them (those
    // their posters share not counted: they keep them anyway).
    std::int64_t HeldBytes() const;
    // Whether the peer in `slot` is being made whole.
    bool Making(int slot) const { return m_peers.contains(slot); }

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
    // The states of the sessions (kSessions) or of one service go: held here
    // as they were asked for, each message as the peer takes it, then the
    // service's market finance in pieces.
    struct States
    {
        int of;
        std::deque<Held> held;
    };
    // The services' pieces, one service after another (the one served last).
    struct Pieces
    {
        int lastServed; // 0 before the first
    };
    struct Peer
    {
        std::variant<Pieces, States> stage; // where its make-good stands
        std::deque<int> due;                // whose states go next, in order
        std::int64_t sinceMs = 0;
        bool heldBack = false; // it waits for another peer's states held to go (ReleaseHold)
    };
    // What a step of a make-good came to.
    enum class Step : std::uint8_t
    {
        kSent,     // it sent something (or moved on): the next step follows
        kWaits,    // the peer takes no more now (what it waits to take: Wanted)
        kHeldBack, // another peer's states are held: it goes on once they went
        kWhole,    // nothing more is owed
    };
    static constexpr int kSessions = 0; // the sessions' states, in `due`
    class CHolding;

    void OnLinkClear() override;
    // What a loss adds to what the peer in `slot` is owed (a place for it
    // first, when it has none).
    void Owe(int slot, link_loss::PeerLoss lost);
    // The make-good's steps, in order, until the peer takes no more (then it
    // is watched) or nothing more is owed (then it is whole).
    void Drain(int slot);
    // Whether the states of the service next due to the peer may be built in
    // this turn: no service's were (the sessions' are small).
    bool BuildsNow(const Peer& peer) const;
    Step Next(int slot, Peer& peer, std::int64_t& wantBytes);
    Step SendHeldOrFinance(int slot, Peer& peer, States& states, std::int64_t& wantBytes);
    void HoldStates(int slot, Peer& peer);
    // The peer in `slot` holds states no more (they went, it gave its hold
    // up or it left): the peers held back go on, watched once each.
    void ReleaseHold(int slot);
    // Whether the peer takes a message of `bytes` now (`wantBytes` then 0),
    // else `wantBytes` is set to them.
    bool Takes(int slot, std::int64_t bytes, std::int64_t& wantBytes) const;
    // The running service of `id`; null when none.
    CBaseService* Running(int id) const;
    // The next running service that owes the peer a piece, after the one
    // served last; null when none.
    CBaseService* NextOwing(int slot, int lastServed) const;
    void End(int slot);
    void Watch(int slot, std::int64_t bytes);
    IHostSender& Host() const;

    CServiceCatalogue& m_catalogue;
    SessionContext* m_context = nullptr; // the sessions' own, which outlives every peer made whole
    std::map<int, Peer> m_peers;         // by slot
    std::uint32_t m_covered = 0;
    bool m_watching = false;
    int m_holder = -1;           // the one peer whose states are held now (-1: none)
    bool m_serviceBuilt = false; // a service's states were built in this turn
    bool m_asking = false;       // a service does what this asked of it (CAsking)
};
