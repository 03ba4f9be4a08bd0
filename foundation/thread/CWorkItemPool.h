// A bounded free list of work items whose memory serves again: a queue's owner
// takes its items here and gives them back once handled, so that a steady
// stream of messages needs no fresh memory. Any thread.
#pragma once

#include "foundation/thread/WorkItem.h"

#include <cstddef>
#include <mutex>
#include <vector>

class CWorkItemPool
{
public:
    // Keeps at most `maxItems` items, none with more than `maxItemBytes` of
    // memory, and at most `maxTotalBytes` of memory in all.
    CWorkItemPool(std::size_t maxItems, std::size_t maxItemBytes, std::size_t maxTotalBytes);
    CWorkItemPool(const CWorkItemPool&) = delete;
    CWorkItemPool& operator=(const CWorkItemPool&) = delete;

    // The item given back last (type 0, no bytes, its memory kept) or a new
    // one; null when the memory cannot be had. With `wanted`, the newest of
    // the last few items given back whose memory holds that many bytes is
    // preferred (a sender of big messages gets big memory back).
    WorkItemPtr Take(std::size_t wanted = 0);
    // Keeps the item for a later Take while the bounds allow; frees it otherwise.
    void Give(WorkItemPtr item);
    // Give for each item, under one lock; `items` ends empty.
    void GiveAll(std::vector<WorkItemPtr>& items);

    // Items kept and the memory of their bytes (for tests).
    std::size_t Count() const;
    std::size_t KeptBytes() const;

private:
    // How many of the newest items Take looks through for enough memory.
    static constexpr std::size_t kSearched = 8;

    // Keeps the item when the bounds allow (caller holds the lock); the item
    // stays with the caller otherwise.
    bool KeepLocked(WorkItemPtr& item);

    const std::size_t m_maxItems;
    const std::size_t m_maxItemBytes;
    const std::size_t m_maxTotalBytes;
    mutable std::mutex m_mutex;
    std::vector<WorkItemPtr> m_items; // newest last
    std::size_t m_bytes = 0;
};
