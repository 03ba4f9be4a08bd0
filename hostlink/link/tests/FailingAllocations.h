// Allocations that fail on purpose, for the tests of what an out-of-memory
// path leaves behind: while a CFailingAllocations lives, every operator new
// of its thread that asks for `fromBytes` or more throws std::bad_alloc; while
// a CFailingAllocation lives, the nth operator new of its thread does, once
// (Qt's own allocations not counted: Qt does not survive one that throws).
// The test program's operator new is replaced for them, but under
// ThreadSanitizer, whose run time keeps its own (Available() is false there).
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

class CFailingAllocation
{
public:
    // The `nth` allocation of this thread from now (1: the next) fails; those
    // Qt's libraries make are not counted.
    explicit CFailingAllocation(std::size_t nth);
    ~CFailingAllocation();
    CFailingAllocation(const CFailingAllocation&) = delete;
    CFailingAllocation& operator=(const CFailingAllocation&) = delete;

    // Whether that allocation was asked for (and failed).
    bool Failed() const;

private:
    std::size_t m_before;
};
