// The one rule of when a backlog counts as too long, for a peer's outbox (its
// congestion) and for the link's queue (the link behind): once its bytes stayed
// past kCongestedOnBytes for kCongestedAfterMs, or reached
// kCongestedAtOnceBytes, until they fall to kCongestedOffBytes. A burst taken
// within the time is none.
#pragma once

#include "hostlink/link/LinkBounds.h"

#include <cstdint>

struct BacklogMark : private LinkBounds
{
    // Whether the mark is passed now, `was` whether it was; `sinceMs` is
    // since when the bytes are past the mark (-1: not), kept by the caller
    // and moved here; `now()` is read only when the time matters.
    template <class Now> static bool Passed(bool was, std::int64_t bytes, std::int64_t& sinceMs, Now&& now)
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
        return at - sinceMs >= kCongestedAfterMs || bytes >= kCongestedAtOnceBytes;
    }
};
