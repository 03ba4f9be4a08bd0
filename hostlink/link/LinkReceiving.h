// What a participant takes of the messages its peers send, and the bounds of
// what the link's receive side holds for its thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace link_receive {

// The messages the receive window took that wait for the thread that started
// the link, with the envelopes it is still reading, each counted by the memory
// its buffer grew to as its bytes came (never by the length its head
// declares): once they hold kMaxReceivedBytes the window reads no more of what
// it takes and acknowledges nothing more, so that the senders' allowance of
// unacknowledged messages holds them back, and it reads on as the thread takes
// them. One envelope begun may be read whole past the mark while nothing waits
// (so that none waits for ever); the driver takes no envelope above
// kLongestReceivedBytes (its host's commands are a few kilobytes; a longer one
// is dropped with a line), so its receive side holds at most kReceivedBytes.
// The messages of a slot a participant ignores (the driver's: every slot but
// the host's) are read into the window's one fixed buffer and dropped, costing
// nothing.
inline constexpr std::size_t kMaxReceivedBytes = 256u << 10;
inline constexpr std::size_t kLongestReceivedBytes = 256u << 10;
inline constexpr std::size_t kReceivedBytes = kMaxReceivedBytes + kLongestReceivedBytes;
// A participant that takes every peer's messages (a host, which gets the
// drivers' states of up to 16 MiB) holds this much of them for its thread: a
// pause of its thread holds back no driver that a smaller bound would take for
// a peer that stopped reading.
inline constexpr std::size_t kHostReceivedBytes = 64u << 20;

} // namespace link_receive

// What a participant takes of the messages its peers send
// (CProcComm::Receiving): the messages of the slots it listens to up to the
// longest it takes, read as they come and held for its thread within
// `heldBytes`; every other message is read into the receive window's fixed
// buffer and dropped unseen, with one line a peer. By default a host's: every
// message (the driver takes its host's alone, within
// link_receive::kMaxReceivedBytes).
struct LinkReceiving
{
    std::uint32_t takenSlots = ~std::uint32_t{0}; // bit n: the messages of slot n are taken
    std::size_t longest = ~std::size_t{0};        // the longest message taken (any the window reads)
    std::size_t heldBytes = link_receive::kHostReceivedBytes;

    bool Takes(std::int32_t slot) const { return slot >= 0 && slot < 32 && ((takenSlots >> slot) & 1u) != 0; }
};
