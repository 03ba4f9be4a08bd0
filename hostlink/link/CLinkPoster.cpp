#include "hostlink/link/CLinkPoster.h"

#include "foundation/log/Log.h"
#include "hostlink/link/PeerTable.h"

#include <array>
#include <limits>
#include <new>
#include <utility>
#include <vector>

CLinkPoster::CLinkPoster(CLinkBudget& budget, CLinkQueue& queue, RefusedNote refused)
    : m_budget(budget), m_queue(queue), m_refused(std::move(refused))
{}

int CLinkPoster::QueueCopy(int target, std::string_view message, const HostPost& post)
{
    return QueueCopyFor(std::span<const int>(&target, 1), message, post);
}

int CLinkPoster::QueueCopyFor(std::span<const int> targets, std::string_view message, const HostPost& post)
{
    const int entries = static_cast<int>(targets.size());
    if (entries == 0 || targets.size() > PeerTable::kSlots)
        return 0;
    WorkItemPtr item = TakeItemFor(message.size());
    if (!item)
        return 0;
    const std::int64_t counted = HeldOnceFilled(*item, message.size()) + CLinkMessage::HeldBesideBytes(post);
    if (!Reserve(counted, entries)) {
        for (const int target : targets)
            m_refused(target, message, post);
        m_budget.NoteRefused();
        m_pool.Give(std::move(item));
        return 0;
    }
    const CLinkMessage::CMadeTogether made(m_budget, counted);
    try {
        FillWorkItem(*item, 0, message.data(), static_cast<int>(message.size()));
    } catch (const std::bad_alloc&) {
        m_budget.Unqueue(counted, entries);
        LOG_ERROR("message of %zu bytes dropped: out of memory", message.size());
        return 0;
    }
    if (targets.size() == 1)
        return QueueOne(targets.front(), std::move(item), post, counted);
    // Held once for all its targets.
    const LinkMessage shared = MakeQueued(std::move(item), post, counted, entries);
    if (!shared)
        return 0;
    std::array<CLinkQueue::Posted, PeerTable::kSlots> posted;
    for (std::size_t i = 0; i < targets.size(); ++i)
        posted[i] = CLinkQueue::Posted(targets[i], CQueuedMessage(shared));
    return Queue(std::span<CLinkQueue::Posted>(posted.data(), targets.size()));
}

int CLinkPoster::QueueOwned(int target, std::string& bytes, const HostPost& post)
{
    if (bytes.capacity() > RoomFor(bytes.size()) ||
        static_cast<std::int64_t>(bytes.capacity()) > m_budget.MaxQueuedBytes()) {
        // Its buffer stays with the caller, for its next message (a message
        // the queue admits is never refused for the room around it).
        const int queued = QueueCopy(target, bytes, post);
        if (queued != 0)
            bytes.clear();
        return queued;
    }
    WorkItemPtr item = TakeItemFor(bytes.size()); // memory for a message like this one
    if (!item)
        return 0;
    const auto counted = static_cast<std::int64_t>(bytes.capacity()) + CLinkMessage::HeldBesideBytes(post);
    if (!Admit(counted, target, bytes, post)) {
        m_pool.Give(std::move(item));
        return 0;
    }
    const CLinkMessage::CMadeTogether made(m_budget, counted);
    item->bytes.swap(bytes); // the caller keeps the item's memory for its next message
    return QueueOne(target, std::move(item), post, counted);
}

int CLinkPoster::QueueShared(int target, std::shared_ptr<const std::string> bytes, const HostPost& post)
{
    const auto counted = static_cast<std::int64_t>(bytes->capacity()) + CLinkMessage::HeldBesideBytes(post);
    if (!Admit(counted, target, *bytes, post))
        return 0;
    const CLinkMessage::CMadeTogether made(m_budget, counted);
    LinkMessage shared;
    try {
        shared = Make(std::move(bytes), post, &m_budget);
    } catch (const std::bad_alloc&) {
        m_budget.Unqueue(counted, 1);
        LOG_ERROR("message to slot %d dropped: out of memory", target);
        return 0;
    }
    Queued(*shared, counted);
    CLinkQueue::Posted posted{target, CQueuedMessage(std::move(shared))};
    return Queue(std::span<CLinkQueue::Posted>(&posted, 1));
}

