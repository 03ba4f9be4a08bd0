// When the HTTP test peer's delayed steps (answer delays, trickled pieces) run:
// on Qt timers, or on a manual clock that a test moves.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

class QObject;

class IFixtureTimers
{
public:
    virtual ~IFixtureTimers() = default;
    // Runs `step` once, `ms` milliseconds from now, on the thread of the server's event loop.
    virtual void After(int ms, std::function<void()> step) = 0;
};

// Qt's precise single-shot timers; steps are dropped with `context`.
class QtFixtureTimers final : public IFixtureTimers
{
public:
    explicit QtFixtureTimers(QObject* context) : m_context(context) {}
    void After(int ms, std::function<void()> step) override;

private:
    QObject* m_context;
};

// Time moves only when a test calls Advance; steps run inside Advance.
class ManualFixtureTimers final : public IFixtureTimers
{
public:
    void After(int ms, std::function<void()> step) override;
    // Moves the clock on by `ms` and runs every step that falls due, in time
    // order (steps due at the same time in the order they were scheduled),
    // including steps scheduled meanwhile.
    void Advance(std::int64_t ms);
    std::size_t Pending() const { return m_steps.size(); }
    std::int64_t Now() const { return m_now; }

private:
    std::int64_t m_now = 0;
    std::uint64_t m_nextOrder = 0;
    std::map<std::pair<std::int64_t, std::uint64_t>, std::function<void()>> m_steps; // (due, order) -> step
};
