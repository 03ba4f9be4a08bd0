// A bounded free list of work items whose memory serves again: a queue's owner
// takes its items here and gives them back once handled, so that a steady
// stream of messages needs no fresh memory. Any thread.
//
// Givers and takers keep to lists of their own: items given back wait on the
// given side, and a take that finds its own side empty moves them all over at
// once. A thread posting message after message and a thread handing back
// what it sent thus meet once per run of items, not at every item.
//
// Items serve again in the order they came back: the one given back longest
// ago has most likely left the caches of the thread that handled it, and a
// taker writing into it does not have to claim it back from that thread's core
// line by line, as it would the memory just handed back.
#pragma once

#include "foundation/thread/IPoolLender.h"
#include "foundation/thread/WorkItem.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <span>
#include <vector>

class CWorkItemPool
{
public:
    // Keeps at most `maxItems` items, none with more than `maxItemBytes` of
    // memory, and at most `maxTotalBytes` of memory in all; past that, up to
    // `maxLentBytes` more while `lender` (null: none) lends them.
    CWorkItemPool(std::size_t maxItems, std::size_t maxItemBytes, std::size_t maxTotalBytes,
                  IPoolLender* lender = nullptr, std::size_t maxLentBytes = 0);
    // Repays what is lent.
    ~CWorkItemPool();
    CWorkItemPool(const CWorkItemPool&) = delete;
    CWorkItemPool& operator=(const CWorkItemPool&) = delete;

    // Any amount of memory will do (Take's `most`).
    static constexpr std::size_t kAnyRoom = static_cast<std::size_t>(-1);

    // The item given back longest ago (type 0, no bytes, its memory kept) or
    // a new one; null when the memory cannot be had. With `wanted`, the first
    // of the next few items whose memory holds that many bytes, and no more
    // than `most`, is preferred (a sender of big messages gets big memory
    // back). With `most`, an item whose memory is outside that comes without
    // it: a small message never keeps a large buffer, a large one never grows
    // a small one (to twice its size) instead of taking memory of its own size.
    WorkItemPtr Take(std::size_t wanted = 0, std::size_t most = kAnyRoom);
    // Take for each slot of `out`, under one lock; false when the memory for
    // a new item cannot be had (the slots filled so far keep their items).
    bool TakeAll(std::span<WorkItemPtr> out, std::size_t wanted = 0, std::size_t most = kAnyRoom);
    // Keeps the item for a later Take while the bounds allow; frees it otherwise.
    void Give(WorkItemPtr item);
    // Give for each item, under one lock; `items` ends empty.
    void GiveAll(std::vector<WorkItemPtr>& items);

    // Repays what the items kept no longer need of the loan (it is asked for
    // in steps, and takes leave the rest): after a batch given back, and
    // before the lender needs its room.
    void Settle();
    // What the lender lends now.
    std::size_t LentBytes() const { return m_lentBytes.load(std::memory_order_relaxed); }

    // Items kept and the memory of their bytes (for tests).
    std::size_t Count() const;
    std::size_t KeptBytes() const;

private:
    // How many of the next items Take looks through for enough memory.
    static constexpr std::size_t kSearched = 8;
    // What is asked of the lender at once past the bound: a run of items
    // given back meets it once, not for each item.
    static constexpr std::size_t kLoanStep = 256u << 10;

    // One side's items (in the order given back) and their memory, under its
    // own lock, on cache lines of its own.
    struct alignas(64) CSide
    {
        mutable std::mutex mutex;
        std::vector<WorkItemPtr> items;
        std::size_t bytes = 0;
    };

    // Takes an item off the taker's side (its lock held), moving the given
    // side over when it is empty; null when both are empty.
    WorkItemPtr TakeLocked(std::size_t wanted, std::size_t most);
    // Keeps the item on the given side when the bounds allow, or the lender
    // lends what it needs past them (its lock held); the item stays with the
    // caller otherwise.
    bool KeepLocked(WorkItemPtr& item);
    // The taker's side as the givers count it (its lock held).
    void PublishTaken();

    const std::size_t m_maxItems;
    const std::size_t m_maxItemBytes;
    const std::size_t m_maxTotalBytes;
    IPoolLender* const m_lender;
    const std::size_t m_maxLentBytes;
    CSide m_taken;
    std::size_t m_next = 0; // the taker's next item in m_taken.items (under its lock)
    CSide m_given;
    // What the taker's side holds, for the givers' bounds. Raised only while
    // both locks are held, so a giver never counts less than is there.
    alignas(64) std::atomic<std::size_t> m_takenItems{0};
    std::atomic<std::size_t> m_takenBytes{0};
    // What the lender lends: raised under the given side's lock, lowered
    // only under both (read alone, it may be high but is never low).
    std::atomic<std::size_t> m_lentBytes{0};
};
