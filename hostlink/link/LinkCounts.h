// What the link counts of its sending half, read at once by any thread (for
// tests, benchmarks and logs): one value rather than a getter for each.
#pragma once

#include <cstddef>
#include <cstdint>

struct LinkCounts
{
    std::int64_t droppedMessages = 0; // not delivered: refused by the bounds, dropped by a peer's rules
    std::int64_t stalledSends = 0;    // sends a peer did not take within the time-out
    std::int64_t lostMessages = 0;    // lost to a peer and owed (quote records and states)
    std::int64_t socketWrites = 0;    // the send thread's writes to the peers' sockets
    std::int64_t sentAtOnce = 0;      // messages their posters wrote themselves
    std::int64_t peersGone = 0;       // peers found gone (their windows closed) and forgotten
    int queuedMessages = 0;           // posted and not yet sent (waiting for stalled peers included)
    int waitingMessages = 0;          // waiting for stalled peers
    std::int64_t waitingBytes = 0;    // and the memory they hold
    std::int64_t peakBytes = 0;       // the most the link held at once, queued and waiting
    std::size_t keptBuffers = 0;      // message buffers kept for later messages
    std::size_t keptBufferBytes = 0;  // and their memory
};
