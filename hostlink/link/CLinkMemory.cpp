/*
 * Frees kept buffers one by one down to a byte bound.
 */
#include "hostlink/link/CLinkMemory.h"

void CLinkMemory::Trim(std::size_t bytes)
{
    for (std::size_t n = m_pool.Count(); n > 0 && m_pool.KeptBytes() > bytes; --n)
        m_pool.Take().reset();
    m_pool.Settle();
}
