// The one rule of when a backlog counts as too long, for a peer's outbox (its
// congestion) and for the link's queue (the link behind), decided by what its
// reader shows: it stayed behind, past kCongestedOnBytes, for
// kCongestedAfterMs, or its backlog grew against what it drains until it
// reached its `atOnceBytes` (the room its bound keeps beyond), until it falls
// to kCongestedOffBytes. A burst the reader takes within the time is none,
// however high it rose below that room.
#pragma once

#include "hostlink/link/LinkBounds.h"

#include <cstdint>

struct BacklogMark : private LinkBounds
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
        if (bytes <= kCongestedOffBytes) {
            sinceMs = -1;
            return false;
        }
        if (was)
            return true;
        if (bytes < kCongestedOnBytes && sinceMs < 0)
            return false;
        const std::int64_t at = now();
        if (sinceMs < 0)
            sinceMs = at;
        return at - sinceMs >= kCongestedAfterMs || bytes >= atOnceBytes;
    }
};
