// The service's lifecycle: construction, Start, Stop, the partner clean-up of
// the companion services, the 300 ms timer and the default end of a history
// answer.
#include "session/CBaseService.h"

#include "foundation/core/Clock.h"
#include "foundation/log/Log.h"
#include "foundation/store/CNodeManager.h"
#include "foundation/thread/CThreadMark.h"
#include "session/CServiceCatalogue.h"
#include "session/SessionPeers.h"
#include "session/SessionTools.h"

#include <cstdint>
#include <exception>
#include <span>
#include <vector>

namespace {

constexpr std::int32_t kStartOverStopped = 7;
constexpr std::int32_t kDataKindTick = 61440;

// The main market of a companion service (0: the id is not one).
std::int32_t CompanionPartner(std::int32_t id)
{
    switch (id) {
    case 103:
    case 104:
    case 105:
    case 106:
    case 108:
        // Ids 103 to 106 and 108 map to 3 to 6 and 8. 107 is not in the list and gives 0, so
        // callers treat it as no companion.
        return id - 100;
    default:
        return 0;
    }
}

// The main market whose chip pushes a chip companion service stands for.
std::int32_t ChipPartner(std::int32_t id)
{
    // 203 gives 3 and 204 gives 4; any other id gives 0.
    return id == 203 || id == 204 ? id - 200 : 0;
}

} // namespace

// Fills the set that TakesAnswerOn checks, here and in the service an answer will be delivered to.
// The own path is inserted first, so it counts even when the early return skips the rest.
void CBaseService::RecordAskedPath(const NodePath& path)
{
    m_setAskedPaths.insert(path);
    if (path.size() == 0 || !m_context.settings)
        return;
    // Answers go to the service the first component names (which may hand
    // them on to a service inside it, the one asking here); a companion's go
    // to its main service under the main service's id.
    auto record = [this](std::int32_t id, const NodePath& asked) {
        // The receiver may be unknown to the catalogue, or be this service, whose set already
        // holds the path.
        auto* receiver = m_context.catalogue->GetService(id);
        if (receiver && receiver != this)
            receiver->m_setAskedPaths.insert(asked);
    };
    record(path[0], path);
    // Example: service 103 asks for a path 103, 7. Its own set gets 103, 7 and 3, 7, and service 3
    // gets 3, 7, so the answer passes the check under either id.
    if (const auto partner = CompanionPartner(path[0])) {
        std::vector<std::uint16_t> ids(path.ids().begin(), path.ids().end());
        ids[0] = static_cast<std::uint16_t>(partner);
        const NodePath mapped{std::span<const std::uint16_t>(ids)};
        m_setAskedPaths.insert(mapped);
        record(partner, mapped);
    }
}

bool CBaseService::TakesAnswerOn(const NodePath& path)
{
    if (m_setAskedPaths.contains(path))
        return true;
    ++m_nUnaskedAnswers;
    std::size_t power = 1;
    // Finds the first power of ten not below the count. At 100 dropped answers it stops at 100 and
    // the line is logged; at 101 it runs on to 1000 and nothing is logged. The SIZE_MAX / 10 bound
    // keeps the multiplication from overflowing.
    while (power < m_nUnaskedAnswers && power <= SIZE_MAX / 10)
        power *= 10;
    if (power == m_nUnaskedAnswers)
        LOG_LINE("service %d: %zu answers on paths never asked for dropped (the last on %s)", m_nServiceID,
                 m_nUnaskedAnswers, path.ToString().c_str());
    return false;
}

void CBaseService::CCutTimer::OnTimer()
{
    if (m_pService)
        m_pService->OnCutTimer();
}

CBaseService::CBaseService(SessionContext& context) : m_context(context)
{
    m_timer.m_pService = this;
}

// Passive: owners stop the service first. The timer stops with its member and
// the traced stocks' objects go with their map.
CBaseService::~CBaseService()
{
    // The catalogue's index must not hand out this service any more.
    if (m_context.catalogue)
        m_context.catalogue->Changed();
}

CNodeManager& CBaseService::Store() const
{
    return *m_context.store;
}

IClock& CBaseService::Clock() const
{
    return SessionClock(m_context);
}

