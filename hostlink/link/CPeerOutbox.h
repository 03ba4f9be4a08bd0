// CPeerOutbox: what waits for one peer that stopped reading, and the rules
// that follow from it: the messages in order (CWaitingMessages: shared with the
// queue and the other outboxes, a newer quote record replacing what it makes
// stale, counted in the link's budget while they wait), the peer they wait
// for, its stall and give-up clock, its congestion, its run of dropped
// messages and what it lost and is to be made whole for. A message comes in
// only through Offer, which applies every rule of what may wait; its counters
// and the budget's waiting ones move only here, together.
//
// The quote records that wait for a stalled peer, congested or not, hold each
// stock at most once for each stream, newest (CWaitingMessages: a newer record
// replaces what it makes stale), so they never pass twice the markets' whole
// state; they are dropped only once the peer lost quote records (past the
// bounds, or given up), for its markets' newest state then replaces them
// (OnPeerLost).
//
// Threads: the sender's send lock guards an outbox; what any thread reads
// of it (its congestion, whether it is listed, what it lost) it writes to
// its slot's signals (CPeerSignals::Slot).
#pragma once

#include "hostlink/link/CPeerSignals.h"
#include "hostlink/link/CWaitingMessages.h"
#include "hostlink/link/LinkMessage.h"
#include "hostlink/link/PeerTable.h"
#include "hostlink/wire/HostPost.h"
#include "hostlink/wire/PeerLoss.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CLinkBudget;
class CLinkMemory;

namespace link_send {

// How long one message may take to be written and acknowledged; below the
// send thread's stop wait, so a stop never leaves a send behind. A peer that
// takes nothing for so long is stalled: its messages wait for it.
inline constexpr int kSendTimeoutMs = 1000;
// How long a write waits for a peer while other peers are listed, whom the
// wait holds up: what it does not take by then waits in its outbox (it is
// stalled, and told, once that took nothing for kSendTimeoutMs).
inline constexpr int kSharedWaitMs = 50;
// A peer whose messages waited for it within this long is not waited for at
// all while other peers read: a write gives it what its socket takes now and
// the rest waits in its outbox, served between the other peers' writes. A
// host that pauses again and again so holds up the others no more than once,
// however often it pauses.
inline constexpr int kStalledLatelyMs = 1000;
// How often the send thread, with nothing else to do, tries the stalled peers
// again (without waiting for them).
inline constexpr int kStalledRetryMs = 20;
// A peer given up is tried again this often while the link is idle (and after
// each batch the send thread writes): it is only waited for to read again, and
// polls every kStalledRetryMs for as long as it stands still cost more than
// the second it may wait to be made whole.
inline constexpr int kGivenUpRetryMs = 1000;
// A stalled peer that takes nothing for this long (by the link's clock) is
// given up: what waits for it is dropped, each message with its line, but the
// one it stopped in, which tells when it reads again. Until then it stays
// congested and its new messages are dropped without a copy; what it lost is
// made whole once it reads again (OnPeerLost).
inline constexpr int kStallGiveUpMs = 30000;

} // namespace link_send

class CPeerOutbox
{
public:
    // Told of each message the outbox drops (the peer's slot, the peer, the
    // message, why), its loss already noted here: the owner counts and logs it.
    using DropNote = std::function<void(int slot, const PeerSlot& peer, std::string_view message,
                                        const HostPost& post, const std::string& reason)>;
    // `slot` names the peer, whose flags `peerSignals` are; the budget, the
    // memory (which makes the frames cut to what stays) and the signals
    // outlive it.
    CPeerOutbox(int slot, CLinkBudget& budget, CLinkMemory& memory, CPeerSignals::Slot& peerSignals,
                DropNote dropped = {});
    CPeerOutbox(const CPeerOutbox&) = delete;
    CPeerOutbox& operator=(const CPeerOutbox&) = delete;

