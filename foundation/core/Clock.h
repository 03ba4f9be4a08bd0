// Time as the program reads it, injectable so that time-outs are tested by
// moving a fake clock instead of waiting (testsupport/CFakeClock.h).
#pragma once

#include <cstdint>

class IClock
{
public:
    virtual ~IClock() = default;
    // Monotonic milliseconds (the tick counter the sessions measure time-outs with).
    virtual std::int64_t TickMs() const = 0;
    // Wall-clock seconds since the epoch (the clock the connector counts whole seconds on).
    virtual std::int64_t NowSeconds() const = 0;
};

// The real clocks; lives for the whole process.
IClock& SystemClock();
