// The room one record frame of a service takes in the host link, and the
// bound the decoders of records take from it: a frame made of what a decoder
// keeps fits the room, so no node, however it is packed, makes a frame the
// link cannot take. Every record frame the sessions and services build from
// a node is begun here (BeginRecordFrame; scripts/check keeps it so).
// Stateless; any thread (a frame: the thread's own, see HostPayload).
#pragma once

#include "foundation/codec/CodecLimits.h"
#include "hostlink/link/BacklogMark.h"
#include "hostlink/link/CLinkBudget.h"
#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/HostPayload.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace FrameRoom {

// The most bytes of one frame, and the one place it is made of the link's
// bounds: the send queue's bound (link_queue::kMaxQueuedBytes) less the room
// a reader's burst may take in it before it is congestion at once
// (link_congestion::kCongestedAtOnceBytes, some 30 ms of the driver's output
// at its full rate), so that a frame of a service's state or records posted
// while a reader that keeps up is behind still fits. The pieces of a large
// market's snapshot or finance take the queue no further than that room: they
// go only while it holds no more than link_queue::kPieceMarkBytes, each within
// the rest of the room (CLinkWait::PieceFits).
inline constexpr std::size_t kBytes =
    static_cast<std::size_t>(link_queue::kMaxQueuedBytes - link_congestion::kCongestedAtOnceBytes);

// The most items of `itemBytes` one frame carries after its head.
constexpr std::size_t MaxItems(std::size_t itemBytes)
{
    return (kBytes - HostFrame::kHeadSize) / itemBytes;
}

// The most bytes of records of `recordBytes` a decoder makes when each of
// them becomes an item of `itemBytes` after an identity item: what one frame
// takes of them, within the codecs' bound.
constexpr std::size_t RecordBytes(std::size_t recordBytes, std::size_t itemBytes)
{
    return std::min(codec_limits::kMaxOutput, (MaxItems(itemBytes) - 1) * recordBytes);
}

// Whether a frame of `items` items of `itemBytes` fits the room; past it one
// line says that `what` of `whose` (a stock, a market) is not sent, and the
// caller builds nothing of it.
bool Fits(std::size_t items, std::size_t itemBytes, const char* what, std::string_view whose);

// A record frame of at most `items` items of `itemBytes` (HostPayload::
// CRecordFrame) when they fit the room; nothing otherwise (Fits' line), and
// then no frame was begun.
std::optional<HostPayload::CRecordFrame> BeginRecordFrame(std::int32_t subType, std::size_t itemBytes,
                                                          std::size_t items, const char* what,
                                                          std::string_view whose);

} // namespace FrameRoom
