// CWrenComm: the driver's one end of the process link. Every sender reaches the
// host through the link's sender (Sender(): the start-up hands it to the
// senders as their IHostSender); every message of the host arrives in
// OnReceive and goes on to the host-command window, and the link drops other
// peers' messages unread.
#pragma once

#include "hostlink/link/CProcComm.h"

#include <array>
#include <functional>
#include <utility>

class CWrenComm final : public CProcComm
{
public:
    static CWrenComm& GetInstance();
    ~CWrenComm() override;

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

private:
    WholeStateHandler m_wholeState;
    PeerGoneHandler m_peerGone;
    // The starting thread's: the peer last seen joining, by slot, and whether
    // the link is up (a peer that joins from then on is made whole).
    std::array<PeerSlot, PeerTable::kSlots> m_joined{};
    bool m_up = false;
};
