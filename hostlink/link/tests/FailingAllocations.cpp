#include "hostlink/link/tests/FailingAllocations.h"

#include "platform/SharedLibrary.h"

#include <cstdlib>
#include <new>
#include <string>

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
// The allocations of this thread left before the one that fails (0: none
// fails); and whether it failed.
thread_local std::size_t t_failIn = 0;
thread_local bool t_failed = false;

#ifndef TP_TEST_KEEPS_OPERATOR_NEW
// Set while an allocation asks where its caller lies: the asking's own
// allocations are not counted.
thread_local bool t_asking = false;

// Whether the code at `caller` lies in a Qt library, whose code does not
// survive an allocation that throws (its connection lists are left broken):
// its allocations are not counted.
bool InQt(const void* caller)
{
    t_asking = true;
    const bool qt = platform::SharedLibrary::PathOf(caller).find("libQt") != std::string::npos;
    t_asking = false;
    return qt;
}
#endif

} // namespace

CFailingAllocations::CFailingAllocations(std::size_t fromBytes) : m_before(t_failFrom)
{
    t_failFrom = fromBytes;
}

CFailingAllocations::~CFailingAllocations()
{
    t_failFrom = m_before;
}

CFailingAllocation::CFailingAllocation(std::size_t nth) : m_before(t_failIn)
{
    t_failIn = nth;
    t_failed = false;
}

CFailingAllocation::~CFailingAllocation()
{
    t_failIn = m_before;
}

bool CFailingAllocation::Failed() const
{
    return t_failed;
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
    if (t_failIn != 0 && !t_asking && !InQt(__builtin_return_address(0)) && --t_failIn == 0) {
        t_failed = true;
        throw std::bad_alloc();
    }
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
