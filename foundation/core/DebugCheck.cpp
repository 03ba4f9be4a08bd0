/*
 * Reports a broken rule on stderr and ends the process, flushing first because abort may not.
 */
#include "foundation/core/DebugCheck.h"

#include <cstdio>
#include <cstdlib>

void DebugCheckFailed(const char* condition, const char* file, int line, const char* function)
{
    std::fprintf(stderr, "[TICKPUMP] rule broken at %s:%d: %s (in %s)\n", file, line, condition, function);
    std::fflush(stderr);
    std::abort();
}
