/*
 * Starts markets one at a time. AddStartList opens a cycle and starts the control timer; each tick
 * picks a market if none is in hand, starts it through StartMkt, or checks whether its first data
 * has come. StartOver then drops the market so that a later tick can pick another, and
 * CheckSequenceOver closes the cycle once nothing is left. m_nCurMarket carries this: -1 means no
 * cycle, 0 an open cycle with no market in hand, a positive value the market being handled. While
 * m_nStartingMarket is set, a reset is only noted and is carried out when the start returns.
 */
#include "settings/CStartManager.h"

#include "foundation/core/Clock.h"
#include "foundation/core/DebugOutput.h"
#include "foundation/core/StringUtil.h"
#include "foundation/log/Log.h"
#include "session/CBaseService.h"
#include "session/CServer.h"
#include "session/CServiceType.h"
#include "session/ProductIds.h"
#include "session/SessionTools.h"
#include "settings/CSettingsManager.h"
#include "settings/XmlText.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace {

constexpr int kNoticeKindInfo = 1;
constexpr int kNoticeStayMs = 10000;

// "启动管理 - " and what follows it, in GBK.
constexpr const char kLogAdd[] =
    "\xc6\xf4\xb6\xaf\xb9\xdc\xc0\xed - \xcc\xed\xbc\xd3\xc6\xf4\xb6\xaf\xca\xd0\xb3\xa1%d"; // 添加启动市场%d
constexpr const char kLogPrior[] =
    "\xc6\xf4\xb6\xaf\xb9\xdc\xc0\xed - \xc9\xe8\xd6\xc3\xd3\xc5\xcf\xc8\xca\xd0\xb3\xa1%s"; // 设置优先市场%s
constexpr const char kLogSequence[] =
    "\xc6\xf4\xb6\xaf\xb9\xdc\xc0\xed - \xc6\xf4\xb6\xaf\xd0\xf2\xc1\xd0: "; // 启动序列:
constexpr const char kLogCurrent[] =
    "\xc6\xf4\xb6\xaf\xb9\xdc\xc0\xed - \xb5\xb1\xc7\xb0\xca\xd0\xb3\xa1:%d, "
    "\xd7\xb4\xcc\xac:%d"; // 当前市场:%d, 状态:%d
constexpr const char kLogStart[] =
    "\xc6\xf4\xb6\xaf\xb9\xdc\xc0\xed - \xbf\xaa\xca\xbc\xc6\xf4\xb6\xaf\xca\xd0\xb3\xa1%d"; // 开始启动市场%d
constexpr const char kLogStopped[] =
    "\xc6\xf4\xb6\xaf\xb9\xdc\xc0\xed - \xcd\xa3\xd6\xb9\xc6\xf4\xb6\xaf\xca\xd0\xb3\xa1%d"; // 停止启动市场%d
constexpr const char kLogTimedOut[] =
    "\xc6\xf4\xb6\xaf\xb9\xdc\xc0\xed - \xc6\xf4\xb6\xaf\xca\xd0\xb3\xa1%d\xb3\xac\xca\xb1"; // 启动市场%d超时
constexpr const char kLogDone[] =
    "\xc6\xf4\xb6\xaf\xb9\xdc\xc0\xed - \xcd\xea\xb3\xc9\xc6\xf4\xb6\xaf\xca\xd0\xb3\xa1%d"; // 完成启动市场%d
constexpr const char kLogAllDone[] =
    "\xc6\xf4\xb6\xaf\xb9\xdc\xc0\xed - "
    "\xc8\xab\xb2\xbf\xca\xd0\xb3\xa1\xc6\xf4\xb6\xaf\xcd\xea\xb3\xc9"; // 全部市场启动完成
constexpr const char kDebugRight[] = "\xa1\xbe\xd4\xf6\xd6\xb5\xb7\xfe\xce\xf1\xa1\xbf\xca\xd5\xb5\xbd\xc8"
                                     "\xa8\xcf\xde%d"; // 【增值服务】收到权限%d

// The value-added markets: they go first once the mainland delivers, and wait
// 2000 ms for their first data.
bool IsValueAdded(int serviceId)
{
    // Both ends belong to the range and 2058 is left out: 2048, 2057 and 2064 qualify, 2058 and
    // 2065 do not.
    return serviceId >= 2048 && serviceId <= 2064 && serviceId != 2058;
}

