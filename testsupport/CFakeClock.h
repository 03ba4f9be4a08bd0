// A clock that moves only when told to, for testing time-outs without waiting;
// safe to read from any thread.
#pragma once

#include "foundation/core/Clock.h"

#include <atomic>
#include <cstdint>

class CFakeClock final : public IClock
{
public:
    explicit CFakeClock(std::int64_t startMs = 1'000'000, std::int64_t startSeconds = 1'700'000'000)
        : m_ms(startMs), m_seconds(startSeconds)
    {}
    std::int64_t TickMs() const override { return m_ms.load(); }
    std::int64_t NowSeconds() const override { return m_seconds.load(); }
    // Moves both clocks forward by `ms` milliseconds (seconds follow whole seconds).
    void Advance(std::int64_t ms)
    {
        auto before = m_ms.fetch_add(ms);
        m_seconds.fetch_add((before + ms) / 1000 - before / 1000);
    }

private:
    std::atomic<std::int64_t> m_ms;
    std::atomic<std::int64_t> m_seconds;
};
