// What every sender of host messages holds: the process link to the host. The
// process's one is CWrenComm; tests and benchmarks pass their own.
#pragma once

#include "hostlink/wire/HostPost.h"

#include <cstdint>
#include <span>
#include <vector>

// A peer of the link: its slot and the process and window registered there. A
// peer that registers a new window (a restarted host) is another peer.
struct HostPeer
{
    int slot = -1;
    std::uint32_t processId = 0;
    std::uint32_t window = 0;

    friend bool operator==(const HostPeer&, const HostPeer&) = default;
};

// What waits for the link to take a piece again, so to be no longer congested
// either (IHostSender::WatchClear): told so on the thread that started the
// link, once per watch.
class ILinkClearWatcher
{
public:
    virtual void OnLinkClear() = 0;

protected:
    ~ILinkClearWatcher() = default;
};

// A sender that stands in front of another derives from CForwardingHostSender,
// which passes every operation on.
class IHostSender
{
public:
    virtual ~IHostSender() = default;
    // The one way in: queues each message (HostMessage: its bytes, its
    // poster's word, its target) in order, for its target; how many were
    // queued (a dropped one is told by the sender). The poster's word alone
    // decides what a message's loss costs a peer. A sender may queue them
    // together. Any thread.
    virtual int Send(std::span<HostMessage> messages) = 0;
    // One message: 1 when queued, 0 when dropped.
    int Send(HostMessage& message) { return Send(std::span<HostMessage>(&message, 1)); }
    int Send(HostMessage&& message) { return Send(message); }

    // The peers connected now, in slot order, the sender itself not among
    // them; empty when the sender knows of none. Any thread.
    virtual std::vector<HostPeer> Peers() const { return {}; }
    // True while the peers do not keep up with what is sent: quote records
    // are then held back, a stock's records waiting as its newest state, and
    // go out once this clears. Any thread.
    virtual bool Congested() const { return false; }
    // True while the link takes a piece of a large market's state: it is not
    // congested and what it holds queued leaves a service's frame its room
    // beside the piece. Any thread.
    virtual bool TakesPiece() const { return !Congested(); }
    // `watcher` is told once (OnLinkClear) that the link takes a piece (so is
    // not congested), through the event loop of the thread that started the
    // link and never within this call: soon when it takes one now, else once
    // it does. A watcher watching already is told once still. ForgetClear: it
    // is not told (a watcher forgets before it goes). On that thread only. A
    // sender whose TakesPiece() never answers false need tell nobody.
    virtual void WatchClear(ILinkClearWatcher& /*watcher*/) {}
    virtual void ForgetClear(ILinkClearWatcher& /*watcher*/) {}

    // ---- a peer made whole alone (after a loss, or as it joins) ----
    // While `on`, the frames of its markets posted for every peer
    // (HostQuote::kStocks and kWhole, not a stock's own records) do not
    // reach the peer in `slot`: what makes it whole carries them, the
    // markets' whole state and then each stock updated meanwhile, newest, in
    // pieces sent to it alone at its pace. Off once the last went. Any thread.
    virtual void MakingWhole(int /*slot*/, bool /*on*/) {}
    // Whether that peer takes a message of `bytes` of what makes it whole
    // now: the link takes a piece (TakesPiece), and little enough waits for
    // the peer that the message neither congests it nor finds its room full
    // (nothing, for a message as large as a whole state). Any thread.
    virtual bool PeerTakes(int /*slot*/, std::int64_t /*bytes*/) const { return TakesPiece(); }
    // `watcher` is told once (OnLinkClear) that the peer in `slot` takes a
    // message of `bytes`, as WatchClear tells of the link (ForgetClear
    // forgets both). A sender whose PeerTakes() never answers false need
    // tell nobody.
    virtual void WatchPeer(ILinkClearWatcher& watcher, int /*slot*/, std::int64_t /*bytes*/)
    {
        WatchClear(watcher);
    }
};
