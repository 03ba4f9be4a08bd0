#include "hostlink/link/CMessageShells.h"

#include <algorithm>
#include <utility>

namespace {

// The batch that gathers what this thread gives back, if any.
thread_local CMessageShells::CBatch* t_batch = nullptr;
// The batch that serves what this thread takes, if any.
thread_local CMessageShells::CTakeBatch* t_takeBatch = nullptr;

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
    if (CTakeBatch* batch = t_takeBatch;
        batch != nullptr && &batch->m_shells == this && batch->m_next < batch->m_count)
        return batch->m_blocks[batch->m_next++];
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
        std::lock_guard given(m_given.mutex);
        blocks.swap(m_given.blocks);
    }
    return m_next < blocks.size() ? blocks[m_next++] : nullptr;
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

CMessageShells::CTakeBatch::CTakeBatch(CMessageShells& shells, std::size_t count)
    : m_shells(shells), m_outer(t_takeBatch)
{
    count = std::min(count, m_blocks.size());
    if (count > 0) {
        std::lock_guard lock(shells.m_taken.mutex);
        for (; m_count < count; ++m_count) {
            void* block = shells.TakeKeptLocked();
            if (block == nullptr)
                break;
            m_blocks[m_count] = block;
        }
    }
    t_takeBatch = this;
}

CMessageShells::CTakeBatch::~CTakeBatch()
{
    t_takeBatch = m_outer;
    for (std::size_t i = m_next; i < m_count; ++i)
        m_shells.Give(m_blocks[i]);
}

std::size_t CMessageShells::Count() const
{
    std::scoped_lock lock(m_taken.mutex, m_given.mutex);
    return m_taken.blocks.size() - m_next + m_given.blocks.size();
}
