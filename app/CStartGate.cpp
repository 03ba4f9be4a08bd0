/*
 * Takes a start request through three gates in a fixed order, host information, web sign-in and
 * service list, and hands it to the peers' StartGroup once all three are open. A start that meets
 * a closed gate goes into one shared waiting map; when the missing thing arrives, the whole map is
 * replayed through StartServiceType, which checks the gates again from the first. The first start
 * opens a cycle, and OnAllStopped closes it by resetting the wait states, the timers and the map
 * together. News that arrives while no cycle is open is logged and dropped.
 */
#include "app/CStartGate.h"

#include "app/TimerSet.h"
#include "app/UiText.h"
#include "foundation/core/Reason.h"
#include "foundation/log/Log.h"
#include "foundation/net/ProxySettings.h"
#include "session/ProductIds.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::array<std::int32_t, 5> kWebSignInProducts = {2, 131, 132, 133, 160};
constexpr std::int32_t kSuspendWindowProduct = 133;

// The operations' names in the log, as the main window's own.
constexpr const char* kOpStart = "CTICKPUMPDlg::StartServiceType";
constexpr const char* kOpInfo = "CTICKPUMPDlg::WrenInfoGetted";
constexpr const char* kOpWaitList = "CTICKPUMPDlg::WaitServiceList";
constexpr const char* kOpListGot = "CTICKPUMPDlg::ServiceListGetted";
constexpr const char* kOpAuth = "CTICKPUMPDlg::AuthToCorvane";
constexpr const char* kOpAuthDone = "CTICKPUMPDlg::AuthFinished";

// The log texts (GBK).
constexpr const char* kStartGroup = "\xc6\xf4\xb6\xaf\xd7\xe9"; // 启动组
constexpr const char* kNoHostInfo =
    "\xbb\xb9\xc3\xbb\xd3\xd0\xf0\xd4\xf0\xd3\xd0\xc5\xcf\xa2\xa3\xac\xbc\xd3"
    "\xc8\xeb\xb5\xc8\xb4\xfd\xb6\xd3\xc1\xd0"; // 还没有鹪鹩信息，加入等待队列
constexpr const char* kHostInfoThere =
    "\xf0\xd4\xf0\xd3\xd0\xc5\xcf\xa2\xd2\xd1\xc8\xa1\xb5\xbd"; // 鹪鹩信息已取到
constexpr const char* kNoWebSignIn =
    "\xbb\xb9\xc3\xbb\xd3\xd0\xcd\xa8\xb9\xfdWeb\xc8\xcf\xd6\xa4\xa3\xac\xbc\xd3"
    "\xc8\xeb\xb5\xc8\xb4\xfd\xb6\xd3\xc1\xd0"; // 还没有通过Web认证，加入等待队列
constexpr const char* kWebSignInPassed = "\xd2\xd1\xcd\xa8\xb9\xfdWeb\xc8\xcf\xd6\xa4"; // 已通过Web认证
constexpr const char* kNoList =
    "\xbb\xb9\xc3\xbb\xd3\xd0\xc8\xa1\xb5\xbd\xb7\xfe\xce\xf1\xc1\xd0\xb1\xed\xa3\xac"
    "\xbc\xd3\xc8\xeb\xb5\xc8\xb4\xfd\xb6\xd3\xc1\xd0"; // 还没有取到服务列表，加入等待队列
constexpr const char* kListThere =
    "\xd2\xd1\xc8\xa1\xb5\xbd\xb7\xfe\xce\xf1\xc1\xd0\xb1\xed";                       // 已取到服务列表
