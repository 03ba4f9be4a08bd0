// CMessageShells: the memory of the link's message values (CLinkMessage and
// its share count, one block each), kept for later messages once they are
// gone, so that a steady stream of messages asks the allocator for none:
// posters make messages on their threads and the send thread lets most of
// them go on its own, and memory freed on one thread and taken on another
// is what the allocator serves slowest. Blocks are taken by posters and
// given back by whichever thread lets a message go: as CWorkItemPool does,
// givers and takers keep lists of their own, under locks of their own, and
// meet once per run of blocks. Bounded: at most kKeptShells blocks of
// kShellBytes (512 KiB), beside the buffers the link keeps and counted in its
// total (link_values::kKeptValueBytes). Any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace link_values {

// The memory of one message value (CLinkMessage with its share count),
// counted once with every message the link holds (CLinkMessage::Held),
// however many of the queue's entries and outboxes share it, and the blocks
// of it the link keeps for later messages once they are gone
// (CMessageShells): kKeptValues blocks, kKeptValueBytes in all.
inline constexpr std::size_t kValueBytes = 256;
inline constexpr std::size_t kKeptValues = 2048;
inline constexpr std::size_t kKeptValueBytes = kKeptValues * kValueBytes;

} // namespace link_values

class CMessageShells
{
public:
    // The room of one block: a message value with its share count.
    static constexpr std::size_t kShellBytes = link_values::kValueBytes;
    static constexpr std::size_t kKeptShells = link_values::kKeptValues;
    static constexpr std::size_t kKeptBytes = link_values::kKeptValueBytes;

    CMessageShells();
    ~CMessageShells();
    CMessageShells(const CMessageShells&) = delete;
    CMessageShells& operator=(const CMessageShells&) = delete;

    // A block of kShellBytes: one given back longest ago, or a new one
    // (std::bad_alloc when the memory cannot be had).
    void* Take();
    // Keeps the block for a later Take while the bound allows; frees it otherwise.
    void Give(void* block) noexcept;
    // Blocks kept (for tests).
    std::size_t Count() const;

    // The allocator of a message value made in a block (std::allocate_shared).
    template <class T> struct Allocator
    {
        using value_type = T;
        CMessageShells* shells = nullptr;

        explicit Allocator(CMessageShells* from) : shells(from) {}
        template <class U> Allocator(const Allocator<U>& other) : shells(other.shells) {}

        T* allocate(std::size_t n)
        {
            if (Fits(n))
                return static_cast<T*>(shells->Take());
            return static_cast<T*>(::operator new(n * sizeof(T)));
        }
        void deallocate(T* block, std::size_t n) noexcept
        {
            if (Fits(n))
                shells->Give(block);
            else
                ::operator delete(block);
        }
        static constexpr bool Fits(std::size_t n)
        {
            return n == 1 && sizeof(T) <= kShellBytes && alignof(T) <= alignof(std::max_align_t);
        }
        template <class U> friend bool operator==(const Allocator& a, const Allocator<U>& b)
        {
            return a.shells == b.shells;
        }
    };

private:
    // One side's blocks, under its own lock, on cache lines of its own; each
    // holds at most kKeptShells / 2, its room reserved at the start, so that
    // a block is given back without asking for memory.
    struct alignas(64) CSide
    {
        mutable std::mutex mutex;
        std::vector<void*> blocks;
    };

    // One kept block, or null when none is kept (m_taken's lock held).
    void* TakeKeptLocked();

    CSide m_taken;
    std::size_t m_next = 0; // the taker's next block in m_taken.blocks (under its lock)
    CSide m_given;
};
