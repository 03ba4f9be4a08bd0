// The start gate of the main window: the only way a service group starts or
// stops. A start needs the host's information, the portal web sign-in (for the
// products that require it) and the service list; a start requested while one
// of them is missing is parked, the missing thing is awaited, and the parked
// starts are replayed once it is there. The gate also keeps the start cycle
// (started, signed in) that host command 107 reports, and closes the cycle when
// the last group stops. No widget of its own: it reaches the catalogue, the
// pages and the other windows through IStartGatePeers, which the main window
// implements (tests put fakes in its place). User-interface thread only.
#pragma once

#include "foundation/core/CodedText.h"
#include "settings/IPortalSignIn.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ITimerSet;
struct ProxySettings;

class IStartGatePeers
{
public:
    virtual ~IStartGatePeers() = default;

    // --- what the gate reads
    virtual bool HasHostInfo() const = 0;
    // 0 while no host information is held.
    virtual std::int32_t ProductId() const = 0;
    // The server-list download's state (2 finished).
    virtual int ServiceListState() const = 0;
    // Why the list file gave no catalogue (the broken file and where); empty
    // when nothing is known against it.
    virtual std::string ServiceListFault() const = 0;
    // The list file is there and could not be read (this user may not): its
    // fault is then the whole story, no network's.
    virtual bool ServiceListUnreadable() const = 0;
    // The ids of the catalogue's service types, ascending.
    virtual std::vector<int> GroupIds() const = 0;
    struct GroupFacts
    {
        bool selected = false;
        bool started = false;
        int candidateServers = 0;
    };
    // None when the catalogue holds no such type.
    virtual std::optional<GroupFacts> Group(int groupId) const = 0;

    // --- the groups
    // CServiceType::Start on the type (a server id below 1 lets it choose).
    virtual void StartGroup(int groupId, int serverId) = 0;
    // Blanks the type's status row and stops it.
    virtual void StopGroup(int groupId) = 0;

    // --- texts, log page, notices, boxes
    virtual std::string LngText(std::string_view section, std::string_view key) const = 0;
    // The code page of the language texts; the log page and the notices take
    // their texts in it.
    virtual CodePage LngPage() const = 0;
    virtual void ShowLog(const std::string& text) = 0;
    virtual void ShowNotice(const std::string& text, int kind, int param, int stayMs) = 0;
    // A message box with an OK button; must not run a nested event loop.
    virtual void ShowMessage(const CodedText& text) = 0;

    // --- the neighbours of a start cycle
    virtual void ResetStartManager() = 0;
    // The message window saves its user's record and drops its pages.
    virtual void HideAndSaveMessageWindow() = 0;
    // The user settings, "\service.xml" and the two ini files are saved; then
    // the node store is closed.
    virtual void SaveSettingsAndCloseStore() = 0;
    virtual void HideMessageWindow() = 0;
    // The floating message check of the products that have one.
    virtual void OpenSuspendWindow() = 0;
    virtual void CloseSuspendWindow() = 0;
    // The main window leaves the sign-in page's tab for the status page's.
    virtual void SelectStatusTabAfterSignIn() = 0;

    // --- the sign-in page (each does nothing without the page)
    virtual void ShowSigningIn() = 0;
    virtual void ShowSignedIn(int result) = 0;
    virtual void ShowSignedOut() = 0;
    // The user name and password as typed; false without the page.
    virtual bool ReadSignInBoxes(std::string& user, std::string& password) = 0;
    virtual ProxySettings Proxy() const = 0;
};

class CStartGate final : public IPortalSignInSink
{
public:
    // The main window's timers that serve the gate.
    static constexpr int kWaitInfoTimer = 1;
    static constexpr int kWaitListTimer = 2;
    static constexpr int kWaitPeriodMs = 200;

    enum WaitState : int
    {
        kNotArmed = 0,
        kArmed = 1, // the timer runs
        kSeen = 2,
    };
    enum AuthState : int
    {
        kAuthNotDone = 0,
        kAuthRunning = 1,
        kAuthPassed = 2,
    };

    // `portal` (not owned) may be null: the web sign-in then cannot be started
    // and counts as passed.
    CStartGate(IStartGatePeers& peers, ITimerSet& timers, IPortalSignIn* portal = nullptr);
    void SetPortal(IPortalSignIn* portal) { m_portal = portal; }

    // --- what the callers use
    // Starts group `groupId` (0: the first type above 0 with candidate servers)
    // on `serverId` (below 1: the group chooses), or parks the start.
    void StartServiceType(int groupId, int serverId);
    void StopServiceType(int groupId);
    void OnStarting();
    void OnAllStopped();
    // A session's sign-in answer (`result` as the session got it): a granted
    // one is honoured once per cycle, a refusal (0) not at all.
    void OnSignedIn(int result);
    void WrenInfoGetted();
    void WaitServiceList();
    void ServiceListGetted();
    void AuthToCorvane();
    void AuthFinished(int passed, const std::string& reason) override;
    // Timers 1 and 2; false for another id (not the gate's).
    bool OnTimer(int id);
    // The main window built its pages: every state returns to its start.
    // While a cycle runs (a repeated host information) the cycle is kept.
    void ResetForNewPages();

    // --- state
    bool IsStarted() const { return m_bStarted; }
    bool IsSignedIn() const { return m_bSignedIn; }
    int WaitInfoState() const { return m_nWaitInfoState; }
    int AuthState() const { return m_nAuthState; }
    int WaitListState() const { return m_nWaitListState; }
    const std::map<int, int>& WaitStart() const { return m_mapWaitStart; }

    // Every line the gate logs also goes here (operation, text), for tests.
    void SetLogObserver(std::function<void(std::string_view, const std::string&)> observer)
    {
        m_logObserver = std::move(observer);
    }

    // The products whose starts wait for the portal web sign-in, and the one
    // that opens the floating message check after its first sign-in answer.
    static bool NeedsWebSignIn(std::int32_t productId);
    static bool OpensSuspendWindow(std::int32_t productId);

private:
    void Park(int groupId, int serverId);
    void Replay();
    void Log(const char* operation, const std::string& text);
    // A gate's "passed" line, once until the gate closes again or a new cycle
    // starts: every group's start passes the same gates.
    void LogPassed(const char* text, bool& logged);

    IStartGatePeers& m_peers;
    ITimerSet& m_timers;
    IPortalSignIn* m_portal;
    bool m_bStarted = false;
    bool m_bSignedIn = false;
    std::map<int, int> m_mapWaitStart; // group id -> server id
    int m_nWaitInfoState = kNotArmed;
    int m_nAuthState = kAuthNotDone;
    int m_nWaitListState = kNotArmed;
    std::function<void(std::string_view, const std::string&)> m_logObserver;
    bool m_bHostInfoLogged = false;
    bool m_bWebSignInLogged = false;
    bool m_bListLogged = false;
};
