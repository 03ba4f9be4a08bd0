// The unit every queue between threads carries, and the locked first-in-first-out
// queue of them that CDataThread, CDataWnd and CWndThread share.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

// One queued item: the sender's type and a copy of its bytes. `Data()` is
// followed by a zero byte, so a text item reads as a zero-terminated string.
struct WorkItem
{
    int type = 0;
    std::string bytes;

    int Length() const { return static_cast<int>(bytes.size()); }
    const char* Data() const { return bytes.c_str(); }
};

using WorkItemPtr = std::unique_ptr<WorkItem>;

// Sets the item's type and bytes: a copy of `len` bytes from `data`, or `len`
// zero bytes when `data` is null. Throws std::bad_alloc.
void FillWorkItem(WorkItem& item, int type, const void* data, int len);
// Copies `len` bytes from `data` into a new item (with null data the item holds
// `len` zero bytes). Null when `len` is negative or the memory cannot be had.
WorkItemPtr MakeWorkItem(int type, const void* data, int len);

// The count hooks of an owner of a queue: OnQueued(length after an append) and
// OnDequeue(length before a take), both under the queue's lock (they must not
// touch the queue).
class CWorkQueueHooks
{
public:
    virtual ~CWorkQueueHooks() = default;

protected:
    virtual void OnDequeue(int count) { (void)count; }
    virtual void OnQueued(int count) { (void)count; }
};

// The queue. The count callbacks run under its lock (they must not touch the
// queue); items are handed out one at a time so that the data callback runs
// without the lock and may post to the same queue.
class CWorkQueue
{
public:
    // Appends the item and calls onQueued(length after the append) under the lock.
    template <class OnQueued> void Push(WorkItemPtr item, OnQueued&& onQueued)
    {
        std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(item));
        onQueued(static_cast<int>(m_items.size()));
    }

    // Takes the first item after calling onDequeue(length before taking) under
    // the lock; null when the queue is empty (no callback then).
    template <class OnDequeue> WorkItemPtr Pop(OnDequeue&& onDequeue)
    {
        std::lock_guard lock(m_mutex);
        if (m_items.empty())
            return nullptr;
        onDequeue(static_cast<int>(m_items.size()));
        auto item = std::move(m_items.front());
        m_items.pop_front();
        return item;
    }

    // Empties the queue under the lock, handing each item in queue order to onDrop
    // before it is freed.
    template <class OnDrop> void Clear(OnDrop&& onDrop)
    {
        std::lock_guard lock(m_mutex);
        while (!m_items.empty()) {
            auto item = std::move(m_items.front());
            m_items.pop_front();
            onDrop(item.get());
        }
    }

    // Frees every item without a callback.
    void Clear()
    {
        std::deque<WorkItemPtr> dropped;
        std::lock_guard lock(m_mutex);
        dropped.swap(m_items);
    }

    std::size_t Size() const
    {
        std::lock_guard lock(m_mutex);
        return m_items.size();
    }

private:
    mutable std::mutex m_mutex;
    std::deque<WorkItemPtr> m_items;
};
