// CWrenComm: the driver's one end of the process link. Every sender reaches the
// host through Send (the start-up hands it to the senders as their
// IHostSender); every message of the host arrives in OnReceive and goes on to
// the host-command window, and the link drops other peers' messages unread.
#pragma once

#include "hostlink/link/CProcComm.h"
#include "hostlink/wire/IHostSender.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

class CWrenComm final : public CProcComm, public IHostSender
{
public:
    static CWrenComm& GetInstance();
    ~CWrenComm() override;

    // Queues a copy of len bytes for `target` (a slot, or -1 for every other
    // peer) with the poster's word on what it is (HostPost); 1 when queued.
    // Dropped (0) while the link is not linked or the send queue is full; the
    // first message dropped while unlinked is logged, the count of them once
    // the link is up. Any thread; the frames the thread's open burst holds go
    // first (HostPayload::FlushBurst), as for each send below.
    int Send(const void* data, int len, int target, HostPost post) override;
    // Send with the message's own buffer, queued without a copy (the send
    // thread's buffers come back to the caller for its next message).
    int SendOwned(std::string&& message, int target, HostPost post) override;
    // Send with the bytes shared, never copied: the link holds them as long
    // as the message waits.
    int SendShared(std::shared_ptr<const std::string> message, int target, HostPost post) override;
    int SendOwnedAll(std::span<OwnedPost> messages, int target) override;
    // The peers the link's scans found connected (every kScanPeriodMs).
    std::vector<HostPeer> Peers() const override;
    // True while every peer is congested or the link is behind (see
    // CProcComm::Congested). A few atomic loads.
    bool Congested() const override { return CProcComm::Congested(); }
    // What runs when peers that lost messages read again: quote records
    // lost (CProcComm::kLostQuotes) call for the markets' newest whole state,
    // states lost (kLostStates) for the services' states again; `target` is
    // the one peer that lost them, or -1 for every peer. Set by the start-up
    // before the link starts; on the thread that started the link.
    using WholeStateHandler = std::function<void(int target, bool quotes, bool states)>;
    void SetWholeStateHandler(WholeStateHandler handler) { m_wholeState = std::move(handler); }

protected:
    // Hands the message to the host-command window at once.
    void OnReceive(const char* data, int len, int fromSlot) override;
    // The host's messages (CWrenCommData::TakesCommandsFrom), each envelope
    // at most LinkBounds::kLongestReceivedBytes, kMaxReceivedBytes held.
    LinkReceiving Receiving() const override;
    void OnPeerConnect(int) override {}
    void OnPeerDisconnect(int) override {}
    // Tells every peer that the link is up (the four bytes 01 00 00 00).
    void OnStarted() override;
    // Peers that lost messages read again: the handler makes them good, for
    // `slot` alone or for every peer (-1).
    void OnPeerLost(int slot, unsigned lost) override;

private:
    // True while the link is up; otherwise counts the drop (the first logged).
    bool Linked(std::size_t len, int target);

    std::atomic<long long> m_droppedUnlinked{0};
    WholeStateHandler m_wholeState;
};
