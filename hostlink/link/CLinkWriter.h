// CLinkWriter: the link's writes of messages to the peers' windows, over a
// connection kept per window (platform::MessageSender), and what became of
// each write: how many messages went whole and why the next one did not. It
// keeps the bytes of a message cut short with the connection that carries
// them (MessageSender's offset), so a write goes on from there. Used under
// the sender's send lock only.
#pragma once

#include "hostlink/link/PeerTable.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace platform {
class MessageSender;
} // namespace platform

class CLinkWriter
{
public:
    CLinkWriter();
    ~CLinkWriter();
    CLinkWriter(const CLinkWriter&) = delete;
    CLinkWriter& operator=(const CLinkWriter&) = delete;

    // What became of the message after those written whole.
    enum class Delivery
    {
        kDelivered, // all of them went
        kDropped,   // it cannot go to this peer: `reason` says why
        kStale,     // its window is not the peer's, on a table that may be stale
        kGone,      // its window no longer listens: the peer's end closed it (`reason` says how)
        kStalled,   // the peer took nothing more within the time-out: the rest waits for it
        kStopped,   // the link stops
    };
    struct Outcome
    {
        std::size_t delivered = 0;
        Delivery failed = Delivery::kDelivered;
        std::size_t partial = 0; // kStalled: the bytes of its envelope that went out
        std::string reason;      // kDropped
    };
    // Writes the messages in order to `peer`'s window as `ownSlot`: within
    // `timeoutMs` for each (0 for what the socket takes now); `resume`: the
    // bytes of the first one's envelope that went out before; `mayBeStale`:
    // the table the peer comes from may be stale (kStale rather than
    // kDropped); `proceed` is asked while it waits (false: kStopped). A
    // window that nobody listens under any more, or one whose connection
    // broke while its process ended (its pidfd says so) or that no longer
    // exists, is the kernel's word that the peer that opened it ended, or
    // closed it: kGone, stale table or not (the peer written to, its process
    // and window, is gone either way).
    Outcome Write(const PeerSlot& peer, int ownSlot, std::span<const std::string_view> messages,
                  bool mayBeStale, int timeoutMs, std::size_t resume, const std::function<bool()>& proceed);
    // Whether a message of `bytes` to `peer` goes without waiting (a kept
    // connection with room in its socket for all of it).
    bool CanWriteAtOnce(const PeerSlot& peer, std::size_t bytes);
    // The send buffer of each new connection (MessageSender's).
    void SetSendBuffer(int bytes);
    // Drops the connection to one window (what it carries is the window's to
    // drop), or to all.
    void Forget(std::uint32_t window);
    void Clear();
    // Writes to the sockets so far.
    std::int64_t Writes() const;

private:
    const std::unique_ptr<platform::MessageSender> m_sender;
};
