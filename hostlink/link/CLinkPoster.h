// CLinkPoster: the posters' side of the link's sending half. A message goes
// in a kept buffer (a copy of its bytes, or its own buffer taken on, the
// caller getting a kept one back), is admitted to the link's budget and
// queued for the send thread (CLinkQueue): as a message of its own for one
// target, or a shared value (CLinkMessage) where its word or its targets ask
// for one. A message's buffer comes back to the kept buffers, kept within a
// cap, once its last holder lets it go. Any thread.
#pragma once

#include "foundation/thread/CWorkItemPool.h"
#include "hostlink/link/CLinkBudget.h"
#include "hostlink/link/CLinkQueue.h"
#include "hostlink/link/CMessageShells.h"
#include "hostlink/link/LinkBounds.h"
#include "hostlink/link/LinkMessage.h"
#include "hostlink/wire/HostPost.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

class CLinkPoster : private LinkBounds
{
public:
    // Told of each message the budget refused (counted and logged by it): the
    // sender notes what it costs its target.
    using RefusedNote = std::function<void(int target, std::string_view message, const HostPost& post)>;
    // `budget` and `queue` outlive the poster.
    CLinkPoster(CLinkBudget& budget, CLinkQueue& queue, RefusedNote refused);
    CLinkPoster(const CLinkPoster&) = delete;
    CLinkPoster& operator=(const CLinkPoster&) = delete;

    // Queues a copy of `message` for `target`: 1, or 0 (told) when the bounds
    // have no room for it, its memory cannot be had or the send thread does
    // not run.
    int QueueCopy(int target, std::string_view message, const HostPost& post);
    // Queues one copy of `message` for each of `targets` (distinct slots), held once:
    // their count, or 0 as QueueCopy.
    int QueueCopyFor(std::span<const int> targets, std::string_view message, const HostPost& post);
    // Queues `bytes`, its buffer taken on when it holds at most RoomFor its
    // length (the caller gets a kept buffer back, empty), else copied (and
    // cleared once queued): 1 or 0 as QueueCopy.
    int QueueOwned(int target, std::string& bytes, const HostPost& post);
    // Queues a message whose bytes its poster keeps too, without a copy: 1
    // or 0 as QueueCopy.
    int QueueShared(int target, std::shared_ptr<const std::string> bytes, const HostPost& post);
    // Queues the messages together, each with its word, their buffers taken
    // on, when each holds at most RoomFor its length, they are at most
    // kMaxBatch and fit the bounds together: their count, or 0. -1 (nothing
    // done) when not so.
    int QueueAll(int target, std::span<OwnedPost> messages);
    // A copy of `message` that the link owns (one borrowed from its poster
    // that is to wait), not counted: whoever keeps it counts it. Null when
    // its memory cannot be had (told).
    LinkMessage CopyOf(std::string_view message, const HostPost& post);
    // The shared value of a queued message of its own, in `buffer` (taken
    // only when it is made: CQueuedMessage::Share). Null when its memory
    // cannot be had (told).
    LinkMessage ValueOf(WorkItemPtr&& buffer, const HostPost& post);

    // The messages' memory, kept for later messages.
    CWorkItemPool& Pool() { return m_pool; }
    CMessageShells& Shells() { return m_shells; }
    // Gives the kept buffers back to the system, those kept longest first, to `bytes`.
    void TrimKept(std::size_t bytes);
    std::size_t KeptBuffers() const { return m_pool.Count(); }
    std::size_t KeptBufferBytes() const { return m_pool.KeptBytes(); }

private:
    // Whether a message whose buffer holds `held` bytes fits the bounds:
    // counted as held when it does, told as refused when not.
    bool Admit(std::int64_t held, int target, std::string_view message, const HostPost& post);
    // A kept buffer for a message of `length` bytes, its memory between
    // `length` and RoomFor(length) or none; null when none can be had.
    WorkItemPtr TakeItemFor(std::size_t length);
    // What an item from TakeItemFor holds once filled with `length` bytes,
    // as far as can be known before (counted so; the budget's Recount follows
    // the fill).
    static std::int64_t HeldOnceFilled(const WorkItem& item, std::size_t length)
    {
        return static_cast<std::int64_t>(std::max(item.bytes.capacity(), length));
    }
    // The message in `buffer`, its buffer back to the pool at its end, to be
    // queued `entries` times: counted (`counted` so far) as it holds. Null
    // (told, uncounted) when its memory cannot be had.
    LinkMessage MakeQueued(WorkItemPtr buffer, const HostPost& post, std::int64_t counted, int entries = 1);
    // Queues the message in `buffer` for one target, admitted as `counted`:
    // one of its own made where the queue keeps it when its word allows
    // (CQueuedMessage::OwnsItsWord), else a shared value (MakeQueued). 1, or
    // 0 when it is not queued (uncounted then, as Queue does).
    int QueueOne(int target, WorkItemPtr buffer, const HostPost& post, std::int64_t counted);
    void Queued(const CLinkMessage& message, std::int64_t counted, int entries = 1);
    // A message made in one of the kept blocks (std::bad_alloc when the
    // memory cannot be had).
    template <class... Args> LinkMessage Make(Args&&... args)
    {
        return std::allocate_shared<const CLinkMessage>(CMessageShells::Allocator<CLinkMessage>(&m_shells),
                                                        std::forward<Args>(args)...);
    }
    // Counts messages as queued when the bounds admit them (Reserve), the
    // kept buffers first giving back the queue's room they were lent when
    // it is needed: false (nothing counted) when not.
    bool Reserve(std::int64_t bytes, int items);
    // Queues messages the bounds admitted, in order: their count, or 0
    // (uncounted, dropped) when the send thread does not run.
    int Queue(std::span<CLinkQueue::Posted> posted);
    // Lets go of messages the queue did not take, uncounted as sent ones.
    void Unqueue(std::span<CLinkQueue::Posted> posted);

    CLinkBudget& m_budget;
    CLinkQueue& m_queue;
    const RefusedNote m_refused;
    // The messages' values; every message the poster made is gone before it is.
    CMessageShells m_shells;
    // Bounded: kKeptItems buffers, none above kKeptItemBytes, kKeptBytes in
    // all and up to kKeptLentBytes more that the queue's room lends (the
    // budget counts them there); a buffer beyond them is freed.
    CWorkItemPool m_pool{kKeptItems, kKeptItemBytes, kKeptBytes, &m_budget, kKeptLentBytes};
};