constexpr const char* kNoGroups = "\xd7\xe9\xce\xaa\xbf\xd5\xa3\xac\xcd\xa3\xd6\xb9"; // 组为空，停止
constexpr const char* kNothingToStart =
    "\xc3\xbb\xd3\xd0\xc8\xce\xba\xce\xb7\xc7\xcf\xb5\xcd\xb3\xb7\xfe\xce\xf1\xd7\xe9\xbf\xc9\xd2\xd4\xc6\xf4"
    "\xb6\xaf"
    "\xa3\xac\xbf\xc9\xc4\xdc\xb7\xfe\xce\xf1\xc1\xd0\xb1\xed\xc4\xda\xc3\xbb\xd3\xd0\xb7\xfe\xce\xf1\xd7"
    "\xe9"; // 没有任何非系统服务组可以启动，可能服务列表内没有服务组
constexpr const char* kInfoButStopped =
    "\xf0\xd4\xf0\xd3\xd0\xc5\xcf\xa2\xca\xd5\xb5\xbd\xc1\xcb\xa3\xac\xb5\xab"
    "\xcf\xb5\xcd\xb3\xcd\xa3\xd6\xb9\xc1\xcb"; // 鹪鹩信息收到了，但系统停止了
constexpr const char* kInfoArrived =
    "\xf0\xd4\xf0\xd3\xd0\xc5\xcf\xa2\xca\xd5\xb5\xbd\xc1\xcb"; // 鹪鹩信息收到了
constexpr const char* kWaitingList = "\xb5\xc8\xb4\xfd\xb7\xfe\xce\xf1\xc1\xd0\xb1\xed"; // 等待服务列表
constexpr const char* kListButStopped =
    "\xb7\xfe\xce\xf1\xc1\xd0\xb1\xed\xca\xd5\xb5\xbd\xc1\xcb\xa3\xac\xb5\xab"
    "\xcf\xb5\xcd\xb3\xcd\xa3\xd6\xb9\xc1\xcb"; // 服务列表收到了，但系统停止了
constexpr const char* kListArrived =
    "\xb7\xfe\xce\xf1\xc1\xd0\xb1\xed\xca\xd5\xb5\xbd\xc1\xcb";                 // 服务列表收到了
constexpr const char* kWebSignInStarts = "\xbf\xaa\xca\xbcWeb\xc8\xcf\xd6\xa4"; // 开始Web认证
constexpr const char* kWebSignInNotNeeded = "\xb2\xbb\xd0\xe8\xd2\xaaWeb\xc8\xcf\xd6\xa4"; // 不需要Web认证
constexpr const char* kRequestNotStarted = "pHttp->Download\xca\xa7\xb0\xdc"; // pHttp->Download失败
constexpr const char* kAuthButStopped =
    "web\xc8\xcf\xd6\xa4\xcd\xa8\xb9\xfd\xc1\xcb\xa3\xac\xb5\xab\xcf\xb5\xcd\xb3"
    "\xcd\xa3\xd6\xb9\xc1\xcb"; // web认证通过了，但系统停止了
constexpr const char* kAuthRefused = "web\xc8\xcf\xd6\xa4\xca\xa7\xb0\xdc\xa1\xa3"; // web认证失败。

constexpr int kNoticeInformation = 1;
constexpr int kNoticeStayMs = 10000;

} // namespace

// Keeps references and a plain pointer, so the peers, the timers and a portal that is given must
// outlive the gate.
CStartGate::CStartGate(IStartGatePeers& peers, ITimerSet& timers, IPortalSignIn* portal)
    : m_peers(peers), m_timers(timers), m_portal(portal)
{}

bool CStartGate::NeedsWebSignIn(std::int32_t productId)
{
    return std::find(kWebSignInProducts.begin(), kWebSignInProducts.end(), productId) !=
           kWebSignInProducts.end();
}

bool CStartGate::OpensSuspendWindow(std::int32_t productId)
{
    return productId == kSuspendWindowProduct;
}

void CStartGate::Log(const char* operation, const std::string& text)
{
    // The text goes in as an argument of "%s", so a percent sign in it, for instance in a portal's
    // reason, is not read as a format. __LINE__ is the same for all these log lines; the operation
    // name tells them apart.
    WriteLogLine(LOG_TYPE_LOG, operation, __LINE__, "%s", text.c_str());
    if (m_logObserver)
        m_logObserver(operation, text);
}

