/*
 * Runs delayed steps either on Qt's event loop or on a clock moved by hand.
 */
#include "tools/httpfixture/FixtureTimers.h"

#include <QTimer>

void QtFixtureTimers::After(int ms, std::function<void()> step)
{
    QTimer::singleShot(ms, Qt::PreciseTimer, m_context, std::move(step));
}

void ManualFixtureTimers::After(int ms, std::function<void()> step)
{
    // The order number makes steps due at the same time run as they were added.
    m_steps.emplace(std::make_pair(m_now + ms, m_nextOrder++), std::move(step));
}

void ManualFixtureTimers::Advance(std::int64_t ms)
{
    auto until = m_now + ms;
    while (!m_steps.empty() && m_steps.begin()->first.first <= until) {
        // Taken out before it runs, so a step may call After; what it adds within `until` runs in
        // this same call.
        auto node = m_steps.extract(m_steps.begin());
        m_now = node.key().first;
        node.mapped()();
    }
    m_now = until;
}