void CBaseService::SetLabel(std::string label)
{
    m_strLabel = std::move(label);
    // The bytes go through unsigned char so that a byte of 0x80 or more does not sign-extend into
    // the other half. "SH" (0x53, 0x48) gives 0x4853; a one-byte label leaves the high byte 0 and
    // an empty one gives 0.
    std::uint16_t market = 0;
    if (!m_strLabel.empty())
        market = static_cast<unsigned char>(m_strLabel[0]);
    if (m_strLabel.size() > 1)
        market |= static_cast<std::uint16_t>(static_cast<unsigned char>(m_strLabel[1]) << 8);
    m_nMarket = static_cast<std::int16_t>(market);
}

void CBaseService::Start()
{
    TP_CHECK_UI_THREAD();
    try {
        if (m_bRunning)
            Stop();
        // Must be set before OnStart: node requests are sent only while the service runs.
        m_bRunning = 1;
        ClearMarketState();

        if (!m_timer.IsRunning())
            m_timer.Start(CCutTimer::kPeriodMs);

        m_nMainIndex = 0;
        OnStart();
        ResetRequestQueue();
    } catch (const std::exception& e) {
        LOG_LINE("service %d: start failed: %s", m_nServiceID, e.what());
    }
}

// Requests, push paths and m_nAccess are not touched here; Stop resets those itself.
void CBaseService::ClearMarketState()
{
    m_nMarketTime = 0;
    m_bBasicLoaded = 0;
    m_bUpdateSeen = 0;
    m_bCodeTableLoaded = 0;
    m_nHisTime = 0;

    m_mapStkInfo.clear();
    m_mapLabelCode.clear();
    m_mapStkRef.clear();
    m_mapStkTradeTime.clear();
    m_mapStkSnapshot.clear();
    m_mapSnapshot.clear();
    m_waitingQuotes.ForgetMarketCodes();
    // Half-collected answers go too, so that segments from before a restart are not joined to
    // those of a new answer.
    m_mapSegments.clear();
    m_mapStockRecordNodes.clear();
    m_mapLastVolume.clear();
    m_mapHeldSnapshot.clear();
    // The peers made whole alone get nothing more of this market's state as
    // it was: it starts afresh (its next basic snapshot starts theirs again).
    for (const int slot : m_peerSnapshots.ForgetAll())
        if (m_context.catalogue)
            m_context.catalogue->PeersMadeWhole().Owed(m_context, slot);
}

void CBaseService::RestartSnapshots(const NodePath& update, const NodePath& basic)
{
    // Clearing both flags lets SendAllMktSnapshot send the whole market again once the two nodes
    // have come back.
    m_bBasicLoaded = 0;
    m_bUpdateSeen = 0;
    auto& store = Store();
    store.delData(update);
    RequestNodeData(update, 0, 0, 1);
    store.delData(basic);
    RequestNodeData(basic, 0, 0, 0);
}

// The order matters: pushes are cancelled while their paths are still recorded, the request is
// finished, and only then are the tables and path lists emptied. OnStop therefore sees the base
// state already cleared.
void CBaseService::Stop()
{
    TP_CHECK_UI_THREAD();
    try {
        // Stands before the running check so that a service that never ran is reported as well.
        if (!m_bNoStartManager && m_context.startManager)
            m_context.startManager->StartOver(kStartOverStopped, m_nServiceID);
        if (!m_bRunning)
            return;
        // Cleared first, so nothing below can send a new node request; push removals go out
        // whether the service runs or not.
        m_bRunning = 0;

        RemoveStkPush(-1);
        for (const auto& path : m_vecPushPaths)
            RequestRemovePush(path);
        // The map holds the current stock alone, so its first entry is all there is. The paths are
        // copied out before the map is cleared.
        if (!m_mapStkPush.empty()) {
            auto& [code, pushes] = *m_mapStkPush.begin();
            std::vector<NodePath> paths;
            for (const auto& [kind, path] : pushes)
                paths.push_back(path);
            RequestRemoveStkPush(code, paths);
            m_mapStkPush.clear();
        }

        OnCompanionStop();

        if (m_context.downloadPage)
            m_context.downloadPage->RemoveDownRequests(m_nServiceID, 0);
        // A waiting download is dropped before FinishRequest, which would otherwise issue it as
        // the next request.
        m_nDownCodeNew = 0;
        FinishRequest();

        m_nAccess = 0;
        m_nRequestState = kNoRequest;
        m_bRequestTickSet = false;
        ClearMarketState();
        m_vecPushPaths.clear();
        m_restore = 0;

        m_timer.Stop();

        if (m_context.downloadPage) {
            m_context.downloadPage->FillServiceList();
            m_context.downloadPage->AddDownOneMarketData(m_nServiceID);
        }
        OnStop();
    } catch (const std::exception& e) {
        LOG_LINE("service %d: stop failed: %s", m_nServiceID, e.what());
    }
}

