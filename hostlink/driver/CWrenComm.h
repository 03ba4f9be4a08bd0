// CWrenComm: the driver's one end of the process link. Every sender reaches the
// host through Send (the start-up hands it to the senders as their
// IHostSender); every message of the host arrives in OnReceive and goes on to
// the host-command window, and the link drops other peers' messages unread.
#pragma once

#include "hostlink/link/CProcComm.h"
#include "hostlink/wire/IHostSender.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

class CWrenComm final : public CProcComm, public IHostSender
{
public:
    static CWrenComm& GetInstance();
    ~CWrenComm() override;

    // Queues each message for its target with its poster's word (the link's
    // one way in, CProcComm::PostToSendThread); how many were queued. Dropped
    // (0) while the link is not linked or the send queue is full; the first
    // message dropped while unlinked is logged, the count of them once the
    // link is up. Any thread.
    int Send(std::span<HostMessage> messages) override;
    using IHostSender::Send;
    // The peers the link's scans found connected (every kScanPeriodMs).
    std::vector<HostPeer> Peers() const override;
    // True while every peer is congested or the link is behind (see
    // CProcComm::Congested). A few atomic loads.
    bool Congested() const override { return CProcComm::Congested(); }
    bool TakesPiece() const override { return CProcComm::TakesPiece(); }
    // The watchers told when the link takes a piece again (CProcComm::
    // WatchClear while any watches), in the order they asked. On the thread
    // that started the link.
    void WatchClear(ILinkClearWatcher& watcher) override;
    void ForgetClear(ILinkClearWatcher& watcher) override;
    // A peer made whole alone (CProcComm::MakingWhole, PeerTakes, WatchPeer;
    // the watcher told as WatchClear's).
    void MakingWhole(int slot, bool on) override { CProcComm::MakingWhole(slot, on); }
    bool PeerTakes(int slot, std::int64_t bytes) const override { return CProcComm::PeerTakes(slot, bytes); }
    void WatchPeer(ILinkClearWatcher& watcher, int slot, std::int64_t bytes) override;
    // What runs when a peer that lost messages reads again, or joins the
    // link: quote records lost (link_loss::kLostQuotes) call for the markets'
    // newest whole state, states lost (kLostStates) for the services' states
    // again; a peer that joins is owed both. `target` is the one peer that is
    // owed them. Set by the start-up before the link starts; on the thread
    // that started the link.
    using WholeStateHandler = std::function<void(int target, link_loss::PeerLoss lost)>;
    void SetWholeStateHandler(WholeStateHandler handler) { m_wholeState = std::move(handler); }
    // What runs when the peer in `slot` leaves the link: whatever was made
    // whole for it stops. Set as the handler above.
    using PeerGoneHandler = std::function<void(int slot)>;
    void SetPeerGoneHandler(PeerGoneHandler handler) { m_peerGone = std::move(handler); }

protected:
    // Hands the message to the host-command window at once.
    void OnReceive(const char* data, int len, int fromSlot) override;
    // The host's messages (CWrenCommData::TakesCommandsFrom), each envelope
    // at most link_receive::kLongestReceivedBytes, kMaxReceivedBytes held.
    LinkReceiving Receiving() const override;
    // A peer that joins the link (a process and window new in its slot)
    // once it is up is made whole as one that lost every state and quote
    // record (the handler), for itself alone; one that registers again is
    // not, nor one there as the link came up (nothing went before it).
    void OnPeerConnect(int slot) override;
    void OnPeerDisconnect(int slot) override;
    // Tells every peer that the link is up (the four bytes 01 00 00 00),
    // after noting the peers there already.
    void OnStarted() override;
    // A peer that lost messages reads again: the handler makes it good, for
    // `slot` alone.
    void OnPeerLost(int slot, unsigned lost) override;
    // Tells each watcher once; one that watches again waits for the next clear.
    void OnLinkClear() override;

private:
    // True while the link is up; otherwise counts the drop (the first logged).
    bool Linked(std::size_t len, int target);

    std::atomic<long long> m_droppedUnlinked{0};
    WholeStateHandler m_wholeState;
    PeerGoneHandler m_peerGone;
    // The starting thread's: the peer last seen joining, by slot, and whether
    // the link is up (a peer that joins from then on is made whole).
    std::array<PeerSlot, PeerTable::kSlots> m_joined{};
    bool m_up = false;
    // The starting thread's: who waits for the link to clear, and who is
    // being told now (a watcher that forgets leaves both).
    std::vector<ILinkClearWatcher*> m_clearWatchers;
    std::vector<ILinkClearWatcher*> m_telling;
};