    // What a message's loss costs a peer (CPeerSignals::LossOf).
    static unsigned LossOf(HostPostKind kind) { return CPeerSignals::LossOf(kind); }
    bool Empty() const { return m_waiting.Empty(); }
    std::size_t Size() const { return m_waiting.Size(); }
    std::int64_t Bytes() const { return m_waiting.Bytes(); }
    const PeerSlot& Peer() const { return m_peer; }
    bool GivenUp() const { return m_givenUp; }
    // Whether messages waited for it within link_send::kStalledLatelyMs of
    // `now` (or wait now).
    bool StalledLately(std::int64_t now) const
    {
        return !Empty() || (m_emptiedMs >= 0 && now - m_emptiedMs < link_send::kStalledLatelyMs);
    }
    // Whether the messages wait for `peer` (its window and process).
    bool WaitsFor(const PeerSlot& peer) const
    {
        return !Empty() && m_peer.window == peer.window && m_peer.processId == peer.processId;
    }

    // ---- holding ----
    // Starts the stall of `peer` at `now` when nothing waits yet; `told`:
    // the write that found it stalled waited the send time-out and said so.
    void Open(const PeerSlot& peer, std::int64_t now, bool told);
    // Whether its stall is to be told now: it took nothing for `timeoutMs`
    // (the send time-out) and it was not told since it began. Marks it told.
    bool TakeStallDue(std::int64_t now, int timeoutMs)
    {
        if (m_stallTold || Empty() || now - m_sinceMs < timeoutMs)
            return false;
        m_stallTold = true;
        return true;
    }
    // The one way a message comes to wait here, behind the others: held
    // (counted in the budget as waiting), what it replaces taken away
    // (CWaitingMessages), unless a rule refuses it (Refuses, or no room left
    // in the budget for what waits), which is told as its drop; true when
    // held. `written`: the bytes of its envelope that went out already (the
    // first one's only): the peer holds its start, so it waits whatever the
    // rules and nothing replaces it. The rules run again after it (a quote
    // record it lost drops those waiting). One in the make-good's room
    // (counted there from its post) waits in it, apart from what waits for
    // the others.
    bool Offer(const LinkMessage& message, std::int64_t now, std::size_t written = 0);
    // Why a message of `held` bytes, of the `kind` its poster said, cannot
    // wait here (empty: it may): the peer was given up; it is a quote record
    // and the peer is owed its newest state already; or kMaxWaitingBytes wait
    // already.
    std::string Refuses(std::int64_t held, HostPostKind kind) const;
    // The front messages for a write (at most `most`, in `out`), and the
    // bytes of the first one's envelope that went out before: the write
    // goes on from there.
    void Front(std::size_t most, std::vector<LinkMessage>& out) const { m_waiting.Front(most, out); }
    std::size_t FrontWritten() const { return m_frontWritten; }

    // ---- what a write did ----
    // The first `count` messages were written whole at `now`, and `partial`
    // bytes of the next one's envelope are out. Any byte that went is
    // progress: the give-up clock starts again.
    void Wrote(std::size_t count, std::size_t partial, std::int64_t now);
    // The first `count` messages are gone otherwise (dropped with their lines).
    void Release(std::size_t count);
    // Whether the give-up is due at `now`: it took nothing for
    // link_send::kStallGiveUpMs.
    bool GiveUpDue(std::int64_t now) const;
    // How soon to try the peer again when nothing else wakes the send thread:
    // link_send::kStalledRetryMs, kGivenUpRetryMs once given up, -1 when
    // nothing waits.
    int RetryMs() const
    {
        return Empty() ? -1 : m_givenUp ? link_send::kGivenUpRetryMs : link_send::kStalledRetryMs;
    }
    // Gives the peer up: what waits is dropped but the front message (the one
    // it stopped in, which tells when it reads again, parked in the budget);
    // it stays congested and takes no copies until it reads. The number dropped.
    std::size_t GiveUp(std::int64_t now);
    // Drops every message for `reason`, each told as a loss with its line;
    // empty: owed to nobody and told by the caller (the peer left, or the
    // link ends). The number dropped.
    std::size_t DropAll(const std::string& reason);