// Removes one match at most and leaves the list as it is when the value is absent, so callers need
// not check first.
template <typename T> void EraseFirst(std::vector<T>& list, const T& value)
{
    auto found = std::find(list.begin(), list.end(), value);
    if (found != list.end())
        list.erase(found);
}

} // namespace

void CStartManager::CCtrlTimer::OnTimer()
{
    if (m_pOwner)
        m_pOwner->OnCtrlTimer();
}

// The object is built on the first call and shared afterwards. Building it does not register it
// with the settings object; Install does that.
CStartManager& CStartManager::GetInstance()
{
    static CStartManager instance(CSettingsManager::GetInstance());
    return instance;
}

CStartManager::CStartManager(CSettingsManager& settings) : m_settings(settings)
{
    m_timer.m_pOwner = this;
}

CStartManager::~CStartManager()
{
    // The timer stops first so that no further tick is asked of an object being destroyed. The
    // registration is cleared only while it still points here, so another manager installed since
    // then keeps its place.
    m_timer.Stop();
    if (m_settings.StartManager() == this)
        m_settings.SetStartManager(nullptr);
}

void CStartManager::Install()
{
    m_settings.SetStartManager(this);
}

std::uint32_t CStartManager::NowTick() const
{
    // For example, with a start at 0xFFFFFF00 and a present tick of 0x00000100, the unsigned
    // difference is 0x200, which is 512 ms.
    const IClock& clock = m_clock ? *m_clock : SessionClock(m_settings.Session());
    // The millisecond tick counter as 32 bits: differences are taken unsigned,
    // so they survive its wrap-around.
    return static_cast<std::uint32_t>(clock.TickMs());
}

void CStartManager::Log(const std::string& text)
{
    // Each line written through here counts as news, which lets CheckSequenceOver write its
    // closing line again.
    m_bNewsSinceAllDone = true;
    LOG_LINE("%s", text.c_str());
    if (m_logObserver)
        m_logObserver(text);
}

int CStartManager::StateOf(int serviceId) const
{
    // A market without an entry reads as waiting, so a newly added market needs no entry before
    // ChooseNextMarket can pick it.
    auto found = m_mapState.find(serviceId);
    return found != m_mapState.end() ? found->second : kWaiting;
}

// --- what the others call -------------------------------------------------

