// What every sender of host messages holds: the process link to the host. The
// process's one is CWrenComm; tests and benchmarks pass their own.
#pragma once

#include "hostlink/wire/HostPost.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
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

class IHostSender
{
public:
    virtual ~IHostSender() = default;
    // Queues a copy for `target` (a slot, -1 every other peer); 0 when
    // dropped. `post` is the poster's word on what it posts (HostPost): the
    // word alone decides what the message's loss costs a peer.
    virtual int Send(const void* data, int len, int target, HostPost post) = 0;
    // Queues the message itself where the sender can take its buffer (no
    // copy); 0 when dropped. Afterwards `message` is the caller's to reuse,
    // its content unspecified: a sender that takes the buffer leaves it empty,
    // often with the memory of an earlier message; this default sends a copy
    // through Send and leaves it as it was.
    virtual int SendOwned(std::string&& message, int target, HostPost post)
    {
        return Send(message.data(), static_cast<int>(message.size()), target, post);
    }
    // Queues a message whose bytes the caller keeps too (to send them again):
    // a sender that can hold it shared holds it so, without a copy, as long
    // as it waits; 0 when dropped. This default sends a copy through Send.
    virtual int SendShared(std::shared_ptr<const std::string> message, int target, HostPost post)
    {
        return message ? Send(message->data(), static_cast<int>(message->size()), target, post) : 0;
    }
    // SendOwned for each message in order, each with its own word (a sender
    // may queue them together); how many were queued.
    virtual int SendOwnedAll(std::span<OwnedPost> messages, int target)
    {
        int sent = 0;
        for (OwnedPost& message : messages)
            sent += SendOwned(std::move(message.bytes), target, message.post) != 0 ? 1 : 0;
        return sent;
    }
    // The peers connected now, in slot order, the sender itself not among
    // them; empty when the sender knows of none. Any thread.
    virtual std::vector<HostPeer> Peers() const { return {}; }
    // True while the messages waiting for the peers pass the mark past which
    // quote records are held back: a stock's records then wait as its newest
    // state and go out once this clears. Any thread.
    virtual bool Congested() const { return false; }
};
