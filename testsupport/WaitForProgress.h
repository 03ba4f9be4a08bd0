// Waiting for work whose length follows the machine (a push through sanitized
// programs on busy cores): the wait lasts as long as the work moves, and fails
// once it stood still for a bound.
#pragma once

#include "testsupport/WaitFor.h"

#include <functional>

// True as soon as `condition` holds; false once `progress` (any count that
// grows while the work goes on: lines written, bytes arrived) stayed the same
// for `stallMs`. Queued calls and timers of the calling thread run meanwhile.
bool WaitForProgress(const std::function<bool()>& condition, const std::function<long long()>& progress,
                     int stallMs = kWaitForBoundMs);
