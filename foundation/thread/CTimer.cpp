#include "foundation/thread/CTimer.h"

#include "foundation/core/DebugOutput.h"

#include <QTimer>
#include <exception>

CTimer::CTimer() = default;

CTimer::~CTimer() = default;

int CTimer::Start(int periodMs)
{
    m_period = periodMs;
    if (!m_window) {
        m_window = std::make_unique<QTimer>();
        m_window->setSingleShot(true);
        QObject::connect(m_window.get(), &QTimer::timeout, m_window.get(), [this] { OnTimerMessage(); });
    }
    if (m_timerId == 0) {
        m_timerId = 1;
        m_window->start(m_period > 0 ? m_period : 0);
    }
    return 1;
}

void CTimer::Stop()
{
    m_timerId = 0;
    if (m_window)
        m_window->stop();
    // The QTimer itself stays until the destructor: Stop may run inside its
    // own timeout signal, where deleting it is not safe.
}

void CTimer::OnTimerMessage()
{
    if (m_timerId == 0)
        return;
    try {
        OnTimer();
    } catch (const std::exception& e) {
        DebugOutput(std::string("error CTimer::OnTimer: ") + e.what());
    } catch (...) {
        DebugOutput("error CTimer::OnTimer.");
    }
    if (m_window && m_timerId != 0)
        m_window->start(m_period > 0 ? m_period : 0);
}
