// CLinkQueue: the messages posted for the send thread and not yet sent, in the
// order posted, each with its target. Posts append under one lock and wake the
// send thread, which takes everything posted at once and sends it a batch at a
// time: a run of messages for one target, up to kBatchItems and kBatchBytes.
// Its bound is the budget's queued part, counted by whoever posts
// (CLinkPoster) and uncounted by the send thread once a batch is done.
#pragma once

#include "foundation/core/CMutex.h"
#include "foundation/core/ThreadAnnotations.h"
#include "hostlink/link/LinkMessage.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

class CDataThread;

class CLinkQueue
{
public:
    // The item type that only wakes the send thread (it carries no message).
    static constexpr int kWakeOnly = -2;
    // Bounds of one batch: items and bytes (the message that crosses it still goes).
    static constexpr std::size_t kBatchItems = 512;
    static constexpr std::size_t kBatchBytes = 1u << 20;

    struct Posted
    {
        Posted() = default;
        // For `target`, its message made from `args` in its place.
        template <class... Args>
        explicit Posted(int target, Args&&... args) : target(target), message(std::forward<Args>(args)...)
        {}

        int target = kEveryPeer;
        CQueuedMessage message;
    };

    // `sendThread` takes the queued messages; it outlives the queue.
    explicit CLinkQueue(CDataThread& sendThread);
    CLinkQueue(const CLinkQueue&) = delete;
    CLinkQueue& operator=(const CLinkQueue&) = delete;

    // Appends the messages in order and wakes the send thread (once for
    // them all); false, nothing appended and the span as it was, when the
    // send thread does not run. Any thread.
    bool Push(std::span<Posted> posted) TP_EXCLUDES(m_mutex);
    // Appends `count` messages made in their place, in order, by
    // `make(i, emplace)`, which calls `emplace(target, args...)` once with
    // a target and what makes its message (it never throws), and wakes the
    // send thread as Push does: false, nothing made, when the send thread
    // does not run. Any thread.
    template <class Make> bool PushMade(std::size_t count, Make&& make) TP_EXCLUDES(m_mutex);
    // Appends one message for `target` made in its place from `args` (which
    // are left as they were when it is not: false, as Push) and wakes the
    // send thread as Push does. Any thread.
    template <class... Args> bool PushOne(int target, Args&&... args) TP_EXCLUDES(m_mutex);

    // ---- the send thread's ----
    // The next batch in `batch` (emptied first) and its `target`; false when
    // nothing is queued. A batch never waits for more messages.
    bool NextBatch(std::vector<CQueuedMessage>& batch, int& target) TP_EXCLUDES(m_mutex);
    // Everything queued and not sent (a stop), one entry for each target.
    std::vector<CQueuedMessage> TakeRest() TP_EXCLUDES(m_mutex);
    // The link drained after a backlog: the lists give back the memory it
    // grew them to (a backlog of tiny messages, 80 B an entry, takes
    // megabytes), keeping a batch's room.
    void GiveBackRoom() TP_EXCLUDES(m_mutex);

private:
    // Makes a message in its place at the end of a list whose room was
    // reserved (PushMade): never throws.
    struct CEmplace
    {
        std::vector<Posted>& list;
        template <class... Args> void operator()(int target, Args&&... args) const noexcept
        {
            list.emplace_back(target, std::forward<Args>(args)...);
        }
    };

    // Sees that the send thread comes for what is appended next: false when
    // it does not run.
    bool WakeLocked() TP_REQUIRES(m_mutex);
    // Room for `count` more posts (all or none of them go in), grown by doubling.
    void ReserveLocked(std::size_t count) TP_REQUIRES(m_mutex);

    CDataThread& m_sendThread;
    CMutex m_mutex;
    // Bounded by the budget's queued part (kMaxQueuedBytes, kMaxQueuedItems):
    // a post beyond it is refused before it comes here.
    std::vector<Posted> m_posted TP_GUARDED_BY(m_mutex);
    // A wake-up is queued for the send thread since it last took m_posted:
    // its take finds what is appended meanwhile, which needs no other.
    bool m_wakeQueued TP_GUARDED_BY(m_mutex) = false;
    // The send thread's own: what it took off m_posted, and how far it sent it.
    std::vector<Posted> m_taken;
    std::size_t m_next = 0;
};

template <class Make> bool CLinkQueue::PushMade(std::size_t count, Make&& make)
{
    CMutexLock lock(m_mutex);
    if (!WakeLocked())
        return false;
    ReserveLocked(count);
    const CEmplace emplace{m_posted};
    static_assert(noexcept(make(std::size_t{}, emplace)), "all of them go in, or none");
    for (std::size_t i = 0; i < count; ++i)
        make(i, emplace);
    return true;
}

template <class... Args> bool CLinkQueue::PushOne(int target, Args&&... args)
{
    static_assert(std::is_nothrow_constructible_v<CQueuedMessage, Args...>,
                  "made in its place, or not at all");
    CMutexLock lock(m_mutex);
    if (!WakeLocked())
        return false;
    ReserveLocked(1);
    m_posted.emplace_back(target, std::forward<Args>(args)...); // within the room reserved
    return true;
}
