#include "foundation/core/DebugCheck.h"

#include <cstdio>
#include <cstdlib>

void DebugCheckFailed(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "[TICKPUMP] rule broken at %s:%d: %s\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}