void CStartManager::AddStartList(int serviceId)
{
    try {
        if (serviceId < 1)
            return;
        // A priority market can be chosen before its access has come. Now that it is being added,
        // it goes back to waiting, so that StartMkt runs for it again and this time finds it in
        // the start list.
        if (auto found = m_mapState.find(serviceId);
            found != m_mapState.end() && (found->second == kChosen || found->second == kHeldOver))
            found->second = kWaiting;
        if (m_setStartList.contains(serviceId))
            return;
        CBaseService* service = m_settings.GetService(serviceId);
        if (!service || service->m_bRunning)
            return;
        // The mark stays until StartMkt erases it, so a market added repeatedly before it starts
        // is logged once.
        if (m_setAddLogged.insert(serviceId).second)
            Log(FormatString(kLogAdd, serviceId));
        // Markets of a fallback type queue behind the priority slot, and ChooseNextMarket looks
        // there before it turns to the run order.
        if (HasFallbackStart(service->m_nTypeID))
            m_vecFirstChoice.push_back(serviceId);
        m_setStartList.insert(serviceId);
        // Only the first market added opens the cycle. Later ones just join the start list and are
        // found when the running timer makes its next choice.
        if (m_nCurMarket == -1) {
            FillRunList();
            if (!m_strPriorLabel.empty())
                MovePriorMktFirst();
            m_nCurMarket = 0;
            m_timer.Start(m_tickMs);
        }
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

void CStartManager::OnAccessRight(int serviceId, int right)
{
    try {
        if (serviceId <= 0 || right <= 0)
            return;
        if (serviceId == 2064)
            DebugOutput(FormatString(kDebugRight, right));
        // StateOf reports an unknown market as waiting too, so the presence of an entry is taken
        // separately to tell a tracked market from an untracked one.
        const bool hasEntry = m_mapState.contains(serviceId);
        const int state = StateOf(serviceId);
        // Held for the start: the market waits in the start list, or was chosen
        // and waits for its access.
        if (m_setStartList.contains(serviceId) || (hasEntry && state < kStarting)) {
            m_mapQueuedRights[serviceId].push_back(right);
            return;
        }
        CBaseService* service = m_settings.GetService(serviceId);
        const bool running = service && service->m_bRunning;
        if (running) {
            // Starting, or its start has ended and it runs: the right goes to it
            // now (the session calls this alone exactly for a running market).
            service->ProcessHostRequest(1, right);
            return;
        }
        if (hasEntry) {
            LOG_LINE("market %d is starting but its service does not run; right %d dropped", serviceId,
                     right);
            return;
        }
        // Not running and not waiting: kept until the market starts again.
        m_mapQueuedRights[serviceId].push_back(right);
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

void CStartManager::SetPriorMkt(const std::string& label)
{
    if (SameName(label, m_strPriorLabel))
        return;
    Log(FormatString(kLogPrior, label.c_str()));
    // The label is kept even when no market matches it yet; AddStartList applies it again when it
    // opens the next cycle.
    m_strPriorLabel = label;
    MovePriorMktFirst();
}

void CStartManager::StartOver(int outcome, int serviceId)
{
    try {
        if (serviceId <= 0)
            return;
        if (outcome == kOutcomeStopped && serviceId == m_nStartingMarket) {
            // A stop of the market's own service while its start is under way
            // (the start stops a service first when it runs): it stays tracked.
            LOG_LINE("stop of market %d during its own start; it stays tracked", serviceId);
            return;
        }
        if (outcome == kOutcomeLower || outcome == kOutcomeStopped) {
            // Once until the market starts: the markets of a type that stops
            // after its connection was lost were stopped a moment before.
            if (m_setStopLogged.insert(serviceId).second)
                Log(FormatString(kLogStopped, serviceId));
        } else if (outcome == kOutcomeTimedOut)
            Log(FormatString(kLogTimedOut, serviceId));
        else
            Log(FormatString(kLogDone, serviceId));

        // Element 0 is the priority slot and must stay in place, so it is zeroed and not erased.
        // With 5 in the slot, the list 5, 7, 5 becomes 0, 7, 5 here, and the next line shortens it
        // to 0, 7.
        if (m_vecFirstChoice.front() == serviceId)
            m_vecFirstChoice.front() = 0;
        EraseFirst(m_vecFirstChoice, serviceId);
        EraseFirst(m_vecMktRunList, serviceId);
        m_setStartList.erase(serviceId);
        m_mapState.erase(serviceId);
        // Zero and not -1: the cycle stays open and the next tick chooses another market.
        if (m_nCurMarket == serviceId)
            m_nCurMarket = 0;

        // The fallback mark ends with its type: a type's stop stops its services.
        if (outcome == kOutcomeStopped)
            if (CBaseService* service = m_settings.GetService(serviceId))
                HasFallbackStart(service->m_nTypeID);

        CheckSequenceOver();
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

// The cycle is over when the priority slot is zero with nothing queued behind it, and both the
// start list and the run list are empty. A priority market still waiting for its access therefore
// keeps the cycle open.
void CStartManager::CheckSequenceOver()
{
    // A reset already waiting for the running start means the sequence is over.
    if (m_bResetPending || m_nCurMarket < 0 || m_vecFirstChoice.size() != 1 ||
        m_vecFirstChoice.front() != 0 || !m_setStartList.empty() || !m_vecMktRunList.empty())
        return;
    if (m_bNewsSinceAllDone) {
        Log(kLogAllDone);
        // This must follow the call to Log, which sets the flag itself; the other way round, the
        // closing line would count as news and could be written again.
        m_bNewsSinceAllDone = false;
    }
    Reset();
}

void CStartManager::Reset()
{
    if (m_nStartingMarket != 0) {
        // Asked from inside a start (the gate closed the cycle while the start
        // stopped a type): done when that start has returned.
        m_bResetPending = true;
        return;
    }
    // The priority label, the fallback types and the marks for lines already logged are not
    // touched here, so they last into the next cycle. Queued rights are dropped.
    m_bResetPending = false;
    m_bMainlandReady = false;
    m_nCurMarket = -1;
    m_nStartTick = 0;
    m_vecMktRunList.clear();
    m_setStartList.clear();
    m_vecRunOrder.clear();
    m_mapState.clear();
    m_mapQueuedRights.clear();
    // One zero element is the empty state: front() is read without a check elsewhere, so the list
    // must never lose its slot.
    m_vecFirstChoice.assign(1, 0);
    m_strLastSequence.clear();
    m_nLoggedMarket = -1;
    m_nLoggedState = -1;
    m_timer.Stop();
}

void CStartManager::RebuildRunList()
{
    // FillRunList leaves a filled order alone, so without this clearing a new service list would
    // not change the order.
    m_vecRunOrder.clear();
    FillRunList();
}

void CStartManager::SetFallbackStart(int typeId)
{
    m_setFallbackTypes.insert(typeId);
}

// Asking also tidies up: a mark is erased when its type is gone or no longer started. StartOver
// calls this for that effect alone and ignores the answer.
bool CStartManager::HasFallbackStart(int typeId)
{
    if (!m_setFallbackTypes.contains(typeId))
        return false;
    const CServiceType* type = m_settings.GetServiceType(typeId);
    if (!type || !type->m_bStarted) {
        m_setFallbackTypes.erase(typeId);
        return false;
    }
    return true;
}

// --- the run order --------------------------------------------------------

void CStartManager::FillRunList()
{
    if (!m_vecRunOrder.empty())
        return;
    for (const auto& [typeId, type] : m_settings.m_mapServiceType) {
        if (!type || !type->m_bSelected)
            continue;
        for (const auto& [serviceId, service] : type->m_mapService)
            m_vecRunOrder.push_back(serviceId);
    }
}

void CStartManager::MovePriorMktFirst()
{
    if (m_strPriorLabel.empty())
        return;
    FillRunList();
    // Several types can carry the same label. The first match in a started type takes the slot,
    // matches in stopped types are passed over, and a match that already runs ends the search with
    // the slot unchanged.
    for (int serviceId : m_vecRunOrder) {
        const CBaseService* service = m_settings.GetService(serviceId);
        if (!service || !SameName(service->m_strLabel, m_strPriorLabel))
            continue;
        if (service->m_bRunning)
            return;
        const CServiceType* type = m_settings.GetServiceType(service->m_nTypeID);
        if (type && type->m_bStarted) {
            m_vecFirstChoice.front() = serviceId;
            return;
        }
    }
}

void CStartManager::SortMktRunList()
{
    m_vecMktRunList.clear();
    m_bMainlandReady = false;
    const CBaseService* sh = m_settings.GetStartedServiceByLabel("SH");
    const CBaseService* sz = m_settings.GetStartedServiceByLabel("SZ");
    m_bMainlandReady = sh && sz && sh->m_bBasicLoaded && sz->m_bBasicLoaded;
    // Once both mainland markets have their basic data, value-added markets go first, taken from
    // the back of the start list: 2049 and 2052 come out as 2052, 2049. The loop below then leaves
    // them out so that none is listed twice. Until that data is there, they keep their place in
    // the run order.
    if (m_bMainlandReady)
        for (auto it = m_setStartList.rbegin(); it != m_setStartList.rend(); ++it)
            if (IsValueAdded(*it))
                m_vecMktRunList.push_back(*it);
    for (int serviceId : m_vecRunOrder)
        if (m_setStartList.contains(serviceId) && !(m_bMainlandReady && IsValueAdded(serviceId)))
            m_vecMktRunList.push_back(serviceId);

    std::string text = kLogSequence;
    for (int serviceId : m_vecMktRunList)
        text += FormatString("%d ", serviceId);
    // Logged when the order changes: a held priority market keeps the sequence
    // open and would otherwise repeat the same line every tick.
    if (text != m_strLastSequence) {
        m_strLastSequence = text;
        Log(text);
    }
}

// --- the tick -------------------------------------------------------------

bool CStartManager::ChooseNextMarket()
{
    int chosen = 0;
    for (std::size_t i = 0; i < m_vecFirstChoice.size() && chosen == 0; ++i) {
        const int serviceId = m_vecFirstChoice[i];
        if (serviceId <= 0)
            continue;
        const int state = StateOf(serviceId);
        // Slot 0 is also accepted in the chosen state, so a priority market put aside before its
        // access came can be taken up again. The entries behind it must be waiting.
        if (state == kWaiting || (i == 0 && state == kChosen))
            chosen = serviceId;
    }
    if (chosen == 0) {
        SortMktRunList();
        for (int serviceId : m_vecMktRunList) {
            if (StateOf(serviceId) == kWaiting) {
                chosen = serviceId;
                break;
            }
        }
    }
    if (chosen == 0)
        return false;
    m_nCurMarket = chosen;
    m_nStartTick = 0;
    return true;
}

void CStartManager::OnCtrlTimer()
{
    try {
        // A market picked here is handled in the same tick, so its start does not wait for the
        // next one.
        if (m_nCurMarket <= 0 && !ChooseNextMarket())
            return;
        const int market = m_nCurMarket;
        const int state = StateOf(market);
        // Logged when the market or its state changes: a market waiting for
        // its first data (or for its access) would repeat the line every tick.
        if (market != m_nLoggedMarket || state != m_nLoggedState) {
            m_nLoggedMarket = market;
            m_nLoggedState = state;
            Log(FormatString(kLogCurrent, market, state));
        }
        switch (state) {
        case kWaiting:
            StartMkt();
            break;
        case kChosen:
            // The priority market holds up the others while it waits for its access, until
            // AddStartList returns it to waiting or the hold time has passed. Once held over, it
            // gives up its turn on the next tick, and the tick after that may pick another market.
            // If the slot has meanwhile gone to a different market, the turn ends at once.
            if (m_vecFirstChoice.front() == market) {
                if (NowTick() - m_nStartTick > kPriorityHoldMs)
                    m_mapState[market] = kHeldOver;
            } else {
                m_nCurMarket = 0;
            }
            break;
        case kHeldOver:
            m_nCurMarket = 0;
            break;
        case kStarting:
            CheckStarting();
            break;
        default:
            break;
        }
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

void CStartManager::CheckStarting()
{
    const int market = m_nCurMarket;
    const CBaseService* service = m_settings.GetService(market);
    const std::int32_t product = m_settings.GetProductID();
    int outcome = 0;
    // For these two products a start counts as done at the first check, whether or not data has
    // come.
    if ((service && service->m_bBasicLoaded) || product == kProductRegional ||
        product == kProductNoServerList) {
        outcome = kOutcomeDone;
    } else {
        const std::uint32_t limit = IsValueAdded(market) ? kValueAddedWaitMs : kOtherWaitMs;
        // The limit itself is still in time: a value-added market started at tick 10000 is kept at
        // 12000 and timed out at 12001. Timing out ends the tracking only; the service is not
        // stopped here.
        if (NowTick() - m_nStartTick > limit)
            outcome = kOutcomeTimedOut;
    }
    if (outcome != 0)
        StartOver(outcome, market);
}

// --- starting one market --------------------------------------------------

bool CStartManager::RunsOrStarts(const CBaseService& service) const
{
    // The market being started may not be flagged as running yet, so it is counted by its id as
    // well.
    return service.m_bRunning || service.m_nServiceID == m_nStartingMarket;
}

void CStartManager::ShowTextAndNotice(const std::string& text)
{
    m_settings.ShowLog(text);
    if (ISessionUi* ui = m_settings.Session().ui)
        ui->ShowNotice(text, kNoticeKindInfo, 0, kNoticeStayMs);
}

void CStartManager::StopServiceTypeInStart(int typeId)
{
    // The stop goes through the settings' user interface; without one, the type is not stopped
    // here.
    if (ISettingsUi* ui = m_settings.Ui())
        ui->StopServiceType(typeId);
}

void CStartManager::DeliverQueuedRights(int serviceId, CBaseService& service)
{
    auto found = m_mapQueuedRights.find(serviceId);
    if (found == m_mapQueuedRights.end())
        return;
    // The list is moved out and its entry erased before delivery, so a right that arrives
    // meanwhile cannot disturb the loop. Running is tested before each right because handling one
    // may stop the service, and the rights left over are then dropped.
    std::vector<int> rights = std::move(found->second);
    m_mapQueuedRights.erase(found);
    for (int right : rights)
        if (service.m_bRunning)
            service.ProcessHostRequest(1, right);
}

void CStartManager::StartMkt()
{
    const int market = m_nCurMarket;
    // Taken before anything else, so the waiting time includes the start itself. For a market
    // without access it marks the beginning of the priority hold.
    m_nStartTick = NowTick();
    if (!m_setStartList.contains(market)) {
        m_mapState[market] = kChosen;
        return;
    }
    m_mapState[market] = kStarting;
    // With both marks gone, a later add or stop of this market is logged again.
    m_setAddLogged.erase(market);
    m_setStopLogged.erase(market);
    Log(FormatString(kLogStart, market));
    CBaseService* service = m_settings.GetService(market);
    if (!service)
        return; // counts as not ready and times out

    // While the start runs, stops it causes keep this market tracked, and a
    // reset asked for meanwhile waits until it has returned.
    m_nStartingMarket = market;
    m_bResetPending = false;
    bool started = false;
    try {
        CBaseService* running = m_settings.GetStartedServiceByLabel(service->m_strLabel);
        if (running == service)
            running = nullptr;
        // Of two services with the same label, the one with the higher start order stays. With 3
        // running, a market of order 2 gives way; with 2 running, a market of order 2 replaces it,
        // because a tie goes to the newcomer.
        if (running && running->m_nStartOrder > service->m_nStartOrder) {
            StartOver(kOutcomeLower, market);
            // Set before the scan below, which passes over the value 2, so this market does not
            // itself keep its type from being stopped.
            service->m_nAccess = 2;
            ShowTextAndNotice(FillLngText(m_settings, "Server", "ServiceLower",
                                          {GbkText(running->m_strName), GbkText(service->m_strName)}));
            bool pending = false;
            if (const CServiceType* type = m_settings.GetServiceType(service->m_nTypeID))
                for (const auto& [id, other] : type->m_mapService)
                    pending = pending || (other && other->m_nAccess > 0 && other->m_nAccess != 2);
            if (!pending)
                StopServiceTypeInStart(service->m_nTypeID);
        } else {
            if (running) {
                running->Stop();
                ShowTextAndNotice(
                    FillLngText(m_settings, "Server", "StopLowerService", {GbkText(running->m_strName)}));
                // The market being started counts as running in its type: a type
                // shared by both is not stopped under it.
                bool busy = false;
                if (const CServiceType* type = m_settings.GetServiceType(running->m_nTypeID))
                    for (const auto& [id, other] : type->m_mapService)
                        busy = busy || (other && (other->m_nAccess == 1 || RunsOrStarts(*other)));
                if (!busy)
                    StopServiceTypeInStart(running->m_nTypeID);
            }
            // A reset noted while the other service or its type was stopping means the cycle has
            // been closed, so this market is not started any more.
            if (!m_bResetPending) {
                if (CServiceType* type = m_settings.GetServiceType(service->m_nTypeID)) {
                    const CServer* server = m_settings.GetServer(type->m_nCurServer);
                    const std::string serverName = server ? server->m_strServerName : std::string();
                    // Only the first market started for the type changes the displayed server
                    // state; each start still writes its own log text.
                    if (type->m_nAccessState < 1) {
                        type->m_nAccessState = 1;
                        m_settings.ShowServerState(type->m_nID, type->m_nCurServer,
                                                   m_settings.FindLngText("Server", "Receiving1"),
                                                   InLngPage(m_settings, GbkText(serverName)));
                    }
                    m_settings.ShowLog(FillLngText(m_settings, "Server", "Receiving",
                                                   {GbkText(serverName), GbkText(service->m_strName)}));
                }
                service->Start();
                // Reached only when Start returned normally. After an exception the queued rights
                // stay where they are, and the market remains in the starting state until
                // CheckStarting ends it.
                started = true;
            }
        }
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
    // Must be cleared before Reset is called, which would otherwise only note the request again.
    m_nStartingMarket = 0;
    if (m_bResetPending) {
        Reset();
        return;
    }
    // Rights that came while the market was waiting are handed over only now, since delivery needs
    // a running service.
    if (started)
        DeliverQueuedRights(market, *service);
}
