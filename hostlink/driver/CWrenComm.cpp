/*
 * Connects the link's events to the rest of the driver: received messages go to the host-command
 * window, and peers that join or lost messages are reported to the whole-state handler. m_joined
 * remembers the peer last seen in each slot, and m_up separates peers found during the start from
 * later ones.
 */
#include "hostlink/driver/CWrenComm.h"

#include "foundation/log/Log.h"
#include "hostlink/driver/CWrenCommData.h"
#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/IHostSender.h"
#include "platform/MessageWindow.h"

CWrenComm& CWrenComm::GetInstance()
{
    static CWrenComm instance;
    return instance;
}

CWrenComm::~CWrenComm()
{
    // Stops while the handlers and overrides still exist; in the base destructor they would be
    // gone.
    Stop();
}

void CWrenComm::OnReceive(const char* data, int len, int fromSlot)
{
    CWrenCommData::GetInstance().TakeFromLink(fromSlot, data, len);
}

LinkReceiving CWrenComm::Receiving() const
{
    LinkReceiving receiving;
    receiving.takenSlots = 0;
    // Each accepted slot sets its own bit: slot 0 would give 1, slot 2 would give 4.
    for (int slot = 0; slot < PeerTable::kSlots; ++slot)
        if (CWrenCommData::TakesCommandsFrom(slot))
            receiving.takenSlots |= 1u << slot;
    // The limit counts the envelope's head too, so the payload gets what is left.
    receiving.longest = link_receive::kLongestReceivedBytes - platform::MessageWindow::kEnvelopeHeadBytes;
    receiving.heldBytes = link_receive::kMaxReceivedBytes;
    return receiving;
}

void CWrenComm::OnStarted()
{
    // While m_up is false, OnPeerConnect records a peer but does not call the handler.
    m_up = false;
    m_joined = {};
    ScanPeers(false); // the peers there already: nothing went before them
    m_up = true;
    if (!IsLinked())
        return;
    Sender().Send(HostMessage::Own(HostFourByteMessage(kHostMessageLinked), HostPost::Other()));
}

void CWrenComm::OnPeerLost(int slot, unsigned lost)
{
    const bool quotes = (lost & link_loss::kLostQuotes) != 0;
    const bool states = (lost & link_loss::kLostStates) != 0;
    LOG_LINE("slot %d reads again after losing%s%s: it is made good", slot, quotes ? " quote records" : "",
             states ? (quotes ? " and states" : " states") : "");
    if (m_wholeState)
        m_wholeState(slot, static_cast<link_loss::PeerLoss>(lost));
}

void CWrenComm::OnPeerConnect(int slot)
{
    const PeerSlot peer = ConnectedPeers().peers[static_cast<std::size_t>(slot)];
    PeerSlot& joined = m_joined[static_cast<std::size_t>(slot)];
    if (peer.window == 0 || (peer.window == joined.window && peer.processId == joined.processId))
        return; // gone again since the scan, or the same peer registering again
    joined = peer;
    if (!m_up)
        return;
    LOG_LINE("slot %d (process %u) joins the link: it is made whole", slot, peer.processId);
    if (m_wholeState)
        m_wholeState(slot, link_loss::kLostBoth);
}

void CWrenComm::OnPeerDisconnect(int slot)
{
    // Forgets the peer, so the same process and window coming back count as a new join.
    m_joined[static_cast<std::size_t>(slot)] = PeerSlot{};
    if (m_peerGone)
        m_peerGone(slot);
}
