// CLinkQueue: the messages posted for the send thread and not yet sent, in
// the order posted, each entry with its target. Posts append under one lock
// (Push, the one way in) and wake the send thread, which takes everything
// posted at once and sends it a batch at a time (CLinkBatch): a run of
// entries for one target, up to kBatchItems and kBatchBytes. Bounded by the
// budget's queued part (kMaxQueuedBytes, kMaxQueuedItems), which the poster
// (CLinkPoster) admits a post to before it comes here and the send thread
// uncounts once a batch is sent.
//
// Most entries are a message of their own: its buffer and its poster's word
// kept in the entry itself, so that a steady stream of records makes no
// shared value. A message for several targets, or whose word keeps more than
// its kind and stock (a frame of many stocks, an answer), is a shared value
// (CLinkMessage) from the start; one of its own becomes one only when an
// outbox is to keep it (CLinkBatch::Share). No code outside the queue and
// its batch sees an entry.
#pragma once

#include "foundation/core/CMutex.h"
#include "foundation/core/ThreadAnnotations.h"
#include "hostlink/link/LinkMessage.h"
#include "hostlink/wire/HostPost.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

class CDataThread;
class CLinkMemory;
class CWorkItemPool;

// A batch of queued messages the send thread took, each read by its index:
// its bytes and its poster's word. The send thread's own.
class CLinkBatch
{
public:
    CLinkBatch();
    ~CLinkBatch();
    CLinkBatch(const CLinkBatch&) = delete;
    CLinkBatch& operator=(const CLinkBatch&) = delete;

    // The target of every entry (a batch of the rest at a stop mixes them).
    int Target() const { return m_target; }
    std::size_t Size() const { return m_entries.size(); }
    bool Empty() const { return m_entries.empty(); }
    std::string_view Bytes(std::size_t i) const { return m_views[i]; }
    HostPost Post(std::size_t i) const;
    // The messages' bytes from `from` on, for a write.
    std::span<const std::string_view> Views(std::size_t from) const
    {
        return std::span<const std::string_view>(m_views).subspan(from);
    }
    // The shared value of message `i`, made from a message of its own (the
    // one place a queued message becomes a value: it takes the buffer and
    // the word, and the entry holds the value from then on). Null, the
    // message as it was, when its memory cannot be had.
    LinkMessage Share(std::size_t i, CLinkMemory& memory);
    // Each message's value (null for one of its own) and the memory it
    // holds, in order: what the budget uncounts when the batch was sent.
    template <class Each> void ForEach(Each&& each) const;
    // Lets every message go: the buffers of messages of their own back to
    // `pool` at once (one lock), the values to their other holders.
    void Release(CWorkItemPool& pool);

private:
    friend class CLinkQueue;

    // One entry: a message for one target.
    class Entry
    {
    public:
        Entry(int target, LinkMessage value) noexcept : m_value(std::move(value)), m_target(target) {}
        // A message of its own (its word its kind and at most one stock).
        Entry(int target, WorkItemPtr buffer, CWorkItemPool* pool, const HostPost& post) noexcept;
        Entry(Entry&& other) noexcept = default;
        Entry& operator=(Entry&& other) noexcept = default;
        ~Entry();

        int Target() const { return m_target; }
        std::string_view Bytes() const
        {
            return m_value ? m_value->Bytes() : std::string_view(m_buffer->bytes);
        }
        HostPost Post() const
        {
            return m_value ? m_value->Post() : HostPost{m_kind, {}, {m_scope, m_stream, m_code, {}}};
        }
        std::int64_t Held() const;

        LinkMessage m_value;
        // A message of its own:
        WorkItemPtr m_buffer;
        CWorkItemPool* m_pool = nullptr;
        QuoteStream m_stream;
        std::int32_t m_code = 0;
        int m_target;
        HostPostKind m_kind = HostPostKind::kOther;
        HostQuote::Scope m_scope = HostQuote::Scope::kNone;
    };

    // Fills the views from the entries.
    void Viewed();

    std::vector<Entry> m_entries;
    std::vector<std::string_view> m_views;
    std::vector<WorkItemPtr> m_buffers; // Release's: the buffers that go back
    int m_target = kEveryPeer;
};

