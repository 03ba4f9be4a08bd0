// The one rule of when a backlog counts as too long, for a peer's outbox (its
// congestion) and for the link's queue (the link behind), decided by what its
// reader shows: it stayed behind, past kCongestedOnBytes, for
// kCongestedAfterMs, or its backlog grew against what it drains until it
// reached its `atOnceBytes` (the room its bound keeps beyond), until it falls
// to kCongestedOffBytes. A burst the reader takes within the time is none,
// however high it rose below that room.
#pragma once

#include <cstdint>

namespace link_congestion {

// Congestion is decided by what a reader shows (BacklogMark): a peer is
// congested once the bytes waiting for it stayed past kCongestedOnBytes for
// kCongestedAfterMs (by the link's clock), or it was given up, until they fall
// to kCongestedOffBytes and it reads; the link as a whole is behind once the
// messages queued for the send thread stay past the mark as long. A burst that
// the readers take within the time is no congestion, however high it rose
// within the room below: a peer's backlog past kCongestedAtOnceBytes (its
// outbox holds link_waiting::kMaxWaitingBytes) is congestion at once, and the
// queue is behind at once when it keeps no more than
// link_queue::kBehindRoomBytes of its bound. At 300,000 updates a second the
// driver writes some 200 MB a second: a reader's pause of 30 ms fills 6 MiB,
// and is no congestion.
inline constexpr std::int64_t kCongestedOnBytes = 4ll << 20;
inline constexpr std::int64_t kCongestedOffBytes = 1ll << 20;
inline constexpr int kCongestedAfterMs = 200;
inline constexpr std::int64_t kCongestedAtOnceBytes = 6ll << 20;

} // namespace link_congestion

struct BacklogMark
{
    // Whether the mark is passed now, `was` whether it was; `bytes` the
    // backlog now, `atOnceBytes` the backlog that is too long at once;
    // `sinceMs` is since when the bytes are past kCongestedOnBytes (-1: not),
    // kept by the caller and moved here; `now()` (the caller's clock) is read
    // only when the time matters.
    template <class Now>
    static bool Passed(bool was, std::int64_t bytes, std::int64_t atOnceBytes, std::int64_t& sinceMs,
                       Now&& now)
    {
        if (bytes <= link_congestion::kCongestedOffBytes) {
            sinceMs = -1;
            return false;
        }
        if (was)
            return true;
        if (bytes < link_congestion::kCongestedOnBytes && sinceMs < 0)
            return false;
        const std::int64_t at = now();
        if (sinceMs < 0)
            sinceMs = at;
        return at - sinceMs >= link_congestion::kCongestedAfterMs || bytes >= atOnceBytes;
    }
};
