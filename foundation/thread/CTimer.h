// A periodic callback on the thread that starts it: the base of every periodic
// object. The next tick comes a full period after OnTimer returned (fixed delay).
#pragma once

#include <memory>

class QTimer;

class CTimer
{
public:
    CTimer();
    virtual ~CTimer();
    CTimer(const CTimer&) = delete;
    CTimer& operator=(const CTimer&) = delete;

    // Starts ticking every periodMs on the calling thread, which must run a Qt
    // event loop. On a running timer only the stored period changes; it takes
    // effect when the timer is armed again after the next OnTimer. Returns 1.
    int Start(int periodMs);
    // Stops ticking; safe inside OnTimer (no further tick follows).
    void Stop();
    bool IsRunning() const { return m_timerId != 0; }
    int Period() const { return m_period; }

protected:
    // The subclass's work; runs with the timer stopped, never twice at once.
    virtual void OnTimer() = 0;

private:
    void OnTimerMessage();

    std::unique_ptr<QTimer> m_window; // present between Start and Stop
    int m_timerId = 0;                // 1 while the timer runs, else 0
    int m_period = 0;
};
