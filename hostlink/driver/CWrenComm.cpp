#include "hostlink/driver/CWrenComm.h"

#include "foundation/log/Log.h"
#include "hostlink/driver/CWrenCommData.h"
#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/HostPayload.h"
#include "platform/MessageWindow.h"

CWrenComm& CWrenComm::GetInstance()
{
    static CWrenComm instance;
    return instance;
}

CWrenComm::~CWrenComm()
{
    Stop();
}

int CWrenComm::Send(const void* data, int len, int target, HostPost post)
{
    if (len < 0 || (len > 0 && !data))
        return 0;
    if (!Linked(static_cast<std::size_t>(len), target))
        return 0;
    HostPayload::FlushBurst(*this); // what the thread's burst holds goes first
    return PostToSendThread(target, data, len, post);
}

int CWrenComm::SendOwned(std::string&& message, int target, HostPost post)
{
    if (!Linked(message.size(), target))
        return 0;
    HostPayload::FlushBurst(*this);
    return PostToSendThread(target, std::move(message), post);
}

int CWrenComm::SendShared(std::shared_ptr<const std::string> message, int target, HostPost post)
{
    if (!message || !Linked(message->size(), target))
        return 0;
    HostPayload::FlushBurst(*this);
    return PostToSendThread(target, std::move(message), post);
}

int CWrenComm::SendOwnedAll(std::span<OwnedPost> messages, int target)
{
    if (!IsLinked()) {
        for (const auto& message : messages)
            Linked(message.bytes.size(), target); // counts each one dropped
        return 0;
    }
    HostPayload::FlushBurst(*this); // nothing when the burst itself hands its frames over
    return PostToSendThread(target, messages);
}

std::vector<HostPeer> CWrenComm::Peers() const
{
    std::vector<HostPeer> peers;
    const PeerTable table = ConnectedPeers();
    for (int slot = 0; slot < PeerTable::kSlots; ++slot) {
        const PeerSlot& peer = table.peers[static_cast<std::size_t>(slot)];
        if (peer.window != 0)
            peers.push_back({slot, peer.processId, peer.window});
    }
    return peers;
}

bool CWrenComm::Linked(std::size_t len, int target)
{
    if (IsLinked())
        return true;
    if (m_droppedUnlinked.fetch_add(1) == 0)
        LOG_ERROR("message of %zu bytes to slot %d dropped: the process link is not up (later ones are "
                  "counted)",
                  len, target);
    return false;
}

void CWrenComm::OnReceive(const char* data, int len, int fromSlot)
{
    CWrenCommData::GetInstance().TakeFromLink(fromSlot, data, len);
}

LinkReceiving CWrenComm::Receiving() const
{
    LinkReceiving receiving;
    receiving.takenSlots = 0;
    for (int slot = 0; slot < PeerTable::kSlots; ++slot)
        if (CWrenCommData::TakesCommandsFrom(slot))
            receiving.takenSlots |= 1u << slot;
    receiving.longest = kLongestReceivedBytes - platform::MessageWindow::kEnvelopeHeadBytes;
    receiving.heldBytes = kMaxReceivedBytes;
    return receiving;
}

void CWrenComm::OnStarted()
{
    if (!IsLinked())
        return;
    if (auto dropped = m_droppedUnlinked.exchange(0); dropped > 0)
        LOG_ERROR("%lld messages were dropped while the process link was not up", dropped);
    std::string linked = HostFourByteMessage(kHostMessageLinked);
    Send(linked.data(), static_cast<int>(linked.size()), kEveryPeer, HostPost::Other());
}

void CWrenComm::OnPeerLost(int slot, unsigned lost)
{
    const bool quotes = (lost & kLostQuotes) != 0;
    const bool states = (lost & kLostStates) != 0;
    const std::string who =
        slot == -1 ? std::string("peers read") : "slot " + std::to_string(slot) + " reads";
    LOG_LINE("%s again after losing%s%s: they are made good", who.c_str(), quotes ? " quote records" : "",
             states ? (quotes ? " and states" : " states") : "");
    if (m_wholeState)
        m_wholeState(slot, quotes, states);
}
