// One service's wait for the host link: what goes only while the link is not
// congested (the stocks that wait, CWaitingQuotes) or only while it takes a
// piece (the pieces of a large market's snapshot, CWaitingQuotes, and of its
// finance, CMktFinancePieces, for every peer or one) goes through here. While
// the link (and the one peer) takes them they go at once; else the service
// asks the link to tell it when it (the peer) takes a piece again
// (IHostSender::WatchClear, WatchPeer), and both drain again then, nothing
// asked in between. A large market goes in pieces of kPieceStocks stocks, the
// one size every piece is cut to. User-interface thread only (its entry
// points check it, TP_CHECK_UI_THREAD).
#pragma once

#include "hostlink/wire/IHostSender.h"
#include "hostlink/wire/LinkPromise.h"

#include <cstddef>
#include <cstdint>

class CBaseService;

class CLinkWait final : private ILinkClearWatcher
{
public:
    // The most stocks in one piece of a large market's frames (its snapshot,
    // its finance).
    static constexpr std::size_t kPieceStocks = 6000;
    // The most bytes of a piece (as PieceFits keeps them), as the link
    // promises a poster (link_promise::kPieceBytes), by which a peer made
    // whole alone is asked whether it takes one (IHostSender::PeerTakes).
    static constexpr std::int64_t kPieceBytes = link_promise::kPieceBytes;
    // Whether a piece of kPieceStocks stocks of `stockBytes` each, in a frame
    // of `headBytes` more, fits the room the link keeps for it: a piece goes
    // only while the link takes one (TakesPiece), and then a piece within
    // kPieceBytes leaves a service's frame (FrameRoom::kBytes) its room
    // beside the pieces. Each writer of pieces asserts it of its frames.
    static constexpr bool PieceFits(std::size_t stockBytes, std::size_t headBytes)
    {
        return kPieceStocks * stockBytes + headBytes <= static_cast<std::size_t>(kPieceBytes);
    }

    // The wait of `owner`, which holds it and outlives it.
    explicit CLinkWait(CBaseService& owner) : m_owner(owner) {}
    ~CLinkWait();
    CLinkWait(const CLinkWait&) = delete;
    CLinkWait& operator=(const CLinkWait&) = delete;

    // Whether a waiting stock may go now: the link is not congested.
    bool Clear() const;
    // Whether a piece for `target` may go now: the link takes one
    // (IHostSender::TakesPiece), and the peer `target` names does
    // (IHostSender::PeerTakes, kPieceBytes).
    bool TakesPiece(int target = kEveryPeer) const;
    // Something of the service waits for the link (for the peer `target`
    // names): it is told when the link (the peer) takes a piece, and drains
    // then (at once, through the event loop, when it takes one already).
    // Asked again while waiting, it waits once.
    void Wait(int target = kEveryPeer);
    // Whether the service waits to be told (for tests).
    bool Waits() const { return m_bWatching || m_peers != 0; }

private:
    // The link takes a piece: the waiting stocks and pieces drain, each
    // asking to wait again for what the link could not take.
    void OnLinkClear() override;
    IHostSender& Host() const;

    CBaseService& m_owner;
    bool m_bWatching = false;  // for the link
    std::uint32_t m_peers = 0; // bit n: for the peer in slot n
};
