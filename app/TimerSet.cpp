/*
 * Holds one QTimer per id, made at its first start and reused afterwards, each passing its id to
 * the shared callback.
 */
#include "app/TimerSet.h"

#include <QTimer>

CQtTimerSet::CQtTimerSet(std::function<void(int)> onTimer) : m_onTimer(std::move(onTimer)) {}

CQtTimerSet::~CQtTimerSet() = default;

void CQtTimerSet::Start(int id, int periodMs)
{
    auto& timer = m_timers[id];
    if (!timer) {
        timer = std::make_unique<QTimer>();
        // Capturing `this` holds because the set owns the timers and cannot be copied, so no timer
        // outlives it.
        QObject::connect(timer.get(), &QTimer::timeout, [this, id] {
            if (m_onTimer)
                m_onTimer(id);
        });
    }
    timer->start(periodMs < 0 ? 0 : periodMs);
}

void CQtTimerSet::Stop(int id)
{
    auto found = m_timers.find(id);
    if (found != m_timers.end())
        found->second->stop();
}

bool CQtTimerSet::IsActive(int id) const
{
    auto found = m_timers.find(id);
    return found != m_timers.end() && found->second->isActive();
}
