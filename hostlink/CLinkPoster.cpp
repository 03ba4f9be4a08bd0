#include "hostlink/CLinkPoster.h"

#include "foundation/log/Log.h"
#include "foundation/log/LogHead.h"
#include "foundation/thread/CDataThread.h"
#include "hostlink/CPeerOutbox.h"

#include <array>
#include <limits>
#include <new>
#include <utility>

CLinkPoster::CLinkPoster(CLinkBudget& budget, CDataThread& sendThread, RefusedNote refused)
    : m_budget(budget), m_sendThread(sendThread), m_refused(std::move(refused))
{}

namespace {

// The most bytes of an answer's request kept with it for the line of its loss.
constexpr std::size_t kRequestNoteBytes = 96;

} // namespace

void CLinkPoster::Mark(WorkItem& item, const HostPost& post)
{
    item.kind = static_cast<std::uint8_t>(post.kind);
    if (post.kind == HostPostKind::kAnswer)
        item.note = RequestNote(post.request);
    else if (!item.note.empty())
        std::string().swap(item.note);
}

std::string CLinkPoster::RequestNote(std::string_view request)
{
    return LogHead(request, kRequestNoteBytes);
}

void CLinkPoster::GiveBack(std::vector<WorkItemPtr>& items)
{
    for (auto& item : items)
        if (!item->note.empty())
            std::string().swap(item->note);
    m_pool.GiveAll(items);
}

int CLinkPoster::QueueCopy(int target, std::string_view message, const HostPost& post)
{
    WorkItemPtr item = CopyIn(target, message, post);
    if (!item)
        return 0;
    return Queue(std::span<WorkItemPtr>(&item, 1));
}

int CLinkPoster::QueueOwned(int target, std::string& bytes, const HostPost& post)
{
    if (bytes.capacity() > RoomFor(bytes.size())) {
        // Its buffer stays with the caller, for its next message.
        const int queued = QueueCopy(target, bytes, post);
        if (queued != 0)
            bytes.clear();
        return queued;
    }
    WorkItemPtr item = TakeItemFor(bytes.size()); // memory for a message like this one
    if (!item)
        return 0;
    if (!Admit(static_cast<std::int64_t>(bytes.capacity()), target, bytes, post)) {
        m_pool.Give(std::move(item));
        return 0;
    }
    item->type = target;
    Mark(*item, post);
    item->bytes.swap(bytes); // the caller keeps the item's memory for its next message
    return Queue(std::span<WorkItemPtr>(&item, 1));
}

int CLinkPoster::QueueAll(int target, std::span<std::string> messages, std::span<const HostPostKind> kinds)
{
    if (!kinds.empty() && kinds.size() != messages.size())
        return -1;
    constexpr std::size_t kMaxBytes = static_cast<std::size_t>(std::numeric_limits<int>::max());
    std::size_t held = 0, largest = 0;
    bool fit = true; // every buffer is taken on with its message
    for (const auto& message : messages) {
        if (message.size() > kMaxBytes)
            return 0;
        held += message.capacity();
        largest = std::max(largest, message.size());
        fit = fit && message.capacity() <= RoomFor(message.size());
    }
    const int count = static_cast<int>(messages.size());
    if (messages.size() > kMaxBatch || !fit || !m_budget.Reserve(static_cast<std::int64_t>(held), count))
        return -1;
    std::array<WorkItemPtr, kMaxBatch> store;
    const std::span<WorkItemPtr> items(store.data(), messages.size());
    if (!m_pool.TakeAll(items, largest)) {
        m_budget.Unqueue(static_cast<std::int64_t>(held), count);
        return 0;
    }
    for (std::size_t i = 0; i < messages.size(); ++i) {
        items[i]->type = target;
        Mark(*items[i], {kinds.empty() ? HostPostKind::kOther : kinds[i], {}});
        items[i]->bytes.swap(messages[i]); // the caller keeps the item's memory for its next message
    }
    return Queue(items);
}

WorkItemPtr CLinkPoster::CopyIn(int target, std::string_view message, const HostPost& post)
{
    bool full = false;
    return Copy(message, post, CLinkBudget::Part::kQueued, target, full);
}

WorkItemPtr CLinkPoster::CopyToWait(std::string_view message, const HostPost& post, bool& full, bool kept)
{
    return Copy(message, post, CLinkBudget::Part::kWaiting, -1, full, kept);
}

WorkItemPtr CLinkPoster::Copy(std::string_view message, const HostPost& post, CLinkBudget::Part part,
                              int target, bool& full, bool kept)
{
    full = false;
    WorkItemPtr item = TakeItemFor(message.size());
    if (!item)
        return nullptr;
    const std::int64_t held = HeldOnceFilled(*item, message.size());
    bool admitted = true;
    if (kept)
        m_budget.Count(held, 1, part);
    else
        admitted = part == CLinkBudget::Part::kQueued ? Admit(held, target, message, post)
                                                      : m_budget.Reserve(held, 1, part);
    if (!admitted) {
        full = true;
        m_pool.Give(std::move(item));
        return nullptr;
    }
    try {
        FillWorkItem(*item, target, message.data(), static_cast<int>(message.size()));
        Mark(*item, post);
    } catch (const std::bad_alloc&) {
        if (part == CLinkBudget::Part::kQueued)
            m_budget.Unqueue(held, 1);
        else
            m_budget.Unwait(held, 1);
        LOG_ERROR("message of %zu bytes dropped: out of memory", message.size());
        return nullptr;
    }
    m_budget.Recount(held, CPeerOutbox::HeldBy(*item), part);
    return item;
}

void CLinkPoster::TrimKept(std::size_t bytes)
{
    for (std::size_t n = m_pool.Count(); n > 0 && m_pool.KeptBytes() > bytes; --n)
        m_pool.Take().reset();
}

bool CLinkPoster::Admit(std::int64_t held, int target, std::string_view message, const HostPost& post)
{
    if (m_budget.Reserve(held, 1))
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

int CLinkPoster::Queue(std::span<WorkItemPtr> items)
{
    std::int64_t bytes = 0;
    for (const auto& item : items)
        bytes += CPeerOutbox::HeldBy(*item);
    const int count = static_cast<int>(items.size());
    if (m_sendThread.PostItems(items) == 0) {
        m_budget.Unqueue(bytes, count);
        return 0;
    }
    return count;
}
