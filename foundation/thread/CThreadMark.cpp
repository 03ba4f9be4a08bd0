/*
 * Holds the process's one mark, built on the first call.
 */
#include "foundation/thread/CThreadMark.h"

CThreadMark& UiThread()
{
    static CThreadMark mark;
    return mark;
}
