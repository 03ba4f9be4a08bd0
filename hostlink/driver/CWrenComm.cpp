#include "hostlink/driver/CWrenComm.h"

#include "foundation/log/Log.h"
#include "hostlink/driver/CWrenCommData.h"
#include "hostlink/wire/HostMessages.h"
#include "platform/MessageWindow.h"

#include <algorithm>
#include <exception>

CWrenComm& CWrenComm::GetInstance()
{
    static CWrenComm instance;
    return instance;
}

CWrenComm::~CWrenComm()
{
    Stop();
}

int CWrenComm::Send(std::span<HostMessage> messages)
{
    if (!IsLinked()) {
        for (const HostMessage& message : messages)
            Linked(message.Bytes().size(), message.target); // counts each one dropped
        return 0;
    }
    return PostToSendThread(messages);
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
    receiving.longest = link_receive::kLongestReceivedBytes - platform::MessageWindow::kEnvelopeHeadBytes;
    receiving.heldBytes = link_receive::kMaxReceivedBytes;
    return receiving;
}

void CWrenComm::OnStarted()
{
    m_up = false;
    m_joined = {};
    ScanPeers(false); // the peers there already: nothing went before them
    m_up = true;
    if (!IsLinked())
        return;
    if (auto dropped = m_droppedUnlinked.exchange(0); dropped > 0)
        LOG_ERROR("%lld messages were dropped while the process link was not up", dropped);
    Send(HostMessage::Own(HostFourByteMessage(kHostMessageLinked), HostPost::Other()));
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
    m_joined[static_cast<std::size_t>(slot)] = PeerSlot{};
    if (m_peerGone)
        m_peerGone(slot);
}

void CWrenComm::WatchClear(ILinkClearWatcher& watcher)
{
    if (std::find(m_clearWatchers.begin(), m_clearWatchers.end(), &watcher) == m_clearWatchers.end())
        m_clearWatchers.push_back(&watcher);
    CProcComm::WatchClear(true);
}

void CWrenComm::WatchPeer(ILinkClearWatcher& watcher, int slot, std::int64_t bytes)
{
    if (std::find(m_clearWatchers.begin(), m_clearWatchers.end(), &watcher) == m_clearWatchers.end())
        m_clearWatchers.push_back(&watcher);
    CProcComm::WatchPeer(slot, bytes);
}

void CWrenComm::ForgetClear(ILinkClearWatcher& watcher)
{
    std::erase(m_clearWatchers, &watcher);
    std::erase(m_telling, &watcher);
    if (m_clearWatchers.empty())
        CProcComm::WatchClear(false);
}

void CWrenComm::OnLinkClear()
{
    m_telling.insert(m_telling.end(), m_clearWatchers.begin(), m_clearWatchers.end());
    m_clearWatchers.clear();
    while (!m_telling.empty()) {
        ILinkClearWatcher* watcher = m_telling.front();
        m_telling.erase(m_telling.begin());
        try {
            watcher->OnLinkClear();
        } catch (const std::exception& e) {
            LOG_ERROR("the host link cleared: %s", e.what());
        }
    }
}