void CStartGate::LogPassed(const char* text, bool& logged)
{
    if (logged)
        return;
    logged = true;
    Log(kOpStart, text);
}

void CStartGate::Park(int groupId, int serverId)
{
    // One entry per group: a later start replaces the server asked for before. A start of group 3
    // on server 12 and then on server 0 is replayed once, as 3 on 0. A request for group 0 waits
    // under its own key 0, since no group has been chosen for it yet.
    m_mapWaitStart[groupId] = serverId;
}

void CStartGate::Replay()
{
    // A replayed start may park itself again (or, through the web sign-in,
    // replay re-entrantly): the map is emptied before the copy is walked.
    std::map<int, int> waiting;
    waiting.swap(m_mapWaitStart);
    // StartServiceType catches standard exceptions itself, so one start that fails that way does
    // not keep the rest of the copy from being replayed.
    for (const auto& [groupId, serverId] : waiting)
        StartServiceType(groupId, serverId);
}

void CStartGate::StartServiceType(int groupId, int serverId)
{
    try {
        // Must come before the gates: the arrival handlers do nothing without an open cycle, so a
        // start parked without one would not be replayed.
        OnStarting();
        Log(kOpStart, kStartGroup + std::to_string(groupId));

        if (!m_peers.HasHostInfo()) {
            Log(kOpStart, kNoHostInfo);
            m_bHostInfoLogged = false;
            Park(groupId, serverId);
            // Only the first start parked here arms the timer; the later ones share its tick, and
            // one replay serves them all.
            if (m_nWaitInfoState == kNotArmed) {
                m_nWaitInfoState = kArmed;
                m_timers.Start(kWaitInfoTimer, kWaitPeriodMs);
            }
            return;
        }
        LogPassed(kHostInfoThere, m_bHostInfoLogged);

        // A new cycle begins with this gate closed for every product. Those that need no web
        // sign-in also park here and are let through by AuthToCorvane at once.
        if (m_nAuthState != kAuthPassed) {
            Log(kOpStart, kNoWebSignIn);
            m_bWebSignInLogged = false;
            // Parked before the call, because AuthToCorvane may finish and replay the map before
            // it returns. Parked afterwards, this start would miss that replay. For the same
            // reason the return below may follow a start that has already been carried out.
            Park(groupId, serverId);
            AuthToCorvane();
            return;
        }
        LogPassed(kWebSignInPassed, m_bWebSignInLogged);

        const std::vector<int> groups = m_peers.GroupIds();
        // An empty catalogue is worth waiting for only while the download has not finished. With
        // state 2 the list is there and holds no groups, which ends the cycle below; with groups
        // at hand the download's state does not matter.
        if (groups.empty() && m_peers.ServiceListState() != 2) {
            Log(kOpStart, kNoList);
            m_bListLogged = false;
            Park(groupId, serverId);
            WaitServiceList();
            return;
        }
        LogPassed(kListThere, m_bListLogged);

        if (groups.empty()) {
            Log(kOpStart, kNoGroups);
            OnAllStopped();
            // A list file that is there but broken is named first, with where,
            // before the advice about the network; one this user may not read
            // is told alone: the network is fine.
            std::string text = m_peers.LngText("TICKPUMPDlg", "MsgNoServer");
            if (const std::string fault = m_peers.ServiceListFault(); !fault.empty())
                text = m_peers.ServiceListUnreadable() ? fault : fault + "\r\n" + text;
            m_peers.ShowMessage(CodedText(text, m_peers.LngPage()));
            return;
        }

        // Group 0 can be resolved only here, where the catalogue is known. With groups -1, 2 (no
        // candidate servers) and 5 (three of them), the loop skips -1 and 2 and takes 5.
        if (groupId == 0) {
            for (int id : groups) {
                if (id <= 0)
                    continue;
                auto facts = m_peers.Group(id);
                if (facts && facts->candidateServers > 0) {
                    groupId = id;
                    break;
                }
            }
            if (groupId == 0) {
                Log(kOpStart, kNothingToStart);
                OnAllStopped();
                const bool regional = m_peers.ProductId() == kProductRegional;
                m_peers.ShowMessage(
                    CodedText(m_peers.LngText("TICKPUMPDlg", regional ? "MsgNoServiceForTW" : "MsgNoService"),
                              m_peers.LngPage()));
                return;
            }
        }

        if (!m_peers.Group(groupId))
            return; // no such group: the cycle stays open until the next stop
        m_peers.StartGroup(groupId, serverId);
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

void CStartGate::StopServiceType(int groupId)
{
    try {
        // An unknown group is not stopped, but the check below still runs, so a stop for a type
        // that has left the catalogue can still close the cycle. One group that is still started
        // keeps it open.
        if (m_peers.Group(groupId))
            m_peers.StopGroup(groupId);
        for (int id : m_peers.GroupIds()) {
            auto facts = m_peers.Group(id);
            if (facts && facts->started)
                return;
        }
        OnAllStopped();
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

void CStartGate::OnStarting()
{
    // Each start calls this, replayed ones included; only the first of a cycle gets past this
    // line, so a later group does not undo the sign-in of an earlier one.
    if (m_bStarted)
        return;
    m_peers.ResetStartManager();
    m_bStarted = true;
    m_bHostInfoLogged = m_bWebSignInLogged = m_bListLogged = false;
    m_bSignedIn = false;
    m_nAuthState = kAuthNotDone;
    m_peers.ShowSigningIn();
}

void CStartGate::OnAllStopped()
{
    // Makes a second call harmless: the refusal path and the stop of the last group may both end
    // up here.
    if (!m_bStarted)
        return;
    m_peers.ResetStartManager();
    // Tested before the flag is cleared below. A cycle that never signed in skips both saves.
    if (m_bSignedIn) {
        m_peers.HideAndSaveMessageWindow();
        m_peers.SaveSettingsAndCloseStore();
    }
    m_peers.CloseSuspendWindow();
    m_peers.HideMessageWindow();
    m_bSignedIn = false;
    m_bStarted = false;
    m_nAuthState = kAuthNotDone;
    m_timers.Stop(kWaitInfoTimer);
    m_timers.Stop(kWaitListTimer);
    // The waits return to their start with their timers: a wait left armed
    // would arm no timer for the next cycle's park, which then waited for ever.
    m_nWaitInfoState = kNotArmed;
    m_nWaitListState = kNotArmed;
    m_mapWaitStart.clear();
    m_peers.ShowSignedOut();
}

void CStartGate::OnSignedIn(int result)
{
    // A refusal is no sign-in: the sign-in page keeps showing it, and nothing
    // is reopened, written or hidden.
    if (!m_bStarted || m_bSignedIn || result == 0)
        return;
    // Set before the peers are called, so an answer that comes in during those calls is ignored as
    // a second one.
    m_bSignedIn = true;
    if (m_peers.ProductId() != kProductHostSignIn)
        m_peers.SelectStatusTabAfterSignIn();
    m_peers.ShowSignedIn(result);
    if (OpensSuspendWindow(m_peers.ProductId()))
        m_peers.OpenSuspendWindow();
}

void CStartGate::WrenInfoGetted()
{
    if (!m_bStarted) {
        Log(kOpInfo, kInfoButStopped);
        return;
    }
    Log(kOpInfo, kInfoArrived);
    // Seen, not merely unarmed: a later park in the same cycle does not arm this timer again.
    // OnAllStopped puts the state back.
    m_nWaitInfoState = kSeen;
    Replay();
}

void CStartGate::WaitServiceList()
{
    if (m_nWaitListState != kNotArmed)
        return;
    Log(kOpWaitList, kWaitingList);
    m_nWaitListState = kArmed;
    m_timers.Start(kWaitListTimer, kWaitPeriodMs);
}

void CStartGate::ServiceListGetted()
{
    if (!m_bStarted) {
        Log(kOpListGot, kListButStopped);
        return;
    }
    Log(kOpListGot, kListArrived);
    m_nWaitListState = kSeen;
    // The list's arrival starts every Selected group, each choosing its server.
    for (int id : m_peers.GroupIds()) {
        auto facts = m_peers.Group(id);
        // Overwrites what was parked: a Selected group 3 waiting for server 12 is replayed with
        // server 0. A parked group that is not Selected keeps the server it asked for.
        if (facts && facts->selected)
            m_mapWaitStart[id] = 0;
    }
    Replay();
}

void CStartGate::AuthToCorvane()
{
    // While a request runs, further starts only park; the one answer replays them all. After a
    // pass nothing is asked again until the cycle closes.
    if (m_nAuthState != kAuthNotDone)
        return;
    Log(kOpAuth, kWebSignInStarts);
    if (!m_peers.HasHostInfo() || !NeedsWebSignIn(m_peers.ProductId())) {
        Log(kOpAuth, kWebSignInNotNeeded);
        AuthFinished(1, {});
        return;
    }
    // Set before the request goes out: an answer given from within Start would otherwise have its
    // result overwritten with "running".
    m_nAuthState = kAuthRunning;
    Log(kOpAuth, kWebSignInStarts);
    std::string user;
    std::string password;
    m_peers.ReadSignInBoxes(user, password);
    // A portal that cannot be asked does not hold the start back.
    if (!m_portal || !m_portal->Start(user, password, m_peers.Proxy(), *this)) {
        Log(kOpAuth, kRequestNotStarted);
        AuthFinished(1, {});
    }
}

void CStartGate::AuthFinished(int passed, const std::string& reason)
{
    try {
        // The user may stop while the portal is still being asked. The late answer must then
        // neither open the gate nor show a refusal.
        if (!m_bStarted) {
            Log(kOpAuthDone, kAuthButStopped);
            return;
        }
        if (passed == 0) {
            // Closing the cycle also drops the parked starts and returns the sign-in to "not
            // done", so the next start asks the portal again.
            OnAllStopped();
            // The portal's verdict is worded by the table.
            m_peers.ShowLog(FillPlaceholders(m_peers.LngText("FreeUserAuthHttp", "FailedSignIn"),
                                             m_peers.LngPage(), {CodedText(reason, m_peers.LngPage())}));
            m_peers.ShowNotice(reason, kNoticeInformation, 0, kNoticeStayMs);
            Log(kOpAuthDone, kAuthRefused + reason);
            return;
        }
        // Must precede the replay: the replayed starts check this state and would otherwise park
        // again at the same gate.
        m_nAuthState = kAuthPassed;
        Replay();
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

bool CStartGate::OnTimer(int id)
{
    if (id == kWaitInfoTimer) {
        if (m_peers.HasHostInfo()) {
            // Stopped before the handler runs, so nothing the replay does with this timer is
            // undone afterwards. The true below means only that the id is the gate's, whether or
            // not the information has come.
            m_timers.Stop(kWaitInfoTimer);
            WrenInfoGetted();
        }
        return true;
    }
    if (id == kWaitListTimer) {
        if (m_peers.ServiceListState() == 2) {
            m_timers.Stop(kWaitListTimer);
            ServiceListGetted();
        }
        return true;
    }
    return false;
}

void CStartGate::ResetForNewPages()
{
    // Pages built again while a cycle runs (a repeated host information) keep
    // the cycle: host command 107 goes on reporting the running groups.
    if (m_bStarted)
        return;
    // The waiting map needs no clearing here: starts park only within an open cycle, and its end
    // empties the map.
    m_bSignedIn = false;
    m_nWaitInfoState = kNotArmed;
    m_nAuthState = kAuthNotDone;
    m_nWaitListState = kNotArmed;
}
