#include "hostlink/link/CMessageShells.h"

#include <utility>

namespace {

// The batch that gathers what this thread gives back, if any.
thread_local CMessageShells::CBatch* t_batch = nullptr;

} // namespace

CMessageShells::CMessageShells()
{
    m_taken.blocks.reserve(kKeptShells / 2);
    m_given.blocks.reserve(kKeptShells / 2);
}

CMessageShells::~CMessageShells()
{
    for (std::size_t i = m_next; i < m_taken.blocks.size(); ++i)
        ::operator delete(m_taken.blocks[i]);
    for (void* block : m_given.blocks)
        ::operator delete(block);
}

void* CMessageShells::Take()
{
    {
        std::lock_guard lock(m_taken.mutex);
        auto& blocks = m_taken.blocks;
        if (m_next == blocks.size()) {
            // The given side gets the emptied list (and its room) for what comes back next.
            blocks.clear();
            m_next = 0;
            std::lock_guard given(m_given.mutex);
            blocks.swap(m_given.blocks);
        }
        if (m_next < blocks.size())
            return blocks[m_next++];
    }
    return ::operator new(kShellBytes);
}

void CMessageShells::Give(void* block) noexcept
{
    if (CBatch* batch = t_batch; batch != nullptr && &batch->m_shells == this) {
        if (batch->m_count == batch->m_blocks.size()) {
            std::lock_guard lock(m_given.mutex);
            KeepLocked(*batch);
        }
        batch->m_blocks[batch->m_count++] = block;
        return;
    }
    {
        std::lock_guard lock(m_given.mutex);
        auto& blocks = m_given.blocks;
        if (blocks.size() < blocks.capacity()) {
            blocks.push_back(block); // within the room reserved: never allocates
            return;
        }
    }
    ::operator delete(block);
}

void CMessageShells::KeepLocked(CBatch& batch) noexcept
{
    auto& blocks = m_given.blocks;
    std::size_t i = 0;
    for (; i < batch.m_count && blocks.size() < blocks.capacity(); ++i)
        blocks.push_back(batch.m_blocks[i]); // within the room reserved: never allocates
    for (; i < batch.m_count; ++i)
        ::operator delete(batch.m_blocks[i]); // past the bound (rare: under the lock)
    batch.m_count = 0;
}

CMessageShells::CBatch::CBatch(CMessageShells& shells) : m_shells(shells), m_outer(t_batch)
{
    t_batch = this;
}

CMessageShells::CBatch::~CBatch()
{
    t_batch = m_outer;
    if (m_count == 0)
        return;
    std::lock_guard lock(m_shells.m_given.mutex);
    m_shells.KeepLocked(*this);
}

std::size_t CMessageShells::Count() const
{
    std::scoped_lock lock(m_taken.mutex, m_given.mutex);
    return m_taken.blocks.size() - m_next + m_given.blocks.size();
}
