/*
 * Turns posted bytes into shared, const CLinkMessage objects and pushes them to the send queue. A
 * message's bytes are copied or swapped into a pooled work item, reserved in the budget, wrapped
 * by Make and handed to Queue. The reservation comes before the push, so each failure after it has
 * to uncount the same bytes and items, or the budget would stay charged for messages nobody holds.
 */
#include "hostlink/CLinkPoster.h"

#include "foundation/log/Log.h"

#include <array>
#include <limits>
#include <new>
#include <utility>

CLinkPoster::CLinkPoster(CLinkBudget& budget, CLinkQueue& queue, RefusedNote refused)
    : m_budget(budget), m_queue(queue), m_refused(std::move(refused))
{}

int CLinkPoster::QueueCopy(int target, std::string_view message, const HostPost& post)
{
    WorkItemPtr item = CopyIn(target, message, post, true);
    if (!item)
        return 0;
    // Read before Make takes the item away. CopyIn has already corrected the count to this
    // capacity, so it is the exact amount to uncount if Make fails.
    const std::int64_t held = static_cast<std::int64_t>(item->bytes.capacity());
    CLinkQueue::Posted posted{target, Make(std::move(item), post)};
    if (!posted.message) {
        m_budget.Unqueue(held, 1);
        return 0;
    }
    return Queue(std::span<CLinkQueue::Posted>(&posted, 1));
}

int CLinkPoster::QueueOwned(int target, std::string& bytes, const HostPost& post)
{
    if (bytes.capacity() > RoomFor(bytes.size())) {
        // Its buffer stays with the caller, for its next message.
        const int queued = QueueCopy(target, bytes, post);
        // On failure the caller still has its message.
        if (queued != 0)
            bytes.clear();
        return queued;
    }
    WorkItemPtr item = TakeItemFor(bytes.size()); // memory for a message like this one
    if (!item)
        return 0;
    // The caller's buffer is what gets queued after the swap, so its capacity is charged, not that
    // of the pooled item.
    const auto held = static_cast<std::int64_t>(bytes.capacity());
    if (!Admit(held, target, bytes, post)) {
        m_pool.Give(std::move(item));
        return 0;
    }
    // Swapped only once admitted, so a refused message stays with the caller.
    item->bytes.swap(bytes); // the caller keeps the item's memory for its next message
    CLinkQueue::Posted posted{target, Make(std::move(item), post)};
    if (!posted.message) {
        m_budget.Unqueue(held, 1);
        return 0;
    }
    return Queue(std::span<CLinkQueue::Posted>(&posted, 1));
}

int CLinkPoster::QueueAll(int target, std::span<OwnedPost> messages)
{
    constexpr std::size_t kMaxBytes = static_cast<std::size_t>(std::numeric_limits<int>::max());
    std::size_t held = 0, largest = 0;
    bool fit = true; // every buffer is taken on with its message
    for (const auto& message : messages) {
        if (message.bytes.size() > kMaxBytes)
            return 0;
        held += message.bytes.capacity();
        largest = std::max(largest, message.bytes.size());
        fit = fit && message.bytes.capacity() <= RoomFor(message.bytes.size());
    }
    const int count = static_cast<int>(messages.size());
    // Reserve stands last so that an oversized or unfit batch charges nothing. Buffers of 100, 200
    // and 300 bytes are reserved as 600 bytes and 3 items in one call, all or none. A -1 leaves
    // the messages untouched and reports no refusal.
    if (messages.size() > kMaxBatch || !fit || !m_budget.Reserve(static_cast<std::int64_t>(held), count))
        return -1;
    std::array<WorkItemPtr, kMaxBatch> items;
    std::array<CLinkQueue::Posted, kMaxBatch> posted;
    if (!m_pool.TakeAll(std::span<WorkItemPtr>(items.data(), messages.size()), largest)) {
        m_budget.Unqueue(static_cast<std::int64_t>(held), count);
        return 0;
    }
    for (std::size_t i = 0; i < messages.size(); ++i) {
        items[i]->bytes.swap(messages[i].bytes); // the caller keeps the item's memory for its next message
        posted[i] = {target, Make(std::move(items[i]), messages[i].post)};
        if (!posted[i].message) {
            // Out of memory (told): none of them goes.
            for (std::size_t j = 0; j <= i; ++j)
                posted[j] = {};
            // The reservation covered the whole batch, so all of it is uncounted even when a
            // message in the middle failed.
            m_budget.Unqueue(static_cast<std::int64_t>(held), count);
            return 0;
        }
    }
    return Queue(std::span<CLinkQueue::Posted>(posted.data(), messages.size()));
}

