#include "foundation/thread/CWorkItemPool.h"

#include <algorithm>
#include <new>
#include <utility>

CWorkItemPool::CWorkItemPool(std::size_t maxItems, std::size_t maxItemBytes, std::size_t maxTotalBytes)
    : m_maxItems(maxItems), m_maxItemBytes(maxItemBytes), m_maxTotalBytes(maxTotalBytes)
{}

WorkItemPtr CWorkItemPool::Take(std::size_t wanted)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_items.empty()) {
            auto chosen = m_items.end() - 1;
            const std::size_t searched = std::min(kSearched, m_items.size());
            for (auto it = m_items.end(); it != m_items.end() - static_cast<std::ptrdiff_t>(searched);) {
                --it;
                if ((*it)->bytes.capacity() >= wanted) {
                    chosen = it;
                    break;
                }
            }
            WorkItemPtr item = std::move(*chosen);
            m_items.erase(chosen);
            m_bytes -= item->bytes.capacity();
            return item;
        }
    }
    try {
        return std::make_unique<WorkItem>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void CWorkItemPool::Give(WorkItemPtr item)
{
    if (!item)
        return;
    std::unique_lock lock(m_mutex);
    if (KeepLocked(item))
        return;
    lock.unlock(); // a refused item is freed outside the lock
}

void CWorkItemPool::GiveAll(std::vector<WorkItemPtr>& items)
{
    {
        std::lock_guard lock(m_mutex);
        for (auto& item : items)
            if (item)
                KeepLocked(item);
    }
    items.clear(); // frees the refused ones, outside the lock
}

bool CWorkItemPool::KeepLocked(WorkItemPtr& item)
{
    const std::size_t bytes = item->bytes.capacity();
    if (bytes > m_maxItemBytes || m_items.size() >= m_maxItems || m_bytes + bytes > m_maxTotalBytes)
        return false;
    try {
        m_items.push_back(std::move(item));
    } catch (const std::bad_alloc&) {
        return false;
    }
    WorkItem& kept = *m_items.back();
    kept.type = 0;
    kept.bytes.clear();
    m_bytes += bytes;
    return true;
}

std::size_t CWorkItemPool::Count() const
{
    std::lock_guard lock(m_mutex);
    return m_items.size();
}

std::size_t CWorkItemPool::KeptBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_bytes;
}
