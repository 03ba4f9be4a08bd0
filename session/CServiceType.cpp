#include "session/CServiceType.h"

#include "foundation/log/Log.h"
#include "session/CBaseService.h"
#include "session/CServer.h"
#include "session/CServiceCatalogue.h"
#include "session/ProductIds.h"
#include "session/SessionPeers.h"
#include "session/SessionTools.h"

#include <algorithm>
#include <vector>

namespace {

// The servers' failures a "cannot connect" notice names at most.
constexpr int kMaxFailuresNamed = 3;

// One reason of a cycle's notice and the servers that gave it, by name (the
// first few; a notice has room for little more).
struct CycleReason
{
    std::string names;
    int servers = 1;
    std::string said;
    bool reached = false;
};

// The reasons of a cycle of servers that all failed, in the order of their
// servers, each named once with every server that gave it (a proxy's
// failure is the same for all); servers without a reason give none.
std::vector<CycleReason> CycleReasons(CServiceCatalogue& catalogue, const std::set<std::int32_t>& servers)
{
    std::vector<CycleReason> reasons;
    for (auto id : servers) {
        const CServer* server = catalogue.FindServer(id);
        if (!server)
            continue;
        // How the last connection failed, or, once it was made, why the
        // session with the server ended.
        const bool reached = server->LastConnectFailure().empty();
        const std::string& said = reached ? server->LastSessionFault() : server->LastConnectFailure();
        if (said.empty())
            continue;
        auto same = std::find_if(reasons.begin(), reasons.end(), [&](const CycleReason& r) {
            return r.said == said && r.reached == reached;
        });
        if (same == reasons.end())
            reasons.push_back({server->m_strServerName, 1, said, reached});
        else if (++same->servers <= kMaxFailuresNamed)
            same->names += ", " + server->m_strServerName;
        else if (same->servers == kMaxFailuresNamed + 1)
            same->names += ", ...";
    }
    return reasons;
}

} // namespace

void CServiceType::CMyTimer::OnTimer()
{
    if (m_pType)
        m_pType->OnTimer();
}

CServiceType::CServiceType(SessionContext& context) : m_context(context) {}

CServiceType::~CServiceType()
{
    m_timer.Stop();
}

CBaseService* CServiceType::AddService(std::unique_ptr<CBaseService> service)
{
    if (!service)
        return nullptr;
    auto* raw = service.get();
    raw->m_nTypeID = m_nID;
    raw->m_pType = this;
    m_mapService[raw->m_nServiceID] = std::move(service);
    if (m_context.catalogue)
        m_context.catalogue->Changed();
    return raw;
}

void CServiceType::StartTimer()
{
    m_nCurServer = 0;
    m_setTried.clear();
    m_nAttempts = 0;
    m_timer.m_pType = this;
    m_timer.Start(kTimerPeriodMs);
}

void CServiceType::Start(int serverId)
{
    if (m_bStarted)
        return;
    // A start of its own (the user's, the start gate's) tells its servers'
    // failures afresh; the system group only follows a server that ended.
    if (m_nID != kSystemGroup) {
        for (auto id : m_setServer)
            if (auto* server = m_context.catalogue->FindServer(id))
                server->TellAfresh();
        m_context.signInRefusals = {};
    }
    StartTimer();
    m_bStarted = 1;
    m_nAccessState = -1;
    if (serverId > 0 && !m_context.catalogue->FindServer(serverId)) {
        LOG_LINE("type %d: server %d is not in the server list; choosing one", m_nID, serverId);
        serverId = 0;
    }
    if (serverId > 0) {
        m_nCurServer = serverId;
        Connect();
    } else {
        Reconnect();
    }
}

void CServiceType::Stop()
{
    if (!m_bStarted)
        return;
    auto& settings = *m_context.settings;
    auto& catalogue = *m_context.catalogue;
    m_bStarted = 0;
    m_nAccessState = -1;
    m_timer.Stop();
    StopServices();
    auto stopped = settings.LngText("Common", "stopped");
    settings.ShowLog(InLngPage(settings, GbkText(m_strTypeName)) + " " + stopped +
                     InLngPage(settings, kTextFullStop));
    settings.ShowServerState(m_nID, -1, stopped, "");
    auto& run = catalogue.RunServers();
    if (!run.contains(m_nCurServer))
        return;
    const int server = m_nCurServer;
    if (auto* session = catalogue.FindServer(server))
        session->StopAccess(m_nID);
    if (m_nID == kLocalPartnerType)
        catalogue.RunServers().erase(server);
}

void CServiceType::StopServices()
{
    // A service's Stop may reach back into the catalogue: walk the ids.
    std::vector<std::int32_t> ids;
    for (const auto& [id, service] : m_mapService)
        ids.push_back(id);
    for (auto id : ids)
        if (auto found = m_mapService.find(id); found != m_mapService.end() && found->second)
            found->second->Stop();
}

void CServiceType::Reconnect()
{
    if (!m_bStarted)
        return;
    ChooseServer();
    if (m_nCurServer > 0)
        Connect();
}

void CServiceType::OnTimer()
{
    if (m_bStarted && m_nCurServer == 0)
        Reconnect();
}

