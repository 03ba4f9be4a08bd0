// CPeerOutboxes: the outbox of every slot (CPeerOutbox) and the rules that
// take them all into account: whether the link is congested for the senders,
// how long a write may wait for one peer while others read, what a lost
// message costs the peers it was meant for, and the one report of what the
// peers that read again are owed. It counts the messages dropped and lost.
//
// Threads: the sender's send lock guards the outboxes; the counts, the
// congestion and listed flags and NoteLost/NoteRefused are any thread's.
#pragma once

#include "hostlink/link/CPeerOutbox.h"
#include "hostlink/link/LinkBounds.h"
#include "hostlink/link/PeerTable.h"
#include "hostlink/wire/HostPost.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class CDataWnd;
class CLinkBudget;

class CPeerOutboxes : private LinkBounds
{
public:
    // `mainThread` takes the link's events (kLinkPeerLost); it and `budget`
    // outlive the outboxes.
    CPeerOutboxes(CLinkBudget& budget, CDataWnd& mainThread);
    CPeerOutboxes(const CPeerOutboxes&) = delete;
    CPeerOutboxes& operator=(const CPeerOutboxes&) = delete;

    CPeerOutbox& Outbox(int slot) { return *m_outboxes[static_cast<std::size_t>(slot)]; }
    const CPeerOutbox& Outbox(int slot) const { return *m_outboxes[static_cast<std::size_t>(slot)]; }

    // True while every listed peer is congested, and one at least (the
    // link's own lateness is the budget's). Any thread.
    bool AllCongested() const;
    bool PeerCongested(int slot) const;
    // How long a write to `slot` may wait for the peer: kSharedWaitMs while
    // another listed peer reads (nothing waits for it), whom a longer wait
    // would hold up; else `timeoutMs` (the send time-out).
    int WaitMs(int slot, int timeoutMs) const;
    // True while a loss waits to be told. Any thread.
    bool AnyLost() const { return m_anyLost.load(); }

    // A message not delivered to `slot`: counted, its loss noted and its line
    // written (the peer's drop run). Under the send lock.
    void NoteDropped(int slot, const PeerSlot& peer, std::string_view message, const HostPost& post,
                     const std::string& reason);
    // A message the queue's bounds refused for `target`: counted and its
    // loss noted; an answer gets a line of its own, beside the queue's.
    // Any thread.
    void NoteRefused(int target, std::string_view message, const HostPost& post);
    // A message for `target` larger than the queue's bound of `maxBytes`,
    // which no drain could ever admit: counted and told on a line of its own,
    // once; its loss is owed to no peer, for making it whole would post the
    // same message again, refused again. Any thread.
    void NoteOversized(int target, std::string_view message, const HostPost& post, std::int64_t maxBytes);
    // Reports what the peers that lost messages and now read again, their
    // backlogs gone, are owed: one kLinkPeerLost to the main thread for all
    // of them, with what any of them lost, for the one peer's slot when only
    // one is owed and for -1 (every peer) when several are, so that the
    // whole state goes out once per loss; `behind`: the link's queue is, and
    // what makes them whole goes after it. True while a loss waits to be
    // told for another reason than its own outbox (whose retry tells it).
    bool ReportLosses(bool behind);
    void EndDropRuns();
    // A new link: nothing waits, no runs, no losses.
    void Reset();

    std::int64_t DroppedMessages() const { return m_dropped.load(); }
    std::int64_t LostMessages() const { return m_lostMessages.load(); }

private:
    // Notes that `slot` (-1: every peer a message to every other slot
    // reaches) lost a message its poster said is of `kind`, by what that
    // costs the peer (CPeerOutbox::LossOf).
    void NoteLost(int slot, HostPostKind kind);

    CDataWnd& m_mainThread;
    // One per slot; the array never changes.
    std::array<std::unique_ptr<CPeerOutbox>, PeerTable::kSlots> m_outboxes;
    std::atomic<std::int64_t> m_dropped{0};
    std::atomic<std::int64_t> m_lostMessages{0};
    std::atomic<bool> m_anyLost{false}; // some outbox's losses are set
};
