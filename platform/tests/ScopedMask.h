#pragma once

#include <sys/stat.h>

// Sets the process's mask for the object's lifetime.
class ScopedMask
{
public:
    explicit ScopedMask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedMask() { ::umask(m_old); }
    ScopedMask(const ScopedMask&) = delete;
    ScopedMask& operator=(const ScopedMask&) = delete;

private:
    mode_t m_old;
};
