#include "hostlink/link/CLinkQueue.h"

#include "foundation/thread/CDataThread.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

CLinkQueue::CLinkQueue(CDataThread& sendThread) : m_sendThread(sendThread)
{
    m_taken.reserve(kBatchItems);
}

bool CLinkQueue::Push(std::span<Posted> posted)
{
    CMutexLock lock(m_mutex);
    if (!WakeLocked())
        return false;
    ReserveLocked(posted.size());
    for (Posted& one : posted)
        m_posted.push_back(std::move(one));
    return true;
}

bool CLinkQueue::WakeLocked()
{
    // The wake-up first, under the queue's lock: a send thread that does not
    // run gets nothing, and one that takes the wake-up finds the messages.
    // One is queued until the thread takes m_posted (which it does on every
    // wake-up before it waits again): the posts meanwhile go with it.
    if (m_wakeQueued)
        return m_sendThread.State() != 0;
    m_wakeQueued = m_sendThread.PostOrAdd([](WorkItem* last, bool& wake) -> WorkItemPtr {
        if (last != nullptr)
            return nullptr; // a wake-up the thread has not taken yet will find them
        wake = true;
        auto item = std::make_unique<WorkItem>();
        item->type = kWakeOnly;
        return item;
    }) != 0;
    return m_wakeQueued;
}

void CLinkQueue::ReserveLocked(std::size_t count)
{
    // Grown by doubling: a burst of posts one at a time copies the list a
    // few times, not once for each post.
    if (const std::size_t needed = m_posted.size() + count; needed > m_posted.capacity())
        m_posted.reserve(std::max(needed, 2 * m_posted.capacity()));
}

bool CLinkQueue::NextBatch(std::vector<CQueuedMessage>& batch, int& target)
{
    batch.clear();
    if (m_next == m_taken.size()) {
        m_taken.clear();
        m_next = 0;
        CMutexLock lock(m_mutex);
        m_taken.swap(m_posted); // m_posted keeps the memory the last take used
        m_wakeQueued = false;   // what is posted from now on wakes the thread anew
    }
    if (m_next == m_taken.size())
        return false;
    target = m_taken[m_next].target;
    std::size_t bytes = 0;
    while (m_next < m_taken.size() && m_taken[m_next].target == target) {
        batch.push_back(std::move(m_taken[m_next++].message));
        bytes += batch.back().Size();
        if (batch.size() >= kBatchItems || bytes >= kBatchBytes)
            break;
    }
    return true;
}

std::vector<CQueuedMessage> CLinkQueue::TakeRest()
{
    std::vector<CQueuedMessage> rest;
    for (std::size_t i = m_next; i < m_taken.size(); ++i)
        rest.push_back(std::move(m_taken[i].message));
    m_taken.clear();
    m_next = 0;
    CMutexLock lock(m_mutex);
    for (Posted& posted : m_posted)
        rest.push_back(std::move(posted.message));
    m_posted.clear();
    m_wakeQueued = false; // a stop dropped the wake-up, or the thread took it
    return rest;
}

void CLinkQueue::GiveBackRoom()
{
    std::vector<Posted> emptied; // freed outside the lock
    {
        CMutexLock lock(m_mutex);
        if (m_posted.empty() && m_posted.capacity() > kBatchItems)
            m_posted.swap(emptied);
    }
    if (m_next != m_taken.size() || m_taken.capacity() <= kBatchItems)
        return;
    try {
        std::vector<Posted> room;
        room.reserve(kBatchItems);
        m_taken.swap(room);
        m_next = 0;
    } catch (const std::bad_alloc&) {
        // Kept as it is: no memory to give back for.
    }
}