// Passes admit as false, so the copy is not counted in the budget here.
LinkMessage CLinkPoster::CopyOf(const CLinkMessage& message)
{
    WorkItemPtr item = CopyIn(kEveryPeer, message.Bytes(), message.Post(), false);
    return item ? Make(std::move(item), message.Post()) : nullptr;
}

WorkItemPtr CLinkPoster::CopyIn(int target, std::string_view message, const HostPost& post, bool admit)
{
    WorkItemPtr item = TakeItemFor(message.size());
    if (!item)
        return nullptr;
    // An estimate, because admission comes before the fill. With a capacity of 64 and a message of
    // 100 bytes, 100 is reserved; if the fill leaves a capacity of 128, Recount adds the other 28.
    const std::int64_t held = HeldOnceFilled(*item, message.size());
    if (admit && !Admit(held, target, message, post)) {
        m_pool.Give(std::move(item));
        return nullptr;
    }
    try {
        FillWorkItem(*item, target, message.data(), static_cast<int>(message.size()));
    } catch (const std::bad_alloc&) {
        if (admit)
            m_budget.Unqueue(held, 1);
        LOG_ERROR("message of %zu bytes dropped: out of memory", message.size());
        return nullptr;
    }
    if (admit)
        m_budget.Recount(held, static_cast<std::int64_t>(item->bytes.capacity()));
    return item;
}

LinkMessage CLinkPoster::Make(WorkItemPtr buffer, const HostPost& post)
{
    try {
        return std::make_shared<const CLinkMessage>(std::move(buffer), post, &m_pool);
    } catch (const std::bad_alloc&) {
        // When the allocation itself fails, the buffer has not been moved from yet and its size
        // can still be logged.
        LOG_ERROR("message of %zu bytes dropped: out of memory", buffer ? buffer->bytes.size() : 0);
        return nullptr;
    }
}

void CLinkPoster::TrimKept(std::size_t bytes)
{
    // The count taken at the start bounds the loop, so buffers handed back meanwhile cannot keep
    // it running.
    for (std::size_t n = m_pool.Count(); n > 0 && m_pool.KeptBytes() > bytes; --n)
        m_pool.Take().reset();
}

bool CLinkPoster::Admit(std::int64_t held, int target, std::string_view message, const HostPost& post)
{
    if (m_budget.Reserve(held, 1))
        return true;
    // Runs on the posting thread, before the refusal is counted.
    m_refused(target, message, post);
    m_budget.NoteRefused();
    return false;
}

WorkItemPtr CLinkPoster::TakeItemFor(std::size_t length)
{
    WorkItemPtr item;
    try {
        item = m_pool.Take(length, RoomFor(length));
    } catch (const std::bad_alloc&) {
    }
    if (!item)
        LOG_ERROR("message of %zu bytes dropped: out of memory", length);
    return item;
}

int CLinkPoster::Queue(std::span<CLinkQueue::Posted> posted)
{
    // Summed before the push, while the span still holds every message.
    std::int64_t bytes = 0;
    for (const auto& one : posted)
        bytes += one.message->Held();
    const int count = static_cast<int>(posted.size());
    bool queued = false;
    try {
        queued = m_queue.Push(posted);
    } catch (const std::bad_alloc&) {
        LOG_ERROR("%d messages dropped: out of memory", count);
    }
    if (!queued) {
        m_budget.Unqueue(bytes, count);
        return 0;
    }
    return count;
}
