// CPeerSignals: what any thread may ask or tell of the link's peers while
// the send thread works on their outboxes (CPeerOutboxes, under the send
// lock): each slot's congestion, whether a message to every other slot
// reaches it (listed), what it lost since it was last made whole, whether it
// is being made whole (its markets' frames for every peer then covered), what
// waits for it, and the counts of messages dropped and lost. The posters tell
// here what the bounds refused, and read whether a peer is made whole alone
// (CLinkPoster). Atomics only; a fixed array of 32.
#pragma once

#include "hostlink/link/BacklogMark.h"
#include "hostlink/link/PeerTable.h"
#include "hostlink/wire/HostPost.h"
#include "hostlink/wire/PeerLoss.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

class CPeerSignals final
{
public:
    // One slot's flags, written by its outbox.
    struct Slot
    {
        std::atomic<bool> congested{false};
        std::atomic<bool> listed{false};
        std::atomic<unsigned> lost{0}; // link_loss::PeerLoss bits since it was last told
        // The memory of what waits in its outbox (its outbox's Bytes()).
        std::atomic<std::int64_t> waitingBytes{0};

        // Its driver makes it whole alone (CLinkSender::MakingWhole): the
        // frames of its markets for every peer are covered by that (Covered).
        bool Mending() const { return m_mendingFor.load(std::memory_order_relaxed) != 0; }
        // The mark is set for `peer` (the slot's peer as the scans read it;
        // none: for whoever holds the slot), or taken away whoever it was for.
        void Mend(const PeerSlot& peer) { m_mendingFor.store(MarkOf(peer)); }
        void StopMending() { m_mendingFor.store(0); }
        // Takes the mark away when it is `peer`'s (or set for whoever holds
        // the slot), never another peer's that took the slot since: true
        // when it did.
        bool StopMendingFor(const PeerSlot& peer)
        {
            std::uint64_t mark = m_mendingFor.load();
            while (mark == MarkOf(peer) || mark == kAnyPeer) {
                if (m_mendingFor.compare_exchange_weak(mark, 0))
                    return true;
            }
            return false;
        }

        // The one rule of what waits in the make-good's room
        // (link_mend::kMakeGoodBytes) rather than beside what waits for the
        // peers that stopped reading: a message sent by name (`byName`) to a
        // peer being made whole alone, the pieces and states of its
        // make-good (and whatever else it alone is sent meanwhile).
        bool MakesWhole(bool byName) const { return byName && Mending(); }

    private:
        // A peer's mark: its process and window, never 0 (kAnyPeer for none).
        static constexpr std::uint64_t kAnyPeer = ~std::uint64_t{0};
        static std::uint64_t MarkOf(const PeerSlot& peer)
        {
            const std::uint64_t mark = (std::uint64_t{peer.processId} << 32) | peer.window;
            return mark != 0 ? mark : kAnyPeer;
        }
        std::atomic<std::uint64_t> m_mendingFor{0}; // 0: nobody is made whole
    };

    // The one rule of what a message's loss costs a peer, by the poster's
    // word: a quote record its markets' newest whole state (kLostQuotes), a
    // state its service sending it again (kLostStates); an answer or another
    // message nothing (its line tells of it).
    static unsigned LossOf(HostPostKind kind)
    {
        switch (kind) {
        case HostPostKind::kQuote:
            return link_loss::kLostQuotes;
        case HostPostKind::kState:
            return link_loss::kLostStates;
        case HostPostKind::kAnswer:
        case HostPostKind::kOther:
            break;
        }
        return 0;
    }

    // A message for a log line: "quote record", "state", "answer to
    // <request>" (the request as the link keeps it: a log head already), or
    // another message's kind read from its head.
    static std::string NameOf(std::string_view message, const HostPost& post);

    Slot& At(int slot) { return m_slots[static_cast<std::size_t>(slot)]; }
    const Slot& At(int slot) const { return m_slots[static_cast<std::size_t>(slot)]; }

    // True while every listed peer is congested, and one at least, a peer
    // being made whole alone not counted unless it is congested too (the
    // link's own lateness is the budget's).
    bool AllCongested() const;
    bool PeerCongested(int slot) const { return PeerTable::IsSlot(slot) && At(slot).congested.load(); }

    // The one rule of what a peer being made whole alone is not sent: a
    // market's frame of quotes (not a stock's own record) posted for every
    // peer. What it carries reaches the peer through its make-good, which
    // sends the peer its markets' whole state and then each stock updated
    // meanwhile, newest, at the pace the peer takes it; neither lost nor
    // owed. `byName`: the message names the slot (a make-good's own).
    bool Covered(int slot, const HostPost& post, bool byName) const
    {
        return !byName && post.kind == HostPostKind::kQuote && !post.quote.stream.ownRecords &&
               At(slot).Mending();
    }
    // Whether the outbox of the peer in `slot` takes a message of `bytes` of
    // its make-good now (whether the link's queue does too is
    // CLinkSender::PeerTakes's part): with what waits for it the message stays within
    // link_congestion::kCongestedAtOnceBytes (no congestion, and room for a
    // message posted meanwhile), or nothing waits for it (the message goes at
    // once, and what its socket does not take waits whole, whatever its size).
    bool OutboxTakes(int slot, std::int64_t bytes) const
    {
        if (!PeerTable::IsSlot(slot))
            return false;
        const std::int64_t waiting = At(slot).waitingBytes.load(std::memory_order_relaxed);
        return waiting == 0 || waiting + bytes <= link_congestion::kCongestedAtOnceBytes;
    }

    // Notes that `slot` (-1: every peer a message to every other slot
    // reaches, but those it is Covered for) lost `post`'s message, by what
    // that costs the peer (LossOf).
    void NoteLost(int slot, const HostPost& post);
    // Whether a loss waits to be told, and that one does (again).
    bool AnyLost() const { return m_anyLost.load(); }
    bool TakeAnyLost() { return m_anyLost.exchange(false); }
    void SetAnyLost() { m_anyLost.store(true); }

    // A message not delivered, dropped with its line.
    void CountDropped() { m_dropped.fetch_add(1); }
    // A message the queue's bounds refused for `target`: counted and its
    // loss noted; an answer gets a line of its own, beside the queue's.
    void Refused(int target, std::string_view message, const HostPost& post);
    // A message for `target` larger than the queue's bound of `maxBytes`,
    // which no drain could ever admit: counted and told on a line of its
    // own, once; its loss is owed to no peer, for making it whole would post
    // the same message again, refused again.
    void Oversized(int target, std::string_view message, const HostPost& post, std::int64_t maxBytes);

    std::int64_t DroppedMessages() const { return m_dropped.load(); }
    std::int64_t LostMessages() const { return m_lostMessages.load(); }

private:
    std::array<Slot, PeerTable::kSlots> m_slots;
    std::atomic<std::int64_t> m_dropped{0};
    std::atomic<std::int64_t> m_lostMessages{0};
    std::atomic<bool> m_anyLost{false}; // some slot's losses are set
};
