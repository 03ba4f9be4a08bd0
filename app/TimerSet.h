// Numbered timers of one window (the timers a window sets by id), behind an
// interface so that tests fire them by hand instead of waiting.
#pragma once

#include <functional>
#include <map>
#include <memory>

class QTimer;

class ITimerSet
{
public:
    virtual ~ITimerSet() = default;
    // (Re)starts timer `id`: it fires every periodMs (0: as soon as the loop is
    // idle) until stopped.
    virtual void Start(int id, int periodMs) = 0;
    // Stops timer `id`; stopping a timer that does not run does nothing.
    virtual void Stop(int id) = 0;
    virtual bool IsActive(int id) const = 0;
};

// The timers on Qt timers of the thread that starts them, which must run an
// event loop. Every expiry calls onTimer(id); the callback may start or stop
// any timer of the set, its own included.
class CQtTimerSet final : public ITimerSet
{
public:
    explicit CQtTimerSet(std::function<void(int)> onTimer);
    ~CQtTimerSet() override;
    CQtTimerSet(const CQtTimerSet&) = delete;
    CQtTimerSet& operator=(const CQtTimerSet&) = delete;

    void Start(int id, int periodMs) override;
    void Stop(int id) override;
    bool IsActive(int id) const override;

private:
    std::function<void(int)> m_onTimer;
    // Kept until the set goes, so a timer stopped inside its own expiry lives on.
    std::map<int, std::unique_ptr<QTimer>> m_timers;
};