// Acts on the main service, not on this one, and only while that one runs. Stopping 103 cancels
// pushes and tick downloads of service 3; stopping 203 cancels only the chip pushes of service 3.
void CBaseService::OnCompanionStop()
{
    if (auto partnerId = CompanionPartner(m_nServiceID)) {
        auto* partner = m_context.catalogue->GetService(partnerId);
        if (!partner || !partner->m_bRunning)
            return;
        partner->CancelLastPush();
        if (m_context.downloadPage)
            m_context.downloadPage->RemoveDownRequests(partnerId, kDataKindTick);
        // A waiting download of another kind stays queued, and FinishRequest below may issue it.
        if (partner->m_nDownKindNew == kDataKindTick)
            partner->m_nDownCodeNew = 0;
        partner->FinishRequest();
        return;
    }
    if (auto partnerId = ChipPartner(m_nServiceID)) {
        auto* partner = m_context.catalogue->GetService(partnerId);
        if (!partner || !partner->m_bRunning)
            return;
        partner->CancelChipPushes();
        partner->FinishRequest();
    }
}

void CBaseService::CancelLastPush()
{
    RemoveStkPush(-1);
    if (m_vecPushPaths.empty())
        return;
    // Only the newest path goes; those recorded before it stay pushed. The removal is sent before
    // the pop, which destroys the path.
    RequestRemovePush(m_vecPushPaths.back());
    m_vecPushPaths.pop_back();
}

void CBaseService::CancelChipPushes()
{
    if (m_mapStkPush.empty())
        return;
    const auto& [code, pushes] = *m_mapStkPush.begin();
    std::vector<NodePath> paths;
    for (const auto& [kind, path] : pushes)
        if (kind == 31 || kind == 32 || kind == 33)
            paths.push_back(path);
    if (!paths.empty())
        RequestRemoveStkPush(code, paths);
}

std::vector<std::int32_t> CBaseService::StaleSnapshotCodes() const
{
    const auto now = static_cast<std::uint32_t>(Clock().TickMs());
    std::vector<std::int32_t> codes;
    // A tick of 0 counts as no time set and is skipped. The unsigned 32-bit difference stays right
    // when the tick count wraps: held at 4294967000 and now at 704, it is 296 + 704 = 1000, which
    // is just due.
    for (const auto& [code, held] : m_mapHeldSnapshot)
        if (held.tick != 0 && static_cast<std::uint32_t>(now - held.tick) >= kHeldSnapshotMs)
            codes.push_back(code);
    return codes;
}

void CBaseService::SendStaleSnapshots()
{
    SendMktSnapshot(StaleSnapshotCodes(), false);
}

// Time-outs run before the dispatch, so a request ended in this round can make room for a waiting
// one at once. An exception ends only this round, and the next tick tries again.
void CBaseService::OnCutTimer()
{
    TP_CHECK_UI_THREAD();
    try {
        SendStaleSnapshots();
        CheckRequestTimeOut();
        OnServiceTimer();
        if (m_nRequestState == kNoRequest)
            DispatchRequest();
    } catch (const std::exception& e) {
        LOG_LINE("service %d: timer failed: %s", m_nServiceID, e.what());
    }
}

void CBaseService::OnHisNodeFinished(const NodePath& path, const NodeInfo& /*info*/)
{
    // A path whose sync type is no history kind gives 0 and is ignored.
    const auto kind = HistoryKindOfSyncType(GetSyncPathType(path));
    if (kind == 0)
        return;
    const auto code = GetStkCodeFromSyncPath(path);
    // A negative m_nHisTime marks bad bars: the stored ones are deleted and no time is reported.
    // Otherwise the sender reports the time and sets it back to 0.
    if (m_nHisTime < 0)
        ClearHistoryData(code, kind);
    else
        SendLastHisTimeMsg(GetStkInfo(code).label, kind);
}
