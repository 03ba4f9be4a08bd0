#include "hostlink/link/tests/FailingAllocations.h"

#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TP_TEST_KEEPS_OPERATOR_NEW 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define TP_TEST_KEEPS_OPERATOR_NEW 1
#endif

namespace {

// The size from which this thread's allocations fail (0: none fail).
thread_local std::size_t t_failFrom = 0;

} // namespace

CFailingAllocations::CFailingAllocations(std::size_t fromBytes) : m_before(t_failFrom)
{
    t_failFrom = fromBytes;
}

CFailingAllocations::~CFailingAllocations()
{
    t_failFrom = m_before;
}

#ifdef TP_TEST_KEEPS_OPERATOR_NEW

bool CFailingAllocations::Available()
{
    return false;
}

#else

bool CFailingAllocations::Available()
{
    return true;
}

// The replaced single-object forms (the others come to these, or keep the
// run time's own pair).
void* operator new(std::size_t size)
{
    if (t_failFrom != 0 && size >= t_failFrom)
        throw std::bad_alloc();
    if (void* memory = std::malloc(size != 0 ? size : 1))
        return memory;
    throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}

#endif
