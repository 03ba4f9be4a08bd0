/*
 * Keeps returned work items and their buffers for reuse, within limits on item count and memory,
 * and borrows room past the memory limit. Give and GiveAll add to the given side; Take and TakeAll
 * draw from the taken side, which swaps lists with the given side once it has run out. Byte totals
 * count buffer capacities, not contents. The taker publishes its share in atomics, so givers check
 * the limits under their own lock alone. Code needing both locks takes the taker's first or both
 * at once through scoped_lock.
 */
#include "foundation/thread/CWorkItemPool.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>

CWorkItemPool::CWorkItemPool(std::size_t maxItems, std::size_t maxItemBytes, std::size_t maxTotalBytes,
                             IPoolLender* lender, std::size_t maxLentBytes)
    : m_maxItems(maxItems), m_maxItemBytes(maxItemBytes), m_maxTotalBytes(maxTotalBytes), m_lender(lender),
      m_maxLentBytes(lender != nullptr ? maxLentBytes : 0)
{}

CWorkItemPool::~CWorkItemPool()
{
    // A nonzero loan implies a lender: without one m_maxLentBytes is 0 and KeepLocked never raises
    // the loan.
    if (const std::size_t lent = m_lentBytes.exchange(0); lent != 0)
        m_lender->Repay(lent);
}

WorkItemPtr CWorkItemPool::Take(std::size_t wanted, std::size_t most)
{
    WorkItemPtr item;
    TakeAll(std::span<WorkItemPtr>(&item, 1), wanted, most); // null when the memory cannot be had
    return item;
}

bool CWorkItemPool::TakeAll(std::span<WorkItemPtr> out, std::size_t wanted, std::size_t most)
{
    std::size_t filled = 0;
    {
        std::lock_guard lock(m_taken.mutex);
        for (; filled < out.size(); ++filled) {
            out[filled] = TakeLocked(wanted, most);
            if (!out[filled])
                break;
        }
    }
    if (most != kAnyRoom) {
        // Freed outside the lock.
        for (std::size_t i = 0; i < filled; ++i) {
            const std::size_t room = out[i]->bytes.capacity();
            if (room < wanted || room > most)
                std::string().swap(out[i]->bytes);
        }
    }
    try {
        // Only slots the pool could not fill get new items, which come without `wanted` bytes
        // reserved.
        for (; filled < out.size(); ++filled)
            out[filled] = std::make_unique<WorkItem>();
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

WorkItemPtr CWorkItemPool::TakeLocked(std::size_t wanted, std::size_t most)
{
    auto& items = m_taken.items;
    // Slots before m_next are nulls already taken, so equality means this side is empty.
    if (m_next == items.size()) {
        std::lock_guard lock(m_given.mutex);
        if (m_given.items.empty())
            return nullptr;
        // The given side gets the emptied list's memory for what comes back next.
        items.clear();
        m_next = 0;
        items.swap(m_given.items);
        std::swap(m_taken.bytes, m_given.bytes);
        PublishTaken();
    }
    const std::size_t end = std::min(items.size(), m_next + kSearched);
    for (std::size_t i = m_next; i < end; ++i)
        if (const std::size_t room = items[i]->bytes.capacity(); room >= wanted && room <= most) {
            // The passed-over item trades places: with m_next 0 and a fit at 2, item 0 moves to
            // slot 2 and stays available.
            std::swap(items[i], items[m_next]);
            break;
        }
    WorkItemPtr item = std::move(items[m_next++]);
    m_taken.bytes -= item->bytes.capacity();
    PublishTaken();
    return item;
}

void CWorkItemPool::PublishTaken()
{
    // Relaxed order is enough: raises happen under the given lock, which givers also hold, and a
    // drop seen late only overcounts.
    m_takenItems.store(m_taken.items.size() - m_next, std::memory_order_relaxed);
    m_takenBytes.store(m_taken.bytes, std::memory_order_relaxed);
}

void CWorkItemPool::Give(WorkItemPtr item)
{
    if (!item)
        return;
    std::unique_lock lock(m_given.mutex);
    if (KeepLocked(item))
        return;
    lock.unlock(); // a refused item is freed outside the lock
}

void CWorkItemPool::GiveAll(std::vector<WorkItemPtr>& items)
{
    {
        std::lock_guard lock(m_given.mutex);
        for (auto& item : items)
            if (item)
                KeepLocked(item);
    }
    items.clear(); // frees the refused ones, outside the lock
}

bool CWorkItemPool::KeepLocked(WorkItemPtr& item)
{
    // The taker's side only shrinks while this lock is held, so its counts,
    // read once here, may be high but are never low.
    const std::size_t items = m_given.items.size() + m_takenItems.load(std::memory_order_relaxed);
    const std::size_t total = m_given.bytes + m_takenBytes.load(std::memory_order_relaxed);
    const std::size_t bytes = item->bytes.capacity();
    if (bytes > m_maxItemBytes || items >= m_maxItems)
        return false;
    const std::size_t lent = m_lentBytes.load(std::memory_order_relaxed);
    if (total + bytes > m_maxTotalBytes + lent) {
        // Past the bound: the loan grows by a step (within its most), asked
        // for before the item is kept.
        const std::size_t needed = total + bytes - m_maxTotalBytes - lent;
        // With 20 KiB needed, nothing lent and a most of 100 KiB, the step is 100 KiB rather than
        // the full 256.
        const std::size_t step = std::min(std::max(needed, kLoanStep), m_maxLentBytes - lent);
        // Without a lender the most is 0, so the first test refuses before m_lender is used.
        if (lent + needed > m_maxLentBytes || !m_lender->Lend(step))
            return false;
        // The loan stays raised even when the append below fails; Settle or the destructor repays
        // it.
        m_lentBytes.store(lent + step, std::memory_order_relaxed);
    }
    try {
        m_given.items.push_back(std::move(item));
    } catch (const std::bad_alloc&) {
        return false;
    }
    WorkItem& kept = *m_given.items.back();
    kept.type = 0;
    // Clearing keeps the capacity, so the bytes counted below still match the buffer.
    kept.bytes.clear();
    m_given.bytes += bytes;
    return true;
}

void CWorkItemPool::Settle()
{
    if (m_lentBytes.load(std::memory_order_relaxed) == 0)
        return;
    std::size_t repaid = 0;
    {
        std::scoped_lock lock(m_taken.mutex, m_given.mutex);
        const std::size_t total = m_taken.bytes + m_given.bytes;
        // With a bound of 1000, a total of 1100 and 256 lent, 100 is still needed and 156 goes
        // back.
        const std::size_t needed = total > m_maxTotalBytes ? total - m_maxTotalBytes : 0;
        const std::size_t lent = m_lentBytes.load(std::memory_order_relaxed);
        if (lent <= needed)
            return;
        repaid = lent - needed;
        m_lentBytes.store(needed, std::memory_order_relaxed);
    }
    m_lender->Repay(repaid);
}

std::size_t CWorkItemPool::Count() const
{
    std::scoped_lock lock(m_taken.mutex, m_given.mutex);
    return m_taken.items.size() - m_next + m_given.items.size();
}

std::size_t CWorkItemPool::KeptBytes() const
{
    std::scoped_lock lock(m_taken.mutex, m_given.mutex);
    return m_taken.bytes + m_given.bytes;
}
