/*
 * Serves blocks from one list and collects returned ones in another, swapping the two when the
 * first runs out. Take falls back to operator new, Give to operator delete.
 */
#include "hostlink/link/CMessageShells.h"

#include <utility>

CMessageShells::CMessageShells()
{
    m_taken.blocks.reserve(kKeptShells / 2);
    m_given.blocks.reserve(kKeptShells / 2);
}

CMessageShells::~CMessageShells()
{
    // Entries before m_next are already handed out: with 5 entries and m_next 3, only indexes 3
    // and 4 are freed.
    for (std::size_t i = m_next; i < m_taken.blocks.size(); ++i)
        ::operator delete(m_taken.blocks[i]);
    for (void* block : m_given.blocks)
        ::operator delete(block);
}

void* CMessageShells::Take()
{
    void* block = nullptr;
    {
        std::lock_guard lock(m_taken.mutex);
        block = TakeKeptLocked();
    }
    return block != nullptr ? block : ::operator new(kShellBytes);
}

void* CMessageShells::TakeKeptLocked()
{
    auto& blocks = m_taken.blocks;
    if (m_next == blocks.size()) {
        // The given side gets the emptied list (and its room) for what comes back next.
        blocks.clear();
        m_next = 0;
        // Nested inside m_taken's lock; Give holds m_given's alone, so the two cannot deadlock.
        std::lock_guard given(m_given.mutex);
        blocks.swap(m_given.blocks);
    }
    return m_next < blocks.size() ? blocks[m_next++] : nullptr;
}

void CMessageShells::Give(void* block) noexcept
{
    {
        std::lock_guard lock(m_given.mutex);
        auto& blocks = m_given.blocks;
        // The swap moves each list's reserved room with it, so this bound holds whichever vector
        // is here.
        if (blocks.size() < blocks.capacity()) {
            blocks.push_back(block); // within the room reserved: never allocates
            return;
        }
    }
    ::operator delete(block);
}

std::size_t CMessageShells::Count() const
{
    std::scoped_lock lock(m_taken.mutex, m_given.mutex);
    return m_taken.blocks.size() - m_next + m_given.blocks.size();
}
