// Must not compile under clang's -Wthread-safety -Werror=thread-safety: a
// guarded member written without its lock.
#include "foundation/core/CMutex.h"

struct Counter
{
    CMutex mutex;
    int value TP_GUARDED_BY(mutex) = 0;
};

void Bump(Counter& counter)
{
    ++counter.value;
}
