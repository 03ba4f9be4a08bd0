// Hand-overs between threads that ThreadSanitizer cannot see, told to it: the
// order comes from code it does not instrument (the distribution's Qt, whose
// event queue orders a posted call after what its poster did) or from memory
// it reaches at other addresses (a lock's words in a section mapped once per
// lock). The side that hands over releases a mark, the side that takes over
// acquires it; every other build compiles these to nothing.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define TP_HAND_OVER_TOLD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TP_HAND_OVER_TOLD 1
#endif
#endif

#ifdef TP_HAND_OVER_TOLD
#include <sanitizer/tsan_interface.h>
// The runtime's own switch of the calling thread's recording, which its
// public header does not declare.
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace platform {

// Whether this build tells ThreadSanitizer of its hand-overs.
#ifdef TP_HAND_OVER_TOLD
inline constexpr bool kHandOverTold = true;
#else
inline constexpr bool kHandOverTold = false;
#endif

// What the calling thread did so far happens before what a thread does after
// it took over `mark` (any address both sides agree on).
inline void HandOverRelease([[maybe_unused]] const void* mark)
{
#ifdef TP_HAND_OVER_TOLD
    __tsan_release(const_cast<void*>(mark));
#endif
}

// What every thread did before it released `mark` happens before what the
// calling thread does next.
inline void HandOverAcquire([[maybe_unused]] const void* mark)
{
#ifdef TP_HAND_OVER_TOLD
    __tsan_acquire(const_cast<void*>(mark));
#endif
}

// While it lives, the calling thread's reads and writes are not recorded:
// for memory made to be handed over whose hand-over comes after the making
// (a call object Qt builds and queues in one step).
class HandOverUnrecorded
{
public:
    HandOverUnrecorded()
    {
#ifdef TP_HAND_OVER_TOLD
        __tsan_ignore_thread_begin();
#endif
    }
    ~HandOverUnrecorded()
    {
#ifdef TP_HAND_OVER_TOLD
        __tsan_ignore_thread_end();
#endif
    }
    HandOverUnrecorded(const HandOverUnrecorded&) = delete;
    HandOverUnrecorded& operator=(const HandOverUnrecorded&) = delete;
};

} // namespace platform
