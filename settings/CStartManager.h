// The start manager: brings the granted markets up one at a time. The sessions
// hand it every granted market (AddStartList) and the access rights of the
// value-added markets (OnAccessRight); every service stop reports to it
// (StartOver). Each tick of its 100 ms timer either watches the market being
// started or chooses the next one: the market the host asked for first, then
// the markets of types started as a fallback, then (once both mainland
// exchanges deliver) the value-added markets, highest id first, then every
// other granted market in catalogue order. A started market has a bounded time
// to deliver its first whole-market data. Rights that arrive before a market's
// start are held and handed to its service when it starts. Of two services
// with one label, the one of the higher level runs.
//
// One per settings object; user-interface thread only, nothing is locked.
#pragma once

#include "foundation/thread/CTimer.h"
#include "session/SessionPeers.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CBaseService;
class CServiceType;
class CSettingsManager;
class IClock;

class CStartManager final : public IStartManager
{
public:
    // The control timer: one tick of the manager per period.
    class CCtrlTimer : public CTimer
    {
    public:
        CStartManager* m_pOwner = nullptr;

    protected:
        void OnTimer() override;
    };

    // Start states of a market (no entry counts as kWaiting).
    enum StartState : int
    {
        kWaiting = 0,  // to be started
        kChosen = 1,   // chosen, but its access has not arrived
        kHeldOver = 2, // passed over until its access arrives
        kStarting = 3, // started; waiting for its first whole-market data
    };
    // How a market's start ended (StartOver).
    enum Outcome : int
    {
        kOutcomeLower = 4,    // a running service of its label has a higher level
        kOutcomeTimedOut = 5, // no whole-market data in time
        kOutcomeDone = 6,     // its first whole-market data arrived
        kOutcomeStopped = 7,  // the service was stopped
    };

    static constexpr int kTickMs = 100;
    static constexpr std::uint32_t kPriorityHoldMs = 2000;
    static constexpr std::uint32_t kValueAddedWaitMs = 2000; // 2048..2064 except 2058
    static constexpr std::uint32_t kOtherWaitMs = 3000;

    // The process's manager, over the process's settings object.
    static CStartManager& GetInstance();

    explicit CStartManager(CSettingsManager& settings);
    ~CStartManager() override;
    CStartManager(const CStartManager&) = delete;
    CStartManager& operator=(const CStartManager&) = delete;

    // Makes this the start manager of the settings' sessions and services and
    // the one whose run order a new service list rebuilds.
    void Install();

    // --- what the sessions, services, host commands and pages call
    void AddStartList(int serviceId) override;
    void OnAccessRight(int serviceId, int right) override;
    void StartOver(int outcome, int serviceId) override;
    // The host names the market to start first (host command 22).
    void SetPriorMkt(const std::string& label);
    // Forgets everything but the priority label and goes idle.
    void Reset();
    void RebuildRunList();
    // The status page and the sign-in page start type `typeId` as a fallback:
    // its granted markets go first. The mark lasts until the type stops.
    void SetFallbackStart(int typeId);
    bool HasFallbackStart(int typeId);

    // --- the steps (public so that tests can play them)
    // One tick of the control timer.
    void OnCtrlTimer();
    void SortMktRunList();

    // --- injected parts (tests); null restores the default
    // The tick counter (default: the sessions' clock, else the system's).
    void SetClock(IClock* clock) { m_clock = clock; }
    // The timer's period (kTickMs by default).
    void SetTickPeriod(int ms) { m_tickMs = ms > 0 ? ms : kTickMs; }
    // Receives every log line of the manager as well (GBK, without line end).
    void SetLogObserver(std::function<void(const std::string&)> observer)
    {
        m_logObserver = std::move(observer);
    }

    // --- state, read by tests and pages
    int CurrentMarket() const { return m_nCurMarket; }
    // The market's start state (kWaiting when it has no entry).
    int StateOf(int serviceId) const;
    bool HasStateEntry(int serviceId) const { return m_mapState.contains(serviceId); }
    const std::string& PriorityLabel() const { return m_strPriorLabel; }
    const std::vector<int>& RunOrder() const { return m_vecRunOrder; }
    const std::set<int>& StartList() const { return m_setStartList; }
    const std::vector<int>& MarketRunList() const { return m_vecMktRunList; }
    const std::vector<int>& FirstChoice() const { return m_vecFirstChoice; }
    const std::map<int, std::vector<int>>& QueuedRights() const { return m_mapQueuedRights; }
    bool IsMainlandReady() const { return m_bMainlandReady; }
    bool IsTimerRunning() const { return m_timer.IsRunning(); }

private:
    void FillRunList();
    void MovePriorMktFirst();
    // The first half of a tick: chooses the next market; false when none.
    bool ChooseNextMarket();
    void StartMkt();
    // The tick of state 3: done, timed out or still waiting.
    void CheckStarting();
    // Ends the sequence when nothing is left to start.
    void CheckSequenceOver();
    // Stops a service type through the start gate while a start is under way.
    void StopServiceTypeInStart(int typeId);
    // A service is about to run or runs: the market's own service counts as
    // running while its start is under way.
    bool RunsOrStarts(const CBaseService& service) const;
    // Hands the market's queued rights to its running service and drops them.
    void DeliverQueuedRights(int serviceId, CBaseService& service);
    void ShowTextAndNotice(const std::string& text);
    std::uint32_t NowTick() const;
    void Log(const std::string& text);

    CSettingsManager& m_settings;
    CCtrlTimer m_timer;
    int m_nCurMarket = -1; // -1 idle, 0 none chosen, else the market being handled
    std::string m_strPriorLabel;
    std::vector<int> m_vecRunOrder;
    std::set<int> m_setStartList;
    std::vector<int> m_vecMktRunList;
    std::vector<int> m_vecFirstChoice{0};
    std::map<int, int> m_mapState;
    bool m_bMainlandReady = false;
    std::map<int, std::vector<int>> m_mapQueuedRights;
    std::uint32_t m_nStartTick = 0;
    std::set<int> m_setFallbackTypes;

    // The market whose StartMkt runs (0 none), and a Reset asked for meanwhile.
    int m_nStartingMarket = 0;
    bool m_bResetPending = false;
    // The last sequence logged, so that an unchanged order is not logged again.
    std::string m_strLastSequence;
    // The market and state of the last "current market" line: a tick that
    // finds them unchanged logs nothing (-1: none logged since the reset).
    int m_nLoggedMarket = -1;
    int m_nLoggedState = -1;
    // Markets whose add or stop is logged and that have not started since: a
    // second stop of the same market (its type stops after its connection was
    // lost) logs nothing, nor does a market that a failing session grants and
    // stops again and again before it could start.
    std::set<int> m_setAddLogged;
    std::set<int> m_setStopLogged;
    // A line other than the final one was logged since the last final line:
    // a sequence that ended with nothing new does not announce it again.
    bool m_bNewsSinceAllDone = true;

    IClock* m_clock = nullptr;
    int m_tickMs = kTickMs;
    std::function<void(const std::string&)> m_logObserver;
};
