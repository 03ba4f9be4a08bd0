/*
 * Fills work items with copied or zeroed bytes; MakeWorkItem turns a failed allocation into null.
 */
#include "foundation/thread/WorkItem.h"

#include <cstring>
#include <new>

void FillWorkItem(WorkItem& item, int type, const void* data, int len)
{
    item.type = type;
    if (data && len > 0)
        item.bytes.assign(static_cast<const char*>(data), static_cast<std::size_t>(len));
    else
        item.bytes.assign(static_cast<std::size_t>(len), '\0');
}

WorkItemPtr MakeWorkItem(int type, const void* data, int len)
{
    // Negative lengths stop here, since the cast to std::size_t would turn -1 into the largest
    // size.
    if (len < 0)
        return nullptr;
    try {
        auto item = std::make_unique<WorkItem>();
        FillWorkItem(*item, type, data, len);
        return item;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