    // ---- congestion ----
    // The one rule of a peer's congestion: congested once the bytes waiting
    // stayed past link_congestion::kCongestedOnBytes for kCongestedAfterMs
    // (or reached kCongestedAtOnceBytes), or it was given up, until they fall
    // to kCongestedOffBytes and it took something since; never while nothing
    // waits. The quote records of a peer owed its newest state already (it
    // lost some) but the front one are dropped (DropQuotes). What waits is
    // then told to any thread (its signals' waitingBytes).
    void UpdateCongestion(std::int64_t now);
    std::int64_t QuoteBytes() const { return m_waiting.QuoteBytes(); }
    bool Congested() const { return m_signals.congested.load(std::memory_order_relaxed); }
    // Whether a message to every other slot reaches the peer (the send table's).
    void SetListed(bool listed) { m_signals.listed.store(listed, std::memory_order_relaxed); }
    bool Listed() const { return m_signals.listed.load(std::memory_order_relaxed); }

    // ---- losses ----
    void NoteLost(unsigned lost) { m_signals.lost.fetch_or(lost); }
    bool HasLost() const { return m_signals.lost.load() != 0; }
    unsigned TakeLost() { return m_signals.lost.exchange(0); }
    // Whether what it lost can be told now: it reads again, nothing waits.
    bool ReadsAgain() const { return Empty() && !Congested(); }
    // What it lost (link_loss::PeerLoss bits) when it is owed now: it reads
    // again and the link is not `behind`, so that what makes it whole goes
    // after its backlog; 0 when nothing is owed or not yet. A peer no longer
    // listed is owed nothing: what it lost is forgotten.
    unsigned TakeOwed(bool behind)
    {
        const bool now = !Listed() || (ReadsAgain() && !behind);
        const unsigned lost = now ? TakeLost() : 0u;
        return Listed() ? lost : 0u;
    }

    // ---- the drop run ----
    // Every message not delivered to the peer is logged with its reason: the
    // first of a run at once, the rest of the run in one line when the run
    // ends (a delivery, another reason, or the send thread's end). An answer
    // is no part of a run: each one has its line, with its request.
    // `peer`: the process it was meant for.
    void NoteDropped(const PeerSlot& peer, std::string_view message, const HostPost& post,
                     const std::string& reason);
    void EndDropRun();

    // A new link: nothing waits, no run, no losses, nobody made whole.
    void Reset();

private:
    // Drops the quote records waiting but the front one, for `reason`.
    void DropQuotes(const std::string& reason);
    // A message that comes to wait (a frame cut from `cutFrom`, in its room)
    // or goes (`cutFrom` null): counted in the budget or out.
    void Counted(const CLinkMessage& message, const CLinkMessage* cutFrom);
    bool OwesQuotes() const { return (m_signals.lost.load() & link_loss::kLostQuotes) != 0; }
    // A message it drops: what it costs the peer noted here, then told.
    void Told(const CLinkMessage& message, const std::string& reason)
    {
        NoteLost(LossOf(message.Kind()));
        if (m_dropNote)
            m_dropNote(m_slot, m_peer, message.Bytes(), message.Post(), reason);
    }

    struct DropRun
    {
        std::string reason;
        std::int64_t count = 0;
        std::int64_t quotes = 0;
        std::int64_t states = 0;
        std::vector<std::pair<std::string, std::int64_t>> others; // by kind
    };

    const int m_slot;
    CLinkBudget* m_budget;
    CPeerSignals::Slot& m_signals;
    const DropNote m_dropNote;
    CWaitingMessages m_waiting;
    bool m_readSinceCongested = false; // it took a byte since it was found congested
    std::size_t m_frontWritten = 0;    // the bytes of the front message's envelope that went out
    PeerSlot m_peer{};
    std::int64_t m_sinceMs = 0;     // when it stalled or last took a byte
    std::int64_t m_pastMarkMs = -1; // since when m_bytes are past kCongestedOnBytes (-1: not)
    std::int64_t m_emptiedMs = -1;  // when the last message that waited went (-1: none waited)
    bool m_givenUp = false;
    bool m_stallTold = false; // its stall was logged and counted
    DropRun m_run;
};
