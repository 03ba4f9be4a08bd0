/*
 * Wraps glibc's malloc statistics and trimming; built against another C library, it reports 0 and
 * trims nothing.
 */
#include "platform/HeapMemory.h"

#include <malloc.h>

namespace platform {

std::size_t HeapBytesInUse()
{
#if defined(__GLIBC__)
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#else
    return 0;
#endif
}

void ReleaseFreeMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace platform
