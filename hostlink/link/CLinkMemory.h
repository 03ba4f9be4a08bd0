// CLinkMemory: the memory of the link's messages, and the one way a message
// value (CLinkMessage) is made. It keeps the buffers of sent messages for
// later ones (CWorkItemPool: kKeptItems buffers, none above kKeptItemBytes,
// kKeptBytes in all and up to kKeptLentBytes more that the budget lends out of
// the queue's room while the queue does not need it) and the blocks of message
// values (CMessageShells, link_values::kKeptValueBytes), so that a steady
// stream of messages asks the allocator for none. Any thread.
#pragma once

#include "foundation/thread/CWorkItemPool.h"
#include "hostlink/link/CMessageShells.h"
#include "hostlink/link/LinkMessage.h"

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

class IPoolLender;

namespace link_kept {

// The memory of sent messages the link keeps for later messages once they
// are gone: at most kKeptItems buffers, none above kKeptItemBytes, kKeptBytes
// in all.
inline constexpr std::size_t kKeptItems = 16384;
inline constexpr std::size_t kKeptItemBytes = 2u << 20;
inline constexpr std::size_t kKeptBytes = 2u << 20;
static_assert(kKeptItemBytes <= kKeptBytes, "the bound of one buffer within the bound of all");
// Past kKeptBytes the kept buffers hold up to this much more out of the
// queue's room while the queue does not need it (counted in its part: a post
// that finds no room gets it back first), so that a burst of records the queue
// took comes back whole for the next one: 8 MiB kept in all while the queue
// has room, 2 MiB of them the link's own.
inline constexpr std::size_t kKeptLentBytes = 6u << 20;

} // namespace link_kept

class CLinkMemory
{
public:
    // `lender` (the budget) lends the kept buffers room past their own
    // bound; it outlives the memory.
    explicit CLinkMemory(IPoolLender& lender)
        : m_pool(link_kept::kKeptItems, link_kept::kKeptItemBytes, link_kept::kKeptBytes, &lender,
                 link_kept::kKeptLentBytes)
    {}
    CLinkMemory(const CLinkMemory&) = delete;
    CLinkMemory& operator=(const CLinkMemory&) = delete;

    // A kept buffer (empty) whose memory holds between `length` and `most`
    // bytes, or one without memory; std::bad_alloc when none can be had.
    WorkItemPtr TakeBuffer(std::size_t length, std::size_t most)
    {
        return Checked(m_pool.Take(length, most));
    }

    // The one way a message value is made: in `buffer` (which goes back to
    // the kept buffers with the value's last holder) or in bytes its poster
    // keeps too, queued for `entries` targets (0: none, an outbox keeps it),
    // in the make-good's room when `makesWhole` (the poster admitted it there).
    // std::bad_alloc when the memory cannot be had (`buffer` then left as it was).
    template <class Bytes>
    LinkMessage Make(Bytes&& bytes, const HostPost& post, CLinkMessage::Beside beside, int entries,
                     bool makesWhole = false)
    {
        if constexpr (std::is_same_v<std::decay_t<Bytes>, WorkItemPtr>) {
            // Its block first: a failure leaves the buffer with the caller.
            return std::allocate_shared<const CLinkMessage>(
                CMessageShells::Allocator<CLinkMessage>(&m_shells), CLinkMessage::Making(), std::move(bytes),
                &m_pool, post, std::move(beside), entries, makesWhole);
        } else {
            return std::allocate_shared<const CLinkMessage>(
                CMessageShells::Allocator<CLinkMessage>(&m_shells), CLinkMessage::Making(), std::move(bytes),
                post, std::move(beside), entries, makesWhole);
        }
    }

    // The buffers of messages gone, kept for later ones within the bounds.
    void GiveAll(std::vector<WorkItemPtr>& buffers) { m_pool.GiveAll(buffers); }
    void Give(WorkItemPtr buffer) { m_pool.Give(std::move(buffer)); }
    // Where a queued message's buffer goes back.
    CWorkItemPool& Pool() { return m_pool; }
    // Gives the kept buffers back to the system, those kept longest first, to
    // `bytes`, and what they no longer need of the loan back to the lender.
    void Trim(std::size_t bytes);
    // What the budget lends the kept buffers now.
    std::size_t LentBytes() const { return m_pool.LentBytes(); }

    std::size_t KeptBuffers() const { return m_pool.Count(); }
    std::size_t KeptBufferBytes() const { return m_pool.KeptBytes(); }
    std::size_t KeptValues() const { return m_shells.Count(); }

private:
    static WorkItemPtr Checked(WorkItemPtr buffer)
    {
        if (!buffer)
            throw std::bad_alloc();
        return buffer;
    }

    // Every value made here is gone before its block's keeper.
    CMessageShells m_shells;
    CWorkItemPool m_pool;
};
