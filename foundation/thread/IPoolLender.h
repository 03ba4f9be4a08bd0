// What lends a pool of kept memory (CWorkItemPool) room past its own bound.
#pragma once

#include <cstddef>

// Lends a pool room past its own bound out of a bound of its own (another
// user's room while that user does not need it). Any thread; never throws.
class IPoolLender
{
public:
    // True when `bytes` more are granted (counted by the lender from now).
    virtual bool Lend(std::size_t bytes) noexcept = 0;
    // Gives back `bytes` of what was granted.
    virtual void Repay(std::size_t bytes) noexcept = 0;

protected:
    ~IPoolLender() = default;
};
