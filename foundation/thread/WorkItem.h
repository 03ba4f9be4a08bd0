// The unit every queue between threads carries, and the locked first-in-first-out
// queue of them that CDataThread, CDataWnd and CWndThread share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>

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

// The count hooks of an owner of a queue, both under the queue's lock (they
// must not touch the queue): OnQueued(items waiting after an append) and
// OnDequeue(items waiting before a take), counted as CWorkQueue says.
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
//
// Posts append to one list under one lock; the taker works through a second
// list under a lock of its own and moves the first list over when it is down
// to its last item, so that a busy poster and the taker meet once per run of
// items rather than at every item, and share no count. A drop takes both
// locks (the taker's first) and so still sees each item either queued or taken.
//
// The counts are each side's own: a post counts the items posted since the
// taker last moved them over (all of them while the taker holds none), a take
// the items it holds, with the posted ones when it is down to its last. So a
// take counts 1 exactly when it takes the last item queued.
class CWorkQueue
{
public:
    // Appends the item and calls onQueued(items posted and not yet moved over).
    template <class OnQueued> void Push(WorkItemPtr item, OnQueued&& onQueued)
    {
        PushAll(std::span<WorkItemPtr>(&item, 1), std::forward<OnQueued>(onQueued));
    }

    // Appends the items in order under one lock, calling onQueued after each
    // as Push does; the span is left holding nulls.
    template <class OnQueued> void PushAll(std::span<WorkItemPtr> items, OnQueued&& onQueued)
    {
        std::lock_guard lock(m_postMutex);
        for (auto& item : items) {
            m_posted.push_back(std::move(item));
            onQueued(static_cast<int>(m_posted.size()));
        }
    }

    // Adds to the tail in one step under the post lock: `add(last)` is given
    // the last item posted and not yet moved over to the taker (null when
    // there is none), may write into it, and returns an item to append behind
    // it, or null. A stream of small records so travels as few items, each
    // record still in its place among the other items. onQueued is called for
    // an appended item as Push calls it.
    template <class Add, class OnQueued> void PushOrAdd(Add&& add, OnQueued&& onQueued)
    {
        std::lock_guard lock(m_postMutex);
        WorkItemPtr item = add(m_posted.empty() ? nullptr : m_posted.back().get());
        if (!item)
            return;
        m_posted.push_back(std::move(item));
        onQueued(static_cast<int>(m_posted.size()));
    }

    // Takes the first item after calling onDequeue(items held before taking);
    // null when the queue is empty (no callback then).
    template <class OnDequeue> WorkItemPtr Pop(OnDequeue&& onDequeue)
    {
        std::lock_guard lock(m_takeMutex);
        if (m_taken.size() <= 1)
            TakeOverPosted();
        if (m_taken.empty())
            return nullptr;
        onDequeue(static_cast<int>(m_taken.size()));
        auto item = std::move(m_taken.front());
        m_taken.pop_front();
        return item;
    }

    // Takes the items queued when it is called, one at a time as Pop does,
    // handing each to each(item): what is posted meanwhile waits for the next
    // call. A taker on an event loop so returns to its loop between batches
    // however fast the posts come, and its timers and posted calls run; one
    // that drained until empty would never come round while the posters
    // are faster than it.
    template <class OnDequeue, class Each> void TakeQueued(OnDequeue&& onDequeue, Each&& each)
    {
        for (std::size_t left = Size(); left > 0; --left) {
            WorkItemPtr item = Pop(onDequeue);
            if (!item)
                return; // dropped meanwhile
            each(std::move(item));
        }
    }

    // Empties the queue under the lock, handing each item in queue order to onDrop
    // before it is freed.
    template <class OnDrop> void Clear(OnDrop&& onDrop)
    {
        std::scoped_lock lock(m_takeMutex, m_postMutex);
        for (auto* list : {&m_taken, &m_posted})
            while (!list->empty()) {
                auto item = std::move(list->front());
                list->pop_front();
                onDrop(item.get());
            }
    }

    // Frees every item without a callback.
    void Clear()
    {
        std::deque<WorkItemPtr> taken, posted;
        std::scoped_lock lock(m_takeMutex, m_postMutex);
        taken.swap(m_taken);
        posted.swap(m_posted);
    }

    std::size_t Size() const
    {
        std::scoped_lock lock(m_takeMutex, m_postMutex);
        return m_taken.size() + m_posted.size();
    }

private:
    // Moves the posted items behind the held ones (the taker's lock is held).
    void TakeOverPosted()
    {
        std::lock_guard posts(m_postMutex);
        if (m_taken.empty()) {
            m_taken.swap(m_posted);
            return;
        }
        for (auto& item : m_posted)
            m_taken.push_back(std::move(item));
        m_posted.clear();
    }

    mutable std::mutex m_takeMutex; // taken first where both are held
    std::deque<WorkItemPtr> m_taken;
    mutable std::mutex m_postMutex;
    std::deque<WorkItemPtr> m_posted;
};
