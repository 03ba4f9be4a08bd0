// The room one record frame of a service takes in the host link, and the
// bound the decoders of records take from it: a frame made of what a decoder
// keeps fits the room, so no node, however it is packed, makes a frame the
// link cannot take. Every record frame the sessions and services build from
// a node is begun here (BeginRecordFrame; scripts/check keeps it so).
// Stateless; any thread (a frame: the thread's own, see HostPayload).
#pragma once

#include "foundation/codec/CodecLimits.h"
#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/HostPayload.h"
#include "hostlink/wire/LinkPromise.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace FrameRoom {

// The most bytes of one frame: what the link promises a poster's frame
// (link_promise::kFrameBytes), so that a frame of a service's state or
// records posted while a reader that keeps up is behind still fits. The
// pieces of a large market's snapshot or finance leave it that room: each
// is within link_promise::kPieceBytes (CLinkWait::PieceFits).
inline constexpr std::size_t kBytes = static_cast<std::size_t>(link_promise::kFrameBytes);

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