int CLinkPoster::QueueAll(int target, std::span<OwnedPost> messages)
{
    constexpr std::size_t kMaxBytes = static_cast<std::size_t>(std::numeric_limits<int>::max());
    std::int64_t counted = 0;
    std::size_t largest = 0;
    std::size_t values = 0; // the messages made shared values
    bool fit = true;        // every buffer is taken on with its message
    for (const auto& message : messages) {
        if (message.bytes.size() > kMaxBytes)
            return 0;
        counted +=
            static_cast<std::int64_t>(message.bytes.capacity()) + CLinkMessage::HeldBesideBytes(message.post);
        largest = std::max(largest, message.bytes.size());
        values += CQueuedMessage::OwnsItsWord(message.post) ? 0 : 1;
        fit = fit && message.bytes.capacity() <= RoomFor(message.bytes.size());
    }
    const int count = static_cast<int>(messages.size());
    if (messages.size() > kMaxBatch || !fit || !Reserve(counted, count))
        return -1;
    const CLinkMessage::CMadeTogether made(m_budget, counted); // their memory counted once for them all
    std::array<WorkItemPtr, kMaxBatch> items;
    if (!m_pool.TakeAll(std::span<WorkItemPtr>(items.data(), messages.size()), largest)) {
        m_budget.Unqueue(counted, count);
        return 0;
    }
    // Each message in its buffer (the caller keeps the item's memory for its
    // next message), a shared value made for those whose word asks for one.
    std::array<LinkMessage, kMaxBatch> shared;
    std::int64_t held = 0;
    try {
        const CMessageShells::CTakeBatch blocks(m_shells, values); // taken once for them all
        for (std::size_t i = 0; i < messages.size(); ++i) {
            items[i]->bytes.swap(messages[i].bytes);
            if (CQueuedMessage::OwnsItsWord(messages[i].post)) {
                held += CQueuedMessage::HeldIn(*items[i]);
                continue;
            }
            shared[i] = Make(std::move(items[i]), messages[i].post, &m_pool, &m_budget);
            shared[i]->Holding().queued = 1;
            held += shared[i]->Held();
        }
    } catch (const std::bad_alloc&) {
        // None of them goes (told).
        m_budget.Unqueue(counted, count);
        LOG_ERROR("%d messages to slot %d dropped: out of memory", count, target);
        return 0;
    }
    m_budget.Recount(counted, held);
    // Made where the queue keeps them.
    bool queued = false;
    try {
        queued = m_queue.PushMade(messages.size(), [&](std::size_t i, const auto& emplace) noexcept {
            if (shared[i])
                emplace(target, std::move(shared[i]));
            else
                emplace(target, std::move(items[i]), messages[i].post, &m_pool, &m_budget);
        });
    } catch (const std::bad_alloc&) {
        LOG_ERROR("%d messages dropped: out of memory", count);
    }
    if (queued)
        return count;
    // Not sent: uncounted as sent ones would be.
    m_budget.Unqueue(held, count);
    return 0;
}

LinkMessage CLinkPoster::CopyOf(std::string_view message, const HostPost& post)
{
    WorkItemPtr item = TakeItemFor(message.size());
    if (!item)
        return nullptr;
    try {
        FillWorkItem(*item, 0, message.data(), static_cast<int>(message.size()));
        return Make(std::move(item), post, &m_pool, &m_budget);
    } catch (const std::bad_alloc&) {
        LOG_ERROR("message of %zu bytes dropped: out of memory", message.size());
        return nullptr;
    }
}

LinkMessage CLinkPoster::ValueOf(WorkItemPtr&& buffer, const HostPost& post)
{
    try {
        return Make(std::move(buffer), post, &m_pool, &m_budget);
    } catch (const std::bad_alloc&) {
        LOG_ERROR("message of %zu bytes dropped: out of memory", buffer ? buffer->bytes.size() : 0);
        return nullptr;
    }
}

int CLinkPoster::QueueOne(int target, WorkItemPtr buffer, const HostPost& post, std::int64_t counted)
{
    if (!CQueuedMessage::OwnsItsWord(post)) {
        CLinkQueue::Posted posted(target, MakeQueued(std::move(buffer), post, counted));
        return posted.message ? Queue(std::span<CLinkQueue::Posted>(&posted, 1)) : 0;
    }
    m_budget.Recount(counted, CQueuedMessage::HeldIn(*buffer));
    try {
        if (m_queue.PushOne(target, std::move(buffer), post, &m_pool, &m_budget))
            return 1;
    } catch (const std::bad_alloc&) {
        LOG_ERROR("message to slot %d dropped: out of memory", target);
    }
    // Not queued, its buffer still here.
    CLinkQueue::Posted posted(target, std::move(buffer), post, &m_pool, &m_budget);
    Unqueue(std::span<CLinkQueue::Posted>(&posted, 1));
    return 0;
}

LinkMessage CLinkPoster::MakeQueued(WorkItemPtr buffer, const HostPost& post, std::int64_t counted,
                                    int entries)
{
    LinkMessage message;
    try {
        message = Make(std::move(buffer), post, &m_pool, &m_budget);
    } catch (const std::bad_alloc&) {
        m_budget.Unqueue(counted, entries);
        LOG_ERROR("message dropped: out of memory");
        return nullptr;
    }
    Queued(*message, counted, entries);
    return message;
}

void CLinkPoster::Queued(const CLinkMessage& message, std::int64_t counted, int entries)
{
    // Counted in the queued part as it holds: the send thread uncounts that.
    message.Holding().queued = entries;
    m_budget.Recount(counted, message.Held());
}

void CLinkPoster::TrimKept(std::size_t bytes)
{
    for (std::size_t n = m_pool.Count(); n > 0 && m_pool.KeptBytes() > bytes; --n)
        m_pool.Take().reset();
    m_pool.Settle();
}

bool CLinkPoster::Reserve(std::int64_t bytes, int items)
{
    if (m_budget.Reserve(bytes, items))
        return true;
    if (m_pool.LentBytes() == 0)
        return false;
    // The kept buffers past their own bound give the queue its room back.
    TrimKept(kKeptBytes);
    return m_budget.Reserve(bytes, items);
}

bool CLinkPoster::Admit(std::int64_t held, int target, std::string_view message, const HostPost& post)
{
    if (Reserve(held, 1))
        return true;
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
    const int count = static_cast<int>(posted.size());
    bool queued = false;
    try {
        queued = m_queue.Push(posted);
    } catch (const std::bad_alloc&) {
        LOG_ERROR("%d messages dropped: out of memory", count);
    }
    if (queued)
        return count;
    Unqueue(posted);
    return 0;
}

void CLinkPoster::Unqueue(std::span<CLinkQueue::Posted> posted)
{
    // Not sent: each entry uncounted as a sent one would be.
    for (auto& one : posted) {
        m_budget.SentAll(std::span<const CQueuedMessage>(&one.message, 1));
        one.message = {};
    }
}
