// A mutex that clang's thread-safety analysis can follow (std::mutex of
// libstdc++ carries no annotations), with its scoped locks. CMutexLock holds it
// for a scope; CMutexUniqueLock also unlocks and locks again and hands its
// std::unique_lock to a std::condition_variable. The analysis sees a wait as
// holding the lock throughout, which is what the code around it may assume.
#pragma once

#include "foundation/core/ThreadAnnotations.h"

#include <mutex>

class TP_CAPABILITY("mutex") CMutex
{
public:
    CMutex() = default;
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    void Lock() TP_ACQUIRE() { m_mutex.lock(); }
    void Unlock() TP_RELEASE() { m_mutex.unlock(); }
    bool TryLock() TP_TRY_ACQUIRE(true) { return m_mutex.try_lock(); }
    // Tells the analysis that the caller holds the lock where it cannot see it
    // taken (a callback run under it); checks nothing at run time.
    void AssertHeld() const TP_ASSERT_CAPABILITY(this) {}

private:
    friend class CMutexUniqueLock;
    std::mutex m_mutex;
};

class TP_SCOPED_CAPABILITY CMutexLock
{
public:
    explicit CMutexLock(CMutex& mutex) TP_ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~CMutexLock() TP_RELEASE() { m_mutex.Unlock(); }
    CMutexLock(const CMutexLock&) = delete;
    CMutexLock& operator=(const CMutexLock&) = delete;

private:
    CMutex& m_mutex;
};

class TP_SCOPED_CAPABILITY CMutexUniqueLock
{
public:
    explicit CMutexUniqueLock(CMutex& mutex) TP_ACQUIRE(mutex) : m_lock(mutex.m_mutex) {}
    // Takes the lock only when it is free at once; OwnsLock() says whether it did.
    CMutexUniqueLock(CMutex& mutex, std::try_to_lock_t) TP_TRY_ACQUIRE(true, mutex)
        : m_lock(mutex.m_mutex, std::try_to_lock)
    {}
    ~CMutexUniqueLock() TP_RELEASE() {}
    CMutexUniqueLock(const CMutexUniqueLock&) = delete;
    CMutexUniqueLock& operator=(const CMutexUniqueLock&) = delete;

    void Lock() TP_ACQUIRE() { m_lock.lock(); }
    void Unlock() TP_RELEASE() { m_lock.unlock(); }
    bool OwnsLock() const { return m_lock.owns_lock(); }
    // For std::condition_variable::wait and its timed forms.
    std::unique_lock<std::mutex>& Native() { return m_lock; }

private:
    std::unique_lock<std::mutex> m_lock;
};
