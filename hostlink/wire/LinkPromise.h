// What the host link promises whoever posts to it (a service, through
// IHostSender): how large one frame may be and still find its room, and how
// large one piece of a large market's state may be. A poster sizes its frames
// from here alone; the link's own bounds (hostlink/link/CLinkBudget.h,
// BacklogMark.h) are set to keep these promises, and check them where they
// are defined.
#pragma once

#include <cstddef>
#include <cstdint>

namespace link_promise {

// The most bytes of one frame a service posts: a frame of its state or
// records posted while a reader that keeps up is behind by a burst still
// finds its room in the link's queue, so that a frame within this is never
// refused for the link's bound alone.
inline constexpr std::int64_t kFrameBytes = 10ll << 20;

// The most bytes of one piece of a large market's whole state (its snapshot,
// its finance): pieces go only while the link takes one
// (IHostSender::TakesPiece, PeerTakes), and then a piece within this leaves a
// service's frame (kFrameBytes) its room beside it.
inline constexpr std::int64_t kPieceBytes = 4ll << 20;

// A poster's buffer that the link takes on with a message of `length` bytes,
// without a copy: one that holds at most RoomFor(length) (twice the message
// and kSpareRoomBytes). A larger one stays with its poster and the message
// is copied out of it, so that a small message never carries a large buffer
// into the link; a builder reserves no more for its frame than this of what
// the frame will hold at the least (HostPayload::BeginFrame).
inline constexpr std::size_t kSpareRoomBytes = 4u << 10;
constexpr std::size_t RoomFor(std::size_t length)
{
    return 2 * length + kSpareRoomBytes;
}

} // namespace link_promise
