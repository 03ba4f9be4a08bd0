// Allocations that fail on purpose, for the tests of what an out-of-memory
// path leaves behind: while a CFailingAllocations lives, every operator new
// of its thread that asks for `fromBytes` or more throws std::bad_alloc. The
// test program's operator new is replaced for it, but under ThreadSanitizer,
// whose run time keeps its own (Available() is false there).
#pragma once

#include <cstddef>

class CFailingAllocations
{
public:
    explicit CFailingAllocations(std::size_t fromBytes);
    ~CFailingAllocations();
    CFailingAllocations(const CFailingAllocations&) = delete;
    CFailingAllocations& operator=(const CFailingAllocations&) = delete;

    // Whether allocations can be made to fail in this build.
    static bool Available();

private:
    std::size_t m_before;
};