void CServiceType::ChooseServer()
{
    auto& settings = *m_context.settings;
    auto& catalogue = *m_context.catalogue;
    // A type without candidates has no cycle to exhaust (and nothing to report).
    if (!m_setServer.empty() && m_nAttempts >= static_cast<std::int32_t>(m_setServer.size())) {
        // A cycle of servers that keep failing is reported once, with their first failure.
        bool quiet = true;
        for (auto id : m_setServer) {
            auto* server = catalogue.FindServer(id);
            quiet = quiet && server && server->IsQuiet();
        }
        if (m_nID != kSystemGroup && !quiet) {
            std::string text = CycleNotice();
            settings.ShowLog(text);
            if (m_context.ui)
                m_context.ui->ShowNotice(text, 3, 0,
                                         settings.GetProductID() == kProductRegional ? 4000 : 10000);
        }
        m_nAttempts = 0;
        m_setTried.clear();
    }

    struct Candidate
    {
        std::int32_t id;
        std::int32_t speed;
        std::int32_t netType;
    };
    std::vector<Candidate> measured, failed;
    for (auto id : m_setServer) {
        if (m_setTried.contains(id))
            continue;
        auto* server = catalogue.FindServer(id);
        // A server whose sessions keep failing is not tried again before its
        // wait is over; the timer asks again every second.
        if (!server || server->IsBackingOff())
            continue;
        if (server->m_nSpeed >= 0)
            measured.push_back({id, server->m_nSpeed, server->m_nNetType});
        else if (server->m_nSpeed == -1)
            failed.push_back({id, server->m_nSpeed, server->m_nNetType});
    }
    std::stable_sort(measured.begin(), measured.end(),
                     [](const Candidate& a, const Candidate& b) { return a.speed < b.speed; });

    const auto& list = !measured.empty() ? measured : failed;
    if (list.empty()) {
        m_nCurServer = 0;
        return;
    }
    const int preferred = settings.PreferredNetType();
    auto match =
        std::find_if(list.begin(), list.end(), [&](const Candidate& c) { return c.netType == preferred; });
    m_nCurServer = match != list.end() ? match->id : list.front().id;
}

std::string CServiceType::CycleNotice() const
{
    auto& settings = *m_context.settings;
    // What failed: each server by its name with its last failure in the
    // system's words, or with what ended its session once it was reached
    // (the first few reasons that differ; a notice has room for little more).
    const std::vector<CycleReason> reasons = CycleReasons(*m_context.catalogue, m_setServer);
    if (reasons.empty())
        return FillLngText(settings, "ServiceType", "ConnectFailed", {GbkText(m_strTypeName)});
    const auto isReached = [](const CycleReason& r) { return r.reached; };
    const bool anyReached = std::any_of(reasons.begin(), reasons.end(), isReached);
    const bool allReached = std::all_of(reasons.begin(), reasons.end(), isReached);
    // The network is named where a server was not reached: as the heading's
    // advice when none was, after each such server's reason in a mix.
    const std::string advice =
        anyReached && !allReached ? settings.LngText("ServiceType", "UnreachedAdvice") : "";
    std::string said;
    int named = 0;
    for (const CycleReason& reason : reasons) {
        if (++named > kMaxFailuresNamed) {
            said += "; ...";
            break;
        }
        // The servers' names are GBK, their reasons worded in the table's page.
        said += (said.empty() ? "" : "; ") + InLngPage(settings, GbkText(reason.names)) + ": " + reason.said +
                (reason.reached ? "" : advice);
    }
    // The reason comes before the advice, where a reader's eye is (a pop-up
    // that shows a few lines, a log line cut at its column).
    const std::string form = allReached   ? settings.LngText("ServiceType", "SessionFailedReason")
                             : anyReached ? settings.LngText("ServiceType", "MixedFailedReason")
                                          : settings.LngText("ServiceType", "ConnectFailedReason");
    return FillText(form, settings.LngPage(), {GbkText(m_strTypeName), CodedText(said, settings.LngPage())});
}

void CServiceType::Connect()
{
    auto& catalogue = *m_context.catalogue;
    auto* server = catalogue.FindServer(m_nCurServer);
    if (!server) {
        LOG_LINE("type %d: server %d is not in the server list", m_nID, m_nCurServer);
        m_nCurServer = 0;
        return;
    }
    ++m_nAttempts;
    m_setTried.insert(m_nCurServer);
    auto& run = catalogue.RunServers();
    if (run.contains(m_nCurServer)) {
        server->AttachServiceType(m_nID);
        return;
    }
    const int id = m_nCurServer;
    run.insert(id);
    server->m_setServiceTypes.insert(m_nID);
    if (!server->Start()) {
        // Nothing runs there: the run set and the session are as before, and
        // the timer chooses another server.
        catalogue.RunServers().erase(id);
        server->m_setServiceTypes.erase(m_nID);
        if (m_nCurServer == id)
            m_nCurServer = 0;
    }
}

int CServiceType::Send(const void* data, int len)
{
    if (!m_bStarted || !data || len <= 0)
        return 0;
    auto& catalogue = *m_context.catalogue;
    if (!catalogue.RunServers().contains(m_nCurServer))
        return 0;
    auto* server = catalogue.FindServer(m_nCurServer);
    if (!server || !server->IsConnected())
        return 0;
    return server->Send(std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(len)));
}
