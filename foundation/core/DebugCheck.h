// Checks of rules no type or annotation can state (one frame per thread at a
// time, no other send while a burst is open). They run in debug builds and in
// the sanitized builds (TICKPUMP_DEBUG_CHECKS), where the tests run, and cost
// nothing in a release build. A failed check names itself and aborts.
#pragma once

#if !defined(NDEBUG) || defined(TICKPUMP_DEBUG_CHECKS)
#define TP_DEBUG_CHECKS_ON 1
#else
#define TP_DEBUG_CHECKS_ON 0
#endif

// Writes "rule broken at FILE:LINE: CONDITION (in FUNCTION)" and aborts: the
// function names which of a file's checks failed where a call reaches several.
[[noreturn]] void DebugCheckFailed(const char* condition, const char* file, int line, const char* function);

#if TP_DEBUG_CHECKS_ON
#define TP_DEBUG_CHECK(condition)                                                                            \
    ((condition) ? static_cast<void>(0) : DebugCheckFailed(#condition, __FILE__, __LINE__, __func__))
#else
#define TP_DEBUG_CHECK(condition) static_cast<void>(0)
#endif
