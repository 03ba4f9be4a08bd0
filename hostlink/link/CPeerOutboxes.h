// CPeerOutboxes: the outbox of every slot (CPeerOutbox) and the rules that
// take them all into account: how long a write may wait for one peer while
// others read, what a message not delivered costs the peers it was meant
// for, and the reports of what the peers that read again are owed.
//
// Threads: the sender's send lock guards the outboxes (the sender marks them
// so); what any thread reads of them is in the peers' signals (CPeerSignals).
#pragma once

#include "hostlink/link/CPeerOutbox.h"
#include "hostlink/link/CPeerSignals.h"
#include "hostlink/link/PeerTable.h"
#include "hostlink/wire/HostPost.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>

class CDataWnd;
class CLinkBudget;
class CLinkMemory;

class CPeerOutboxes
{
public:
    // `mainThread` takes the link's events (kLinkPeerLost); it, `budget`,
    // `memory` and `peerSignals` outlive the outboxes.
    CPeerOutboxes(CLinkBudget& budget, CLinkMemory& memory, CPeerSignals& peerSignals, CDataWnd& mainThread);
    CPeerOutboxes(const CPeerOutboxes&) = delete;
    CPeerOutboxes& operator=(const CPeerOutboxes&) = delete;

    CPeerOutbox& Outbox(int slot) { return *m_outboxes[static_cast<std::size_t>(slot)]; }
    const CPeerOutbox& Outbox(int slot) const { return *m_outboxes[static_cast<std::size_t>(slot)]; }

    // How long a write to `slot` may wait for the peer at `now`: while another
    // listed peer reads (nothing waits for it), whom a longer wait would hold
    // up, link_send::kSharedWaitMs, or nothing when messages waited for the
    // peer lately (CPeerOutbox::StalledLately); else `timeoutMs` (the send
    // time-out).
    int WaitMs(int slot, int timeoutMs, std::int64_t now) const;

    // A message not delivered to `slot`: counted, its loss noted and its line
    // written (the peer's drop run).
    void NoteDropped(int slot, const PeerSlot& peer, std::string_view message, const HostPost& post,
                     const std::string& reason);
    // Reports what the peers that lost messages and now read again, their
    // backlogs gone, are owed: one kLinkPeerLost to the main thread for each
    // of them, with its slot and what it lost, so that what makes it whole
    // goes to it alone, once per loss however many peers lost together;
    // `behind`: the link's queue is, and what makes them whole goes after
    // it. True while a loss waits to be told for another reason than its own
    // outbox (whose retry tells it).
    bool ReportLosses(bool behind);
    void EndDropRuns();
    // A new link: nothing waits, no runs, no losses.
    void Reset();

private:
    CPeerSignals& m_signals;
    CDataWnd& m_mainThread;
    // One per slot; the array never changes.
    std::array<std::unique_ptr<CPeerOutbox>, PeerTable::kSlots> m_outboxes;
};
