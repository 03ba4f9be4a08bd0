#include "hostlink/link/CLinkQueue.h"

#include "foundation/core/DebugCheck.h"
#include "foundation/thread/CDataThread.h"
#include "foundation/thread/CWorkItemPool.h"
#include "hostlink/link/CLinkMemory.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

// ---- CLinkBatch ----

CLinkBatch::CLinkBatch()
{
    m_entries.reserve(CLinkQueue::kBatchItems);
    m_views.reserve(CLinkQueue::kBatchItems);
    m_buffers.reserve(CLinkQueue::kBatchItems);
}

CLinkBatch::~CLinkBatch() = default;

CLinkBatch::Entry::Entry(int target, WorkItemPtr buffer, CWorkItemPool* pool, const HostPost& post) noexcept
    : m_buffer(std::move(buffer)), m_pool(pool), m_stream(post.quote.stream), m_code(post.quote.code),
      m_target(target), m_kind(post.kind), m_scope(post.quote.scope)
{
    TP_DEBUG_CHECK(CLinkQueue::OwnsItsWord(post));
}

CLinkBatch::Entry::~Entry()
{
    if (m_buffer && m_pool)
        m_pool->Give(std::move(m_buffer));
}

std::int64_t CLinkBatch::Entry::Held() const
{
    // What its value would hold (a message of its own keeps nothing beside its bytes).
    return m_value ? m_value->Held() : CLinkMessage::HeldBy(m_buffer->bytes.capacity());
}

HostPost CLinkBatch::Post(std::size_t i) const
{
    return m_entries[i].Post();
}

void CLinkBatch::Viewed()
{
    m_views.clear();
    for (const Entry& entry : m_entries)
        m_views.push_back(entry.Bytes());
}

LinkMessage CLinkBatch::Share(std::size_t i, CLinkMemory& memory)
{
    Entry& entry = m_entries[i];
    if (entry.m_value)
        return entry.m_value;
    try {
        // The value takes the buffer: its bytes stay where they are.
        entry.m_value = memory.Make(std::move(entry.m_buffer), entry.Post(), {}, 1);
    } catch (const std::bad_alloc&) {
        return nullptr; // the buffer stays with the entry
    }
    return entry.m_value;
}

void CLinkBatch::Release(CWorkItemPool& pool)
{
    for (Entry& entry : m_entries) {
        if (!entry.m_buffer)
            continue;
        if (m_buffers.size() == m_buffers.capacity())
            pool.GiveAll(m_buffers);                    // a stop's rest: more than a batch
        m_buffers.push_back(std::move(entry.m_buffer)); // within the room reserved: never allocates
    }
    m_entries.clear();
    m_views.clear();
    pool.GiveAll(m_buffers);
}

// ---- CLinkQueue ----

CLinkQueue::CLinkQueue(CDataThread& sendThread) : m_sendThread(sendThread)
{
    m_taken.reserve(kBatchItems);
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

bool CLinkQueue::NextBatch(CLinkBatch& batch)
{
    batch.m_entries.clear();
    if (m_next == m_taken.size()) {
        m_taken.clear();
        m_next = 0;
        CMutexLock lock(m_mutex);
        m_taken.swap(m_posted); // m_posted keeps the memory the last take used
        m_wakeQueued = false;   // what is posted from now on wakes the thread anew
    }
    if (m_next == m_taken.size()) {
        batch.Viewed();
        return false;
    }
    const int target = m_taken[m_next].Target();
    batch.m_target = target;
    std::size_t bytes = 0;
    while (m_next < m_taken.size() && m_taken[m_next].Target() == target) {
        batch.m_entries.push_back(std::move(m_taken[m_next++]));
        bytes += batch.m_entries.back().Bytes().size();
        if (batch.m_entries.size() >= kBatchItems || bytes >= kBatchBytes)
            break;
    }
    batch.Viewed();
    return true;
}

void CLinkQueue::TakeRest(CLinkBatch& rest)
{
    rest.m_entries.clear();
    rest.m_target = kEveryPeer;
    for (std::size_t i = m_next; i < m_taken.size(); ++i)
        rest.m_entries.push_back(std::move(m_taken[i]));
    m_taken.clear();
    m_next = 0;
    {
        CMutexLock lock(m_mutex);
        for (Entry& entry : m_posted)
            rest.m_entries.push_back(std::move(entry));
        m_posted.clear();
        m_wakeQueued = false; // a stop dropped the wake-up, or the thread took it
    }
    rest.Viewed();
}

void CLinkQueue::GiveBackRoom()
{
    std::vector<Entry> emptied; // freed outside the lock
    {
        CMutexLock lock(m_mutex);
        if (m_posted.empty() && m_posted.capacity() > kBatchItems)
            m_posted.swap(emptied);
    }
    if (m_next != m_taken.size() || m_taken.capacity() <= kBatchItems)
        return;
    try {
        std::vector<Entry> room;
        room.reserve(kBatchItems);
        m_taken.swap(room);
        m_next = 0;
    } catch (const std::bad_alloc&) {
        // Kept as it is: no memory to give back for.
    }
}