class CLinkQueue
{
public:
    // The item type that only wakes the send thread (it carries no message).
    static constexpr int kWakeOnly = -2;
    // Bounds of one batch: items and bytes (the message that crosses it still goes).
    static constexpr std::size_t kBatchItems = 512;
    static constexpr std::size_t kBatchBytes = 1u << 20;

    // Whether a message of `post` may be queued as one of its own: its word
    // is its kind and at most one stock (not a frame of many stocks, nor an
    // answer).
    static bool OwnsItsWord(const HostPost& post)
    {
        return post.kind != HostPostKind::kAnswer && post.quote.scope != HostQuote::Scope::kStocks;
    }

    // `sendThread` takes the queued messages; it outlives the queue.
    explicit CLinkQueue(CDataThread& sendThread);
    CLinkQueue(const CLinkQueue&) = delete;
    CLinkQueue& operator=(const CLinkQueue&) = delete;

    // The one way in: appends `count` entries made in their place, in order,
    // by `make(emplace)`, which calls `emplace(target, value)` or
    // `emplace(target, buffer, pool, post)` (a message of its own) once for
    // each and never throws, and wakes the send thread (once for them all).
    // False, nothing made, when the send thread does not run; std::bad_alloc
    // (nothing made) when the list cannot grow. Any thread.
    template <class Make> bool Push(std::size_t count, Make&& make) TP_EXCLUDES(m_mutex);

    // ---- the send thread's ----
    // The next batch in `batch` (emptied first); false when nothing is
    // queued. A batch never waits for more messages.
    bool NextBatch(CLinkBatch& batch) TP_EXCLUDES(m_mutex);
    // Everything queued and not sent (a stop) in `rest`, one entry for each target.
    void TakeRest(CLinkBatch& rest) TP_EXCLUDES(m_mutex);
    // The link drained after a backlog: the lists give back the memory it
    // grew them to (a backlog of tiny messages, 80 B an entry, takes
    // megabytes), keeping a batch's room.
    void GiveBackRoom() TP_EXCLUDES(m_mutex);

private:
    using Entry = CLinkBatch::Entry;

    // Makes an entry in its place at the end of a list whose room was
    // reserved (Push): never throws.
    struct CEmplace
    {
        std::vector<Entry>& list;
        template <class... Args> void operator()(Args&&... args) const noexcept
        {
            static_assert(std::is_nothrow_constructible_v<Entry, Args...>,
                          "made in its place, or not at all");
            list.emplace_back(std::forward<Args>(args)...);
        }
    };

    // Sees that the send thread comes for what is appended next: false when
    // it does not run.
    bool WakeLocked() TP_REQUIRES(m_mutex);
    // Room for `count` more entries (all or none of them go in), grown by doubling.
    void ReserveLocked(std::size_t count) TP_REQUIRES(m_mutex);

    CDataThread& m_sendThread;
    CMutex m_mutex;
    // Bounded by the budget's queued part: a post beyond it is refused
    // before it comes here.
    std::vector<Entry> m_posted TP_GUARDED_BY(m_mutex);
    // A wake-up is queued for the send thread since it last took m_posted:
    // its take finds what is appended meanwhile, which needs no other.
    bool m_wakeQueued TP_GUARDED_BY(m_mutex) = false;
    // The send thread's own: what it took off m_posted, and how far it sent it.
    std::vector<Entry> m_taken;
    std::size_t m_next = 0;
};

template <class Each> void CLinkBatch::ForEach(Each&& each) const
{
    for (const Entry& entry : m_entries)
        each(entry.m_value.get(), entry.Held());
}

inline void CLinkQueue::ReserveLocked(std::size_t count)
{
    // Grown by doubling: a burst of posts one at a time copies the list a
    // few times, not once for each post.
    if (const std::size_t needed = m_posted.size() + count; needed > m_posted.capacity())
        m_posted.reserve(std::max(needed, 2 * m_posted.capacity()));
}

template <class Make> bool CLinkQueue::Push(std::size_t count, Make&& make)
{
    CMutexLock lock(m_mutex);
    if (!WakeLocked())
        return false;
    ReserveLocked(count);
    const CEmplace emplace{m_posted};
    static_assert(noexcept(make(emplace)), "all of them go in, or none");
    make(emplace);
    return true;
}
