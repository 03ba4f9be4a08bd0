// Compiles cleanly under clang's -Wthread-safety -Werror=thread-safety: the
// same member written under its lock, and a function that requires it.
#include "foundation/core/CMutex.h"

struct Counter
{
    CMutex mutex;
    int value TP_GUARDED_BY(mutex) = 0;
};

void BumpHeld(Counter& counter) TP_REQUIRES(counter.mutex)
{
    ++counter.value;
}

void Bump(Counter& counter)
{
    CMutexLock lock(counter.mutex);
    BumpHeld(counter);
}
