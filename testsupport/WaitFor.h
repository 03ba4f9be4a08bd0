// Bounded waiting for tests: runs the calling thread's event loop until a
// condition holds or the bound passes. Never a bare sleep: a test waits only as
// long as the thing it waits for takes, and fails at the bound instead of hanging.
#pragma once

#include <functional>

// How long WaitFor waits when no bound is given.
constexpr int kWaitForBoundMs = 30000;
// For a peer that does much work before its first answer (a simulator building
// whole markets) on a loaded machine; still inside a test's 120 s time-out.
constexpr int kSlowPeerBoundMs = 90000;

// True as soon as `condition` holds; false when it still does not hold after
// `boundMs`. Queued calls, timers and deferred deletions of the calling thread
// run meanwhile.
bool WaitFor(const std::function<bool()>& condition, int boundMs = kWaitForBoundMs);

// Runs the calling thread's event loop for about `ms` milliseconds.
void Pump(int ms);
