// Something a thread can wait on with a time-out: the slot event of the process
// link implements it over a named semaphore; `Event` is the in-process form.
#pragma once

#include <condition_variable>
#include <mutex>

namespace platform {

enum class WaitResult
{
    Signalled,
    TimedOut,
    Failed,
};

class IWaitable
{
public:
    virtual ~IWaitable() = default;
    // Waits up to timeoutMs (negative: without limit) for one signal and consumes
    // it (auto-reset). Any thread may call it.
    virtual WaitResult Wait(int timeoutMs) = 0;
    // Wakes a thread blocked in Wait so that it can look at its stop flag. The
    // waiter may see the wake as a signal; callers check their stop flag first.
    virtual void Wake() = 0;
};

// An auto-reset event inside one process: Signal releases one Wait; a signal
// given while nobody waits is kept (once) for the next Wait.
class Event final : public IWaitable
{
public:
    WaitResult Wait(int timeoutMs) override;
    void Wake() override { Signal(); }
    void Signal();
    void Reset();

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_signalled = false;
};

} // namespace platform
