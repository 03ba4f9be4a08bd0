// CLinkPoster: the posters' side of the link's sending half. A message is
// copied into a kept buffer (or its own buffer taken on, the caller getting a
// kept one back), admitted to the link's budget and queued for the send
// thread; the send thread hands the buffers back for later messages, kept
// within a cap. Any thread.
#pragma once

#include "foundation/thread/CWorkItemPool.h"
#include "hostlink/CLinkBudget.h"
#include "hostlink/HostPost.h"
#include "hostlink/LinkBounds.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class CDataThread;

class CLinkPoster : private LinkBounds
{
public:
    // Told of each message the budget refused (counted and logged by it): the
    // sender notes what it costs its target.
    using RefusedNote = std::function<void(int target, std::string_view message, const HostPost& post)>;
    // `sendThread` takes the queued messages; it and `budget` outlive the poster.
    CLinkPoster(CLinkBudget& budget, CDataThread& sendThread, RefusedNote refused);
    CLinkPoster(const CLinkPoster&) = delete;
    CLinkPoster& operator=(const CLinkPoster&) = delete;

    // Queues a copy of `message` for `target`: 1, or 0 (told) when the bounds
    // have no room for it, its memory cannot be had or the send thread refuses it.
    int QueueCopy(int target, std::string_view message, const HostPost& post);
    // Queues `bytes`, its buffer taken on when it holds at most RoomFor its
    // length (the caller gets a kept buffer back, empty), else copied (and
    // cleared once queued): 1 or 0 as QueueCopy.
    int QueueOwned(int target, std::string& bytes, const HostPost& post);
    // Queues the messages together, their buffers taken on, when each holds
    // at most RoomFor its length, they are at most kMaxBatch and fit the
    // bounds together: their count, or 0. -1 (nothing done) when not so.
    // `kinds`: one for each message, or none (each kOther).
    int QueueAll(int target, std::span<std::string> messages, std::span<const HostPostKind> kinds);
    // A copy of `message` for `target` in a kept buffer, admitted to the
    // queue's bounds and counted for the memory it holds; null (told) when not.
    WorkItemPtr CopyIn(int target, std::string_view message, const HostPost& post);
    // A copy of a message for a stalled peer's outbox, counted as waiting;
    // null when the bounds of what waits have no room (`full` set: the
    // caller tells) or its memory cannot be had (told). `kept`: the peer
    // holds its start, it waits whatever the bounds.
    WorkItemPtr CopyToWait(std::string_view message, const HostPost& post, bool& full, bool kept = false);
    // Marks `item` with the poster's word: its kind, and for an answer its
    // request as a log line shows it (RequestNote) in the note.
    static void Mark(WorkItem& item, const HostPost& post);
    // An answer's request as the line of its loss shows it: bounded, escaped.
    static std::string RequestNote(std::string_view request);

    // The messages' memory, handed back by the send thread for later messages.
    CWorkItemPool& Pool() { return m_pool; }
    void GiveBack(std::vector<WorkItemPtr>& items);
    // Gives the kept buffers back to the system, those kept longest first, to `bytes`.
    void TrimKept(std::size_t bytes);
    std::size_t KeptBuffers() const { return m_pool.Count(); }
    std::size_t KeptBufferBytes() const { return m_pool.KeptBytes(); }

private:
    // Whether a message whose buffer holds `held` bytes fits the bounds:
    // counted as held when it does, told as refused when not.
    bool Admit(std::int64_t held, int target, std::string_view message, const HostPost& post);
    // The copy of CopyIn and CopyToWait, counted in `part` (`kept`: whatever its bounds).
    WorkItemPtr Copy(std::string_view message, const HostPost& post, CLinkBudget::Part part, int target,
                     bool& full, bool kept = false);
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
    // Queues items the bounds admitted, in order: their count, or 0
    // (uncounted, the items left in the span) when the send thread refuses them.
    int Queue(std::span<WorkItemPtr> items);

    CLinkBudget& m_budget;
    CDataThread& m_sendThread;
    const RefusedNote m_refused;
    CWorkItemPool m_pool{kKeptItems, kKeptItemBytes, kKeptBytes};
};
